// SPDX-License-Identifier: MIT
#include "floor_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "forward/detail_levels.h"

namespace bench {
namespace {

// Copies the header files into the current directory, reads the detail level, then splits the
// station list into records and hands each to the caller's append function. runFloor drives these
// steps in that order, so the state files exist before the first record is appended. StationList
// owns the list's descriptor and one block buffer whose position carries over from line to line.
// Failed system calls end the program through fail with status 1, while bad arguments or an
// unusable record make runFloor return 2.
constexpr char kEndOfFileMark = 0x1a;

void copyFile(const std::string& from, const char* to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("open", from.c_str());
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) fail("create", to);
  char buffer[1 << 14];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0) fail("read", from.c_str());
    if (n == 0) break;
    if (write(out, buffer, static_cast<std::size_t>(n)) != n) fail("write", to);
  }
  close(in);
  // Checked, unlike the close of the input, because a delayed write error may be reported only
  // here.
  if (close(out) != 0) fail("close", to);
}

void copyHeaders(const std::string& directory) {
  DIR* entries = opendir(directory.c_str());
  if (!entries) fail("opendir", directory.c_str());
  while (const struct dirent* entry = readdir(entries)) {
    std::string path = directory + "/" + entry->d_name;
    struct stat status;
    // The regular-file test leaves out "." and ".." as well as subdirectories; stat follows
    // symbolic links, so a link to a regular file is copied too.
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      copyFile(path, entry->d_name);
    }
  }
  closedir(entries);
}

// The record width of the detail level whose key comes first on standard
// input, from the program's table of levels; other bytes are passed over.
int recordWidth() {
  char key;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &key, 1);
    if (n <= 0) {
      std::fprintf(stderr, "no detail level on standard input\n");
      std::exit(1);
    }
    if (const subforge::DetailLevel* level = subforge::detailLevelOf({&key, 1}))
      return static_cast<int>(level->width());
  }
}

// The lines of the station list, read in large blocks.
class StationList {
 public:
  StationList() : fd_(open("STATES.TXT", O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) fail("open", "STATES.TXT");
  }
  ~StationList() { close(fd_); }

  // The next line without its line end; false at the end of the list. The
  // bytes up to the next carriage return are taken as one run, as a careful
  // reader would take them, so that the floor spends no more on reading than
  // it must.
  bool next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (position_ == fill_ && !refill()) return any;
      const char* begin = buffer_ + position_;
      const std::size_t left = fill_ - position_;
      const char* cr = static_cast<const char*>(std::memchr(begin, '\r', left));
      const char* end = cr ? cr : begin + left;
      // A mark or a byte 00h inside the run: rare, taken byte by byte.
      if (std::memchr(begin, kEndOfFileMark, static_cast<std::size_t>(end - begin)) ||
          std::memchr(begin, '\0', static_cast<std::size_t>(end - begin))) {
        for (const char* p = begin; p != end; ++p) {
          if (*p == kEndOfFileMark) {
            position_ = static_cast<std::size_t>(p - buffer_);
            // The position stays on the mark, so a later call meets it again at once and returns
            // false.
            ended_ = true;
            return any;
          }
          any = true;
          // Zero bytes are dropped but still count as content, so a final line made only of them
          // yields an empty record, not the end of the list.
          if (*p != '\0') line += *p;
        }
      } else {
        any = any || end != begin;
        line.append(begin, end);
      }
      position_ = static_cast<std::size_t>(end - buffer_);
      // No carriage return in this block: its bytes are already in the line, so the refill may
      // overwrite the buffer.
      if (!cr) continue;
      ++position_;
      // The line feed may be the first byte of the next block, hence the refill before looking.
      if ((position_ < fill_ || refill()) && buffer_[position_] == '\n') ++position_;
      return true;
    }
  }

 private:
  bool refill() {
    if (ended_) return false;
    ssize_t n = read(fd_, buffer_, sizeof buffer_);
    if (n < 0) fail("read", "STATES.TXT");
    position_ = 0;
    fill_ = static_cast<std::size_t>(n);
    ended_ = n == 0;
    return n > 0;
  }

  int fd_;
  char buffer_[1 << 16];
  std::size_t position_ = 0;
  std::size_t fill_ = 0;
  bool ended_ = false;
};

bool plainFileName(const std::string& name) {
  if (name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

void fail(const char* what, const char* name) {
  std::perror((std::string(what) + " " + name).c_str());
  std::exit(1);
}

int runFloor(int argc, char** argv, AppendLine append) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HEADER_DIR < keys\n", argv[0]);
    return 2;
  }
  copyHeaders(argv[1]);
  const std::size_t width = static_cast<std::size_t>(recordWidth());

  StationList list;
  std::string record;
  std::string name;
  std::string line;
  while (list.next(record)) {
    name = record.substr(0, 2);
    if (name.empty()) {
      std::fprintf(stderr, "empty line: the list ends here\n");
      return 2;
    }
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (!plainFileName(name)) {
      std::fprintf(stderr, "state code %s names no plain file: the list ends here\n", name.c_str());
      return 2;
    }
    // A one-character record starts at its own end, since assign throws for a start beyond the
    // size.
    line.assign(record, record.size() < 2 ? record.size() : 2, width);
    // For an all-blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so everything is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    line += "\r\n";
    append(name.c_str(), line);
  }
  return 0;
}

}  // namespace bench
