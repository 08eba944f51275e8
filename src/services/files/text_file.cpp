// SPDX-License-Identifier: MIT
#include "services/files/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "services/base/file_descriptor.h"
#include "services/base/stop_request.h"
#include "services/base/upper_case.h"
#include "services/failures/failure_numbers.h"
#include "services/failures/failure_transfer.h"

namespace subforge {
namespace {

constexpr char kMark = '\x1A';
constexpr std::size_t kAppendWindow = 128;
constexpr mode_t kOrdinaryFile = 0666;  // the umask decides the rest
// The new file that a replacement is written to is named by the name it
// replaces with this added.
constexpr std::string_view kReplacementSuffix = ".NEW";

using namespace failure;

// What the file system was asked to do when it refused: the same errno means
// different failures for different operations.
enum class Operation { OpenReading, OpenWriting, OpenAppending, WriteBuffer, Read };

struct Refusal {
  int error;
  std::array<int, 5> failures;  // by Operation
};

// How refusals of the file system become failure numbers, by operation:
// opening (for appending this includes finding the write point), a write
// of the buffer (the cut, the write, and closing a written file) and reading
// (the refill, and closing a read file).
// A lock or sharing conflict and a write-protected medium are "Permission
// denied"; a refusal of access is "Path/File access error". Opening for
// writing or appending fails with "Too many files" when the directory or the
// disk has no room for a new entry; a buffer write that finds the disk full, or
// that writes fewer bytes than it gave, fails with "Disk full". ENOENT on
// opening for reading becomes "Path not found" instead of "File not found"
// when the current directory itself is gone (see TextFile::open). An open
// that finds a device without its device, a socket, or a FIFO that no one
// reads (ENXIO, ENODEV) has met a file that is not a regular file: "Path/File
// access error", as for every such file;
// so has a search for the write point that meets a FIFO, a socket or a
// terminal, which cannot seek (ESPIPE).
// ELOOP means more links in a row than a name may pass through.
// clang-format off
constexpr Refusal kRefusals[] = {
    //               opening for                                                 the buffer's
    // errno          reading               writing               appending             write                 reading
    {ENOENT,        {kFileNotFound,        kPathNotFound,        kPathNotFound,        kPathFileAccessError, kPathFileAccessError}},
    {ENOTDIR,       {kPathNotFound,        kPathNotFound,        kPathNotFound,        kPathFileAccessError, kPathFileAccessError}},
    {ENAMETOOLONG,  {kBadFileName,         kBadFileName,         kBadFileName,         kPathFileAccessError, kPathFileAccessError}},
    {EACCES,        {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError}},
    {EPERM,         {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError}},
    {EISDIR,        {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError}},
    {ELOOP,         {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError}},
    {EEXIST,        {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError}},
    {EROFS,         {kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied}},
    {EAGAIN,        {kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied}},
    {EWOULDBLOCK,   {kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied}},
    {EBUSY,         {kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied}},
    {ETXTBSY,       {kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied}},
    {EMFILE,        {kTooManyFiles,        kTooManyFiles,        kTooManyFiles,        kPathFileAccessError, kPathFileAccessError}},
    {ENFILE,        {kTooManyFiles,        kTooManyFiles,        kTooManyFiles,        kPathFileAccessError, kPathFileAccessError}},
    {ENOSPC,        {kFileNotFound,        kTooManyFiles,        kTooManyFiles,        kDiskFull,            kPathFileAccessError}},
    {EDQUOT,        {kFileNotFound,        kTooManyFiles,        kTooManyFiles,        kDiskFull,            kPathFileAccessError}},
    {EFBIG,         {kFileNotFound,        kTooManyFiles,        kPathFileAccessError, kDiskFull,            kPathFileAccessError}},
    {EIO,           {kDeviceIoError,       kDeviceIoError,       kDeviceIoError,       kDeviceIoError,       kDeviceIoError}},
    {ESPIPE,        {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError}},
    {ENXIO,         {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kDeviceUnavailable,   kDeviceUnavailable}},
    {ENODEV,        {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kDeviceUnavailable,   kDeviceUnavailable}},
    {ENOMEDIUM,     {kDiskNotReady,        kDiskNotReady,        kDiskNotReady,        kDiskNotReady,        kDiskNotReady}},
    {EMEDIUMTYPE,   {kDiskMediaError,      kDiskMediaError,      kDiskMediaError,      kDiskMediaError,      kDiskMediaError}},
    {ETIMEDOUT,     {kDeviceTimeout,       kDeviceTimeout,       kDeviceTimeout,       kDeviceTimeout,       kDeviceTimeout}},
    {ENOMEM,        {kOutOfMemory,         kOutOfMemory,         kOutOfMemory,         kOutOfMemory,         kOutOfMemory}},
};
// clang-format on

// Every other refusal.
constexpr Refusal kOtherRefusal = {0,
                                   {kFileNotFound, kTooManyFiles, kPathFileAccessError,
                                    kPathFileAccessError, kPathFileAccessError}};

int failureFor(Operation operation, int error) {
  // The file system gives up a call with EINTR only for a pending stop
  // signal: the run ends by that signal, not by a failure.
  if (error == EINTR) StopRequest::actOn();
  const Refusal* row = &kOtherRefusal;
  for (const Refusal& refusal : kRefusals) {
    if (refusal.error == error) {
      row = &refusal;
      break;
    }
  }
  return row->failures[static_cast<std::size_t>(operation)];
}

Operation openingFor(FileMode mode) {
  switch (mode) {
    case FileMode::Reading:
      return Operation::OpenReading;
    case FileMode::Writing:
    case FileMode::Replacing:
      return Operation::OpenWriting;
    case FileMode::Appending:
      return Operation::OpenAppending;
  }
  return Operation::OpenReading;
}

int openFlagsFor(FileMode mode) {
  switch (mode) {
    case FileMode::Reading:
      return O_RDONLY;
    case FileMode::Writing:
      return O_WRONLY | O_CREAT;
    case FileMode::Appending:
      return O_RDWR | O_CREAT;
    case FileMode::Replacing:
      return O_WRONLY | O_CREAT | O_EXCL;
  }
  return O_RDONLY;
}

[[noreturn]] void raise(int number) {
  FailureTransfer::raise(number);
}

[[noreturn]] void raise(int number, const FailureCause& cause) {
  FailureTransfer::raise(number, cause);
}

// What the program tried when the file system refused, as the cause line
// names it.
const char* attemptOf(Operation operation) {
  switch (operation) {
    case Operation::OpenReading:
      return "cannot open for reading";
    case Operation::OpenWriting:
      return "cannot open for writing";
    case Operation::OpenAppending:
      return "cannot open for appending";
    case Operation::WriteBuffer:
      return "cannot write";
    case Operation::Read:
      return "cannot read";
  }
  return "cannot open";
}

const char* writeAttemptOf(FileMode mode) {
  return mode == FileMode::Appending ? "cannot append" : attemptOf(Operation::WriteBuffer);
}

// Raises the failure that the file system's refusal `error` of `operation`
// on `file` means, with its cause.
[[noreturn]] void refuse(Operation operation, int error, std::string_view file) {
  raise(failureFor(operation, error), FailureCause::ofError(file, attemptOf(operation), error));
}

constexpr const char* kNotRegular = "not a regular file";

// The checked, upper-cased file name.
std::string fileNameOf(std::string_view name) {
  if (name.empty()) raise(kBadFileNameOrNumber, FailureCause::refusal(name, "an empty file name"));
  // Separators, the colon of a drive and the names of the directory itself
  // and its parent would let a name reach outside the current directory.
  constexpr std::string_view kForbidden = "\"+,;<=>[]|*?/\\:";
  if (name == "." || name == "..")
    raise(kBadFileName, FailureCause::refusal(name, "not the name of a file"));
  std::string fileName(name);
  for (char& c : fileName) {
    if (static_cast<unsigned char>(c) < 0x20 || kForbidden.find(c) != std::string_view::npos)
      raise(kBadFileName,
            FailureCause::refusal(name, "a name with a character that a file name may not hold"));
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return fileName;
}

bool isSpecial(char byte) {
  return byte == '\r' || byte == '\n' || byte == '\0' || byte == kMark;
}

// The first byte of [begin, end) that a reader must look at on its own: one
// that ends a line, ends the file or is dropped; `end` when there is none.
// Eight bytes are looked at together: each of these bytes lies below 20h,
// which a word of text seldom holds, and only a word that holds one is
// looked at byte by byte.
const char* nextSpecial(const char* begin, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const char* p = begin;
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // Nonzero when a byte of the word is below 20h.
    if (((word - kOnes * 0x20) & ~word & kHighBits) == 0) continue;
    for (const char* q = p; q != p + 8; ++q)
      if (isSpecial(*q)) return q;
  }
  for (; p != end; ++p)
    if (isSpecial(*p)) return p;
  return end;
}

}  // namespace

struct TextFile::Channel {
  FileMode mode = FileMode::Reading;
  FileDescriptor fd;
  // The upper-cased file name. Every file open at one time lies in the same
  // directory (see checkDirectory), so the name tells the same file apart.
  std::string name;
  std::array<char, kBufferSize> buffer;
  // Reading in blocks larger than the buffer: the block read into instead.
  std::unique_ptr<char[]> block;
  std::size_t blockSize = kBufferSize;
  std::size_t fill = 0;      // reading: valid bytes in the buffer
  std::size_t position = 0;  // the next byte to take (reading) or put (writing)
  bool moreData = true;      // reading: no end met yet
  // Reading: the byte that, when it comes next, still belongs to the line end
  // just taken (a line feed after a carriage return, or the other way round);
  // 0 for none.
  char lineEndPartner = 0;
  off_t offset = 0;  // writing: where the next buffer write goes in the file
  // Writing: the end of the last whole line put, in the file or still in the
  // buffer, and the end of the last whole line that has reached the file. A
  // buffer write that fails cuts the file back to the latter.
  off_t lineEnd = 0;
  off_t wholeLines = 0;
  bool cutDue = false;  // writing: the file is still to be cut at `offset`
  // Replacing: the new file being written, and the name whose place it takes
  // at close.
  std::string replacement;
  std::string target;

  // Where read bytes go: the block when there is one, else the buffer.
  char* readInto() noexcept { return block ? block.get() : buffer.data(); }

  // The state of a channel just opened in `newMode`, with nothing read or
  // written; the names keep their storage for the next file.
  void reset(FileMode newMode) noexcept {
    mode = newMode;
    fd.close();
    name.clear();
    block.reset();
    blockSize = kBufferSize;
    fill = position = 0;
    moreData = true;
    lineEndPartner = 0;
    offset = lineEnd = wholeLines = 0;
    cutDue = newMode == FileMode::Writing;
    replacement.clear();
    target.clear();
  }
};

TextFile::TextFile(FileSystem& fs) : fs_(fs), links_(fs), locks_(fs, links_) {
  open_.reserve(kChannels);
}

TextFile::~TextFile() {
  for (int channel = 1; channel <= kChannels; ++channel) {
    try {
      if (channels_[channel] && channels_[channel]->mode == FileMode::Replacing)
        release(channel);
      else
        close(channel);
    } catch (const RunEnd&) {
      // Nothing is left to report to at destruction, and a destructor
      // cannot end the run.
    }
  }
}

bool TextFile::isOpen(int channel) const {
  return channel >= 1 && channel <= kChannels && channels_[channel] != nullptr;
}

TextFile::Channel& TextFile::openChannel(int channel) {
  if (!isOpen(channel)) raise(kBadFileNameOrNumber);
  return *channels_[channel];
}

// Asks for the current directory when a file is opened while no channel is
// open, and fails when it is gone. The program never changes directory
// while it holds files open, so every file open at one time lies in the
// directory that was current when the first of them was opened.
void TextFile::checkDirectory(FileMode mode) {
  if (!open_.empty()) return;
  std::string directory;
  if (int result = fs_.currentDirectory(directory); result < 0)
    raise(result == -ENOENT ? kPathNotFound : failureFor(openingFor(mode), -result),
          FailureCause::ofError(".", "cannot find the current directory", -result));
}

bool TextFile::heldByAnyChannel(const std::string& fileName) const {
  return std::any_of(open_.begin(), open_.end(),
                     [&](int channel) { return channels_[channel]->name == fileName; });
}

void TextFile::open(std::string_view name, int channel, FileMode mode, std::size_t readBlock) {
  std::string fileName = fileNameOf(name);
  if (channel < 1 || channel > kChannels) raise(kBadFileNameOrNumber);
  if (channels_[channel])
    raise(kFileAlreadyOpen, FailureCause::refusal(fileName, "its channel is open already"));
  checkDirectory(mode);
  if (mode != FileMode::Reading && heldByAnyChannel(fileName))
    raise(kFileAlreadyOpen, FailureCause::refusal(fileName, "open on another channel already"));

  std::unique_ptr<Channel> file = newChannel(mode);
  if (!file) raise(kOutOfMemory, FailureCause::refusal(fileName, "no memory for its channel"));
  if (mode == FileMode::Reading && readBlock > kBufferSize) {
    file->block.reset(new (std::nothrow) char[readBlock]);
    if (!file->block) raise(kOutOfMemory, FailureCause::refusal(fileName, "no memory to read it"));
    file->blockSize = readBlock;
  }

  file->name = std::move(fileName);
  // A failure while opening closes the file with the channel state.
  if (mode == FileMode::Replacing)
    openReplacement(*file);
  else
    openInPlace(*file);
  channels_[channel] = std::move(file);
  open_.push_back(channel);
}

void TextFile::lockIfShared(std::string_view name) {
  locks_.lockIfShared(fileNameOf(name));
}

void TextFile::lockIfShared(std::span<const std::string_view> names) {
  for (const bool createBehindLink : {false, true})
    for (std::string_view name : names) locks_.lockIfShared(fileNameOf(name), createBehindLink);
}

// Opens the file that the channel names, in its mode. A name opened for
// writing or appending for the first time in the run is looked at for the
// locks (see FileLocks), with the status that settle() learns.
void TextFile::openInPlace(Channel& file) {
  const FileMode mode = file.mode;
  const bool firstLook = mode != FileMode::Reading && !locks_.lookedAt(file.name);
  bool throughLink = false;
  // The plain name reaches the same file as the path, with a shorter lookup.
  int fd = links_.open(file.name, openFlagsFor(mode), kOrdinaryFile, &throughLink);
  if (fd == -ENOENT && mode == FileMode::Reading) {
    std::string directory;
    if (fs_.currentDirectory(directory) == -ENOENT)
      raise(kPathNotFound, FailureCause::ofError(".", "cannot find the current directory", ENOENT));
    if (std::string other = onlyMatchIgnoringCase(file.name); !other.empty())
      fd = links_.open(other, openFlagsFor(mode), kOrdinaryFile);
  }
  // A device without its device, a socket or a FIFO that no one reads.
  if (fd == -ENXIO || fd == -ENODEV)
    raise(failureFor(openingFor(mode), -fd), FailureCause::refusal(file.name, kNotRegular));
  if (fd < 0) refuse(openingFor(mode), -fd, file.name);
  file.fd = FileDescriptor(fd, fs_);
  struct stat status;
  settle(file, firstLook ? &status : nullptr);
  if (firstLook) locks_.lockIfShared(file.name, status, throughLink);
}

// The one entry of the current directory whose name is `fileName` when
// letter case is ignored; empty when there is none or more than one, and
// when an entry bears the name exactly (a link that leads nowhere, say): the
// exact name always wins. A file system that ignores case would find that
// one entry under the name.
std::string TextFile::onlyMatchIgnoringCase(const std::string& fileName) {
  std::vector<std::string> names;
  if (fs_.readDirectory(".", names) < 0) return {};
  std::string found;
  for (std::string& entry : names) {
    if (entry == fileName) return {};
    if (upperCase(entry) != fileName) continue;
    if (!found.empty()) return {};
    found = std::move(entry);
  }
  return found;
}

// Checks the file just opened: what is not a regular file (a FIFO, a
// socket, a device, a directory) is refused with 75. O_NONBLOCK, which kept
// the open from waiting, stays set: it has no effect on a regular file.
//
// Appending is the open of every station record, so it learns the type and
// the size with the one cheapest call: lseek to the end fails with ESPIPE on
// a FIFO, a socket or a terminal, and gives 0 for a character device, whose
// type an fstat then checks as for an empty file. What lseek cannot tell
// apart is a block device, which only root can make.
//
// With `status` given, the file's status is learnt in any case, into it.
void TextFile::settle(Channel& file, struct stat* status) {
  const Operation operation = openingFor(file.mode);
  off_t size = 0;
  if (file.mode == FileMode::Appending) {
    size = fs_.lseek(file.fd.get(), 0, SEEK_END);
    // A FIFO, a socket or a terminal cannot seek.
    if (size == -ESPIPE)
      raise(failureFor(operation, ESPIPE), FailureCause::refusal(file.name, kNotRegular));
    if (size < 0) refuse(operation, static_cast<int>(-size), file.name);
  }
  if (size == 0 || status != nullptr) {
    struct stat own;
    struct stat& learnt = status != nullptr ? *status : own;
    if (int result = fs_.fstat(file.fd.get(), learnt); result < 0)
      refuse(operation, -result, file.name);
    if (!S_ISREG(learnt.st_mode))
      raise(kPathFileAccessError, FailureCause::refusal(file.name, kNotRegular));
  }
  if (file.mode == FileMode::Appending) findWritePoint(file, size);
}

// Finds the write point: the first mark among the last 128 bytes, or the end.
void TextFile::findWritePoint(Channel& file, off_t size) {
  if (size == 0) return;
  const off_t start = std::max<off_t>(0, size - static_cast<off_t>(kAppendWindow));
  ssize_t got =
      fs_.pread(file.fd.get(), file.buffer.data(), static_cast<std::size_t>(size - start), start);
  if (got < 0) refuse(Operation::OpenAppending, static_cast<int>(-got), file.name);
  const char* window = file.buffer.data();
  const void* mark = std::memchr(window, kMark, static_cast<std::size_t>(got));
  file.offset = start + (mark ? static_cast<const char*>(mark) - window : got);
  file.lineEnd = file.wholeLines = file.offset;
  // Lines written over a mark first cut the file there, so that the bytes
  // behind the mark do not come back into view after the new lines.
  file.cutDue = file.offset < size;
}

// A replacement is written to a new file beside the file that the name
// reaches, and takes its place at close (rename), so that the file keeps its
// earlier content whole until the new one is complete. The name is followed
// through the user's own links as for any open, so that the new file goes
// beside the file that such a link names and a link of another owner is
// refused; the file found must be a regular one, or missing. The new file is
// created exclusively and without following a link (O_EXCL | O_NOFOLLOW);
// one left over from a run that was killed is removed first (unlink removes
// a link itself, never what it names). An earlier file must be one that
// the user may write, as for any open for writing, and the new file gets its
// permissions (less the umask), so that a private file stays private. What
// remains open to a race: the rename replaces whatever entry bears the name
// found at that moment, and never follows a link there, so a link swapped
// in meanwhile is replaced itself, not written through.
void TextFile::openReplacement(Channel& file) {
  const Operation operation = Operation::OpenWriting;
  std::string path = file.name;
  mode_t permissions = kOrdinaryFile;
  for (int links = 0;; ++links) {
    if (links > LinkRule::kMostLinks) refuse(operation, ELOOP, file.name);
    struct stat status;
    std::string next;
    const int result = links_.lookAt(path, status, next);
    if (result == -ENOENT) break;
    if (result < 0) refuse(operation, -result, path);
    if (S_ISREG(status.st_mode)) {
      permissions = status.st_mode & 0777;
      checkWritable(path);
      break;
    }
    if (!S_ISLNK(status.st_mode))
      raise(kPathFileAccessError, FailureCause::refusal(path, kNotRegular));
    path = std::move(next);
  }
  std::string replacement = path + std::string(kReplacementSuffix);
  const int flags = openFlagsFor(FileMode::Replacing) | O_NOFOLLOW;
  int fd = fs_.open(replacement, flags, permissions);
  if (fd == -EEXIST) {
    removeLeftover(replacement);
    fd = fs_.open(replacement, flags, permissions);
  }
  if (fd < 0) refuse(operation, -fd, replacement);
  file.fd = FileDescriptor(fd, fs_);
  // Locked while it is written, so that a run elsewhere that shares the
  // file (through a link) does not take it for a leftover and remove it.
  // A file system that cannot lock leaves it unlocked.
  if (fs_.flock(fd, LOCK_EX | LOCK_NB) == -EWOULDBLOCK)
    raise(kPermissionDenied, FailureCause::refusal(replacement, "another run is writing it"));
  file.replacement = std::move(replacement);
  file.target = std::move(path);
}

// Removes a new file left over from a run that was killed while it wrote
// it. One that another run holds locked is being written by that run (the
// two share the file through a link): 70, and it stays. What remains open
// to a race: a run that has created its new file but not yet locked it.
void TextFile::removeLeftover(const std::string& replacement) {
  {
    const FileDescriptor leftover(fs_.open(replacement, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0),
                                  fs_);
    if (leftover.valid() && fs_.flock(leftover.get(), LOCK_EX | LOCK_NB) == -EWOULDBLOCK)
      raise(kPermissionDenied, FailureCause::refusal(replacement, "another run is writing it"));
  }
  if (int result = fs_.unlink(replacement); result < 0)
    raise(failureFor(Operation::OpenWriting, -result),
          FailureCause::ofError(replacement, "cannot remove the one left over", -result));
}

// Raises what opening the regular file `path` for writing would (75 for a
// file the user may not write), without changing it; a failing close is
// reported as for any file.
void TextFile::checkWritable(const std::string& path) {
  FileDescriptor fd(fs_.open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0), fs_);
  if (!fd.valid()) refuse(Operation::OpenWriting, -fd.get(), path);
  if (int result = fd.close(); result < 0)
    raise(failureFor(Operation::WriteBuffer, -result),
          FailureCause::ofError(path, "cannot close", -result));
}

void TextFile::close(int channel) {
  if (channel < 1 || channel > kChannels) raise(kBadFileNameOrNumber);
  if (!channels_[channel]) return;
  Channel& file = *channels_[channel];
  int failure = file.mode == FileMode::Reading ? 0 : writeBuffer(file);
  if (failure == 0 && file.mode == FileMode::Replacing) failure = flushToDisk(file);
  const int closed = file.fd.close();
  if (failure == 0 && closed < 0) {
    failure = failureFor(file.mode == FileMode::Reading ? Operation::Read : Operation::WriteBuffer,
                         -closed);
    writeCause_ = FailureCause::ofError(file.name, "cannot close", -closed);
  }
  if (file.mode == FileMode::Replacing) {
    if (failure == 0) {
      if (int result = fs_.rename(file.replacement, file.target); result < 0) {
        failure = failureFor(Operation::WriteBuffer, -result);
        writeCause_ = FailureCause::ofError(file.name, "cannot rename the new file to it", -result);
      }
    }
    if (failure != 0) fs_.unlink(file.replacement);
    if (failure == 0) failure = flushDirectoryOf(file);
  }
  markFree(channel);
  if (failure != 0) raise(failure, writeCause_);
}

// A replacement reaches the disk before it takes the old file's place, so
// that a power cut after the rename cannot leave the name with a file that
// has no data: fdatasync of the new file, here, and of the directory after
// the rename (flushDirectoryOf). A failing flush is a failure of the write.
int TextFile::flushToDisk(Channel& file) {
  const int result = fs_.fdatasync(file.fd.get());
  if (result == 0) return 0;
  writeCause_ = FailureCause::ofError(file.name, "cannot flush to the disk", -result);
  return failureFor(Operation::WriteBuffer, -result);
}

// The rename itself reaches the disk with an fsync of the directory that
// holds the file. A directory that cannot be opened, or whose file system
// cannot flush a directory (EINVAL, ENOTSUP), is passed over: the
// file is whole, only the rename may be lost to a power cut. Any other
// refusal (EIO) is a failure of the write; the new file is in place then.
int TextFile::flushDirectoryOf(Channel& file) {
  const std::size_t slash = file.target.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string(".") : file.target.substr(0, slash + 1);
  const FileDescriptor fd(fs_.open(directory, O_RDONLY | O_DIRECTORY, 0), fs_);
  if (!fd.valid()) return 0;
  const int result = fs_.fsync(fd.get());
  if (result == 0 || result == -EINVAL || result == -ENOTSUP) return 0;
  writeCause_ = FailureCause::ofError(file.name, "cannot flush its directory to the disk", -result);
  return failureFor(Operation::WriteBuffer, -result);
}

void TextFile::closeAll() {
  for (int channel = 1; channel <= kChannels; ++channel) {
    // A replacement still open here was abandoned before it was complete.
    if (channels_[channel] && channels_[channel]->mode == FileMode::Replacing)
      release(channel);
    else
      close(channel);
  }
}

// Frees the channel without writing its buffer; a replacement's new file is
// removed.
void TextFile::release(int channel) {
  Channel& file = *channels_[channel];
  file.fd.close();
  if (file.mode == FileMode::Replacing) fs_.unlink(file.replacement);
  markFree(channel);
}

void TextFile::markFree(int channel) {
  std::unique_ptr<Channel> file = std::move(channels_[channel]);
  open_.erase(std::find(open_.begin(), open_.end(), channel));
  // One channel's state is kept for the next open: the distribution pass opens and
  // closes a channel for every station record.
  if (!spare_ && !file->block) spare_ = std::move(file);
}

// A channel's file state as new, for `mode`: the spare one set back, or a
// new one; null when there is no memory for it.
std::unique_ptr<TextFile::Channel> TextFile::newChannel(FileMode mode) {
  std::unique_ptr<Channel> file = std::move(spare_);
  if (!file) file.reset(new (std::nothrow) Channel);
  if (file) file->reset(mode);
  return file;
}

// Looks at the next byte without taking it, refilling the buffer when it is
// empty; false at the physical end of the file. A byte that completes the
// line end just taken is taken on the way.
bool TextFile::peek(Channel& file, char& byte) {
  for (;;) {
    if (file.position == file.fill) {
      ssize_t got = fs_.read(file.fd.get(), file.readInto(), file.blockSize);
      if (got < 0) refuse(Operation::Read, static_cast<int>(-got), file.name);
      file.position = 0;
      file.fill = static_cast<std::size_t>(got);
      if (got == 0) return false;
    }
    byte = file.readInto()[file.position];
    const char partner = file.lineEndPartner;
    if (partner == 0) return true;
    file.lineEndPartner = 0;
    if (byte != partner) return true;
    ++file.position;
  }
}

bool TextFile::atEnd(int channel) {
  Channel& file = openChannel(channel);
  if (file.mode != FileMode::Reading) raise(kBadFileMode);
  return atEnd(file);
}

bool TextFile::atEnd(Channel& file) {
  if (!file.moreData) return true;
  char byte;
  if (!peek(file, byte) || byte == kMark) file.moreData = false;
  return !file.moreData;
}

std::string TextFile::readLine(int channel) {
  std::string text;
  readLine(channel, text);
  return text;
}

void TextFile::readLine(int channel, std::string& text) {
  Channel& file = openChannel(channel);
  if (file.mode != FileMode::Reading) raise(kInputPastEnd);
  if (atEnd(file))
    raise(kInputPastEnd, FailureCause::refusal(file.name, "a line read past its end"));

  text.clear();
  char byte;
  for (;;) {
    if (!peek(file, byte) || byte == kMark) {
      file.moreData = false;
      return;
    }
    if (byte == '\r' || byte == '\n') {
      ++file.position;
      file.lineEndPartner = byte == '\r' ? '\n' : '\r';
      return;
    }
    if (byte == '\0') {
      ++file.position;
      continue;
    }
    // A run of bytes that end nothing is taken from the buffer at once; what
    // lies beyond the longest text is passed over up to the line end.
    const char* begin = file.readInto() + file.position;
    const char* end = nextSpecial(begin, file.readInto() + file.fill);
    const std::size_t run = static_cast<std::size_t>(end - begin);
    text.append(begin, std::min(run, kMaxLine - text.size()));
    file.position += run;
  }
}

void TextFile::writeLine(int channel, std::string_view text) {
  Channel& file = openChannel(channel);
  if (file.mode == FileMode::Reading) raise(kBadFileMode);
  if (text.size() + 2 <= kBufferSize - file.position) {
    // The whole line fits in the buffer, as a record of a state file
    // always does: one copy, no buffer write.
    char* at = file.buffer.data() + file.position;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\r';
    at[text.size() + 1] = '\n';
    file.position += text.size() + 2;
  } else {
    put(channel, text);
    put(channel, "\r\n");
  }
  file.lineEnd = file.offset + static_cast<off_t>(file.position);
}

void TextFile::put(int channel, std::string_view bytes) {
  Channel& file = *channels_[channel];
  while (!bytes.empty()) {
    if (file.position == kBufferSize) {
      if (int number = writeBuffer(file); number != 0) {
        // A full disk ends the channel; any other refusal leaves it open,
        // without the line that could not be written.
        if (number == kDiskFull) release(channel);
        raise(number, writeCause_);
      }
    }
    std::size_t count = std::min(kBufferSize - file.position, bytes.size());
    std::memcpy(file.buffer.data() + file.position, bytes.data(), count);
    file.position += count;
    bytes.remove_prefix(count);
  }
}

// Writes the buffer to the file and empties it; returns 0 or the failure
// number. A write that fails, or that the disk takes only in part, leaves
// the file as it was before the line that it could not complete, so that a
// file never keeps a piece of a line: what the write gave the file is cut
// away again, and so is the head of a line that an earlier write put there.
// The whole lines still in the buffer stay there for a later write,
// unless they follow such a head; the unfinished line is dropped.
int TextFile::writeBuffer(Channel& file) {
  // A file opened for writing is emptied at its first buffer write, also when
  // nothing was written; an append only cuts at a mark when it writes.
  if (file.cutDue && (file.mode == FileMode::Writing || file.position > 0)) {
    if (int result = fs_.ftruncate(file.fd.get(), file.offset); result < 0) {
      writeCause_ = FailureCause::ofError(file.name, writeAttemptOf(file.mode), -result);
      return failureFor(Operation::WriteBuffer, -result);
    }
    file.cutDue = false;
  }
  if (file.position == 0) return 0;
  ssize_t written = fs_.pwrite(file.fd.get(), file.buffer.data(), file.position, file.offset);
  if (written == static_cast<ssize_t>(file.position)) {
    file.offset += written;
    file.position = 0;
    file.wholeLines = file.lineEnd;
    return 0;
  }
  // The file is cut back before the failure is named, since naming it may
  // raise a pending stop instead. Should the cut itself fail, the failure of
  // the write is still the one raised: nothing more can be done for the file.
  if (file.wholeLines < file.offset) {
    fs_.ftruncate(file.fd.get(), file.wholeLines);
    file.offset = file.lineEnd = file.wholeLines;
    file.position = 0;
  } else {
    if (written > 0) fs_.ftruncate(file.fd.get(), file.offset);
    file.position = static_cast<std::size_t>(std::max<off_t>(0, file.lineEnd - file.offset));
  }
  if (written >= 0) {
    writeCause_ = FailureCause::refusal(file.name, "the disk took only part of a write",
                                        writeAttemptOf(file.mode));
    return kDiskFull;
  }
  writeCause_ =
      FailureCause::ofError(file.name, writeAttemptOf(file.mode), static_cast<int>(-written));
  return failureFor(Operation::WriteBuffer, static_cast<int>(-written));
}

}  // namespace subforge
