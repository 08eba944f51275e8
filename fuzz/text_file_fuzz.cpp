// SPDX-License-Identifier: MIT
// Stores arbitrary bytes as a file and reads it line by line, testing for the
// end before each line as the distribution pass does. The lines must be
// exactly those that a plain reading of the whole byte string gives, with no
// buffer in between, and must keep to the limits of a text. Then a line is
// appended to the same bytes and the file must hold what expectedAppend
// gives: the line goes in at the first end-of-file mark of the last 128
// bytes, or else after the last byte.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "services/failures/failure_transfer.h"
#include "services/files/file_system.h"
#include "services/files/text_file.h"

namespace {

using subforge::FileMode;
using subforge::TextFile;

void check(bool condition) {
  if (!condition) std::abort();
}

// The lines of `bytes`, read all at once: a carriage return or a line feed
// ends a line, and the other one of the two directly after it belongs to
// that line end; bytes 00h are dropped; a line keeps its first kMaxLine
// characters.
std::vector<std::string> expectedLines(std::string_view bytes) {
  const std::size_t end = std::min(bytes.find('\x1A'), bytes.size());
  std::vector<std::string> lines;
  std::size_t i = 0;
  char partner = 0;  // the byte that would complete the last line end
  while (i < end) {
    if (partner != 0 && bytes[i] == partner) {
      partner = 0;
      ++i;
      continue;
    }
    partner = 0;
    std::string text;
    while (i < end) {
      const char c = bytes[i++];
      if (c == '\r' || c == '\n') {
        partner = c == '\r' ? '\n' : '\r';
        break;
      }
      if (c != '\0' && text.size() < TextFile::kMaxLine) text.push_back(c);
    }
    lines.push_back(std::move(text));
  }
  return lines;
}

// The file after appending the line "Z" to `bytes`.
std::string expectedAppend(std::string_view bytes) {
  const std::size_t start = bytes.size() > 128 ? bytes.size() - 128 : 0;
  std::size_t mark = bytes.find('\x1A', start);
  return std::string(bytes.substr(0, mark)) + "Z\r\n";
}

void removeScratch();

const std::filesystem::path& scratch() {
  static const std::filesystem::path directory = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "text-file-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    check(chdir(pattern.c_str()) == 0);
    return std::filesystem::path(pattern);
  }();
  static const bool removedAtExit = std::atexit(removeScratch) == 0;
  check(removedAtExit);
  return directory;
}

void removeScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch(), ignored);
}

void store(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(static_cast<bool>(out));
}

std::string load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path& directory = scratch();
  TextFile files(subforge::systemFileSystem());

  store(directory / "IN", bytes);
  files.open("in", 1, FileMode::Reading);
  std::vector<std::string> lines;
  std::size_t returned = 0;
  while (!files.atEnd(1)) {
    std::string line = files.readLine(1);
    check(line.size() <= TextFile::kMaxLine);
    check(line.find('\0') == std::string::npos);
    returned += line.size();
    check(returned <= size);
    lines.push_back(std::move(line));
  }
  try {
    files.readLine(1);
    check(false);
  } catch (const subforge::RunEnd& end) {
    check(end.how == subforge::Ending::Fatal && end.number == 62);
  }
  files.close(1);
  check(lines == expectedLines(bytes));

  store(directory / "ST", bytes);
  files.open("st", 2, FileMode::Appending);
  files.writeLine(2, "Z");
  files.close(2);
  check(load(directory / "ST") == expectedAppend(bytes));
  return 0;
}
