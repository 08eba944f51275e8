#include "services/text_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "services/failure_transfer.h"
#include "services/terminal_signals.h"

namespace subforge {
namespace {

constexpr char kMark = '\x1A';
constexpr std::size_t kAppendWindow = 128;
constexpr mode_t kOrdinaryFile = 0666;  // the umask decides the rest

constexpr int kOutOfMemory = 7;
constexpr int kBadFileNameOrNumber = 52;
constexpr int kBadFileMode = 54;
constexpr int kFileAlreadyOpen = 55;
constexpr int kDiskFull = 61;
constexpr int kInputPastEnd = 62;
constexpr int kBadFileName = 64;
constexpr int kPathFileAccessError = 75;
constexpr int kPathNotFound = 76;

// What the file system was asked to do when it refused: the same errno means
// different failures for different operations.
enum class Operation { OpenReading, OpenWriting, OpenAppending, Transfer, Read };

struct Refusal {
  int error;
  std::array<int, 5> failures;  // by Operation
};

// How refusals of the file system become failure numbers, by operation:
// opening (for appending this includes finding the write point), a transfer
// of the buffer (the cut, the write, and closing a written file) and reading
// (the refill, and closing a read file). The numbers:
//    7 Out of memory        61 Disk full           70 Permission denied
//   24 Device timeout       64 Bad file name       71 Disk not ready
//   53 File not found       67 Too many files      72 Disk-media error
//   57 Device I/O error     68 Device unavailable  75 Path/File access error
//   76 Path not found
// A lock or sharing conflict and a write-protected medium are 70; a refusal
// of access is 75. Opening for writing or appending fails with 67 when the
// directory or the disk has no room for a new entry; a transfer that finds
// the disk full, or that writes fewer bytes than it gave, fails with 61.
// ENOENT on opening for reading becomes 76 instead of 53 when the current
// directory itself is gone (see TextFile::open).
// clang-format off
constexpr Refusal kRefusals[] = {
    //              opening for
    // errno         read  write  append    transfer  read
    {ENOENT,        {53,    76,     76,       75,    75}},
    {ENOTDIR,       {76,    76,     76,       75,    75}},
    {ENAMETOOLONG,  {64,    64,     64,       75,    75}},
    {EACCES,        {75,    75,     75,       75,    75}},
    {EPERM,         {75,    75,     75,       75,    75}},
    {EISDIR,        {75,    75,     75,       75,    75}},
    {EROFS,         {70,    70,     70,       70,    70}},
    {EAGAIN,        {70,    70,     70,       70,    70}},
    {EWOULDBLOCK,   {70,    70,     70,       70,    70}},
    {EBUSY,         {70,    70,     70,       70,    70}},
    {ETXTBSY,       {70,    70,     70,       70,    70}},
    {EMFILE,        {67,    67,     67,       75,    75}},
    {ENFILE,        {67,    67,     67,       75,    75}},
    {ENOSPC,        {53,    67,     67,       61,    75}},
    {EDQUOT,        {53,    67,     67,       61,    75}},
    {EFBIG,         {53,    67,     75,       61,    75}},
    {EIO,           {57,    57,     57,       57,    57}},
    {ENXIO,         {68,    68,     68,       68,    68}},
    {ENODEV,        {68,    68,     68,       68,    68}},
    {ENOMEDIUM,     {71,    71,     71,       71,    71}},
    {EMEDIUMTYPE,   {72,    72,     72,       72,    72}},
    {ETIMEDOUT,     {24,    24,     24,       24,    24}},
    {ENOMEM,        { 7,     7,      7,        7,     7}},
};
// clang-format on

// Every other refusal.
constexpr Refusal kOtherRefusal = {0, {53, 67, 75, 75, 75}};

int failureFor(Operation operation, int error) {
  // The file system gives up a call with EINTR only for a pending stop
  // signal: the run ends by that signal, not by a failure.
  if (error == EINTR) TerminalSignals::actOnStop();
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
  }
  return O_RDONLY;
}

[[noreturn]] void raise(int number) {
  FailureTransfer::raise(number);
}

// The checked, upper-cased file name.
std::string fileNameOf(std::string_view name) {
  if (name.empty()) raise(kBadFileNameOrNumber);
  // Separators, the colon of a drive and the names of the directory itself
  // and its parent would let a name reach outside the current directory.
  constexpr std::string_view kForbidden = "\"+,;<=>[]|*?/\\:";
  if (name == "." || name == "..") raise(kBadFileName);
  std::string fileName(name);
  for (char& c : fileName) {
    if (static_cast<unsigned char>(c) < 0x20 || kForbidden.find(c) != std::string_view::npos)
      raise(kBadFileName);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return fileName;
}

}  // namespace

struct TextFile::Channel {
  FileMode mode;
  int fd = -1;
  std::string path;
  std::array<char, kBufferSize> buffer;
  std::size_t fill = 0;      // reading: valid bytes in the buffer
  std::size_t position = 0;  // the next byte to take (reading) or put (writing)
  bool moreData = true;      // reading: no end met yet
  // Reading: the last line ended with a carriage return, so a line feed that
  // comes next is part of that line end.
  bool lineFeedEndsLine = false;
  // Reading: the last piece of an overlong line ended with a line feed, so a
  // carriage return that comes next is text.
  bool pieceEndedInLineFeed = false;
  off_t offset = 0;     // writing: where the next transfer goes in the file
  bool cutDue = false;  // writing: the file is still to be cut at `offset`
};

TextFile::TextFile(FileSystem& fs) : fs_(fs) {}

TextFile::~TextFile() {
  for (int channel = 1; channel <= kChannels; ++channel) {
    try {
      close(channel);
    } catch (const Failure&) {
      // Nothing is left to report to at destruction.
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

std::string TextFile::pathOf(const std::string& fileName) {
  bool anyOpen = std::any_of(channels_.begin(), channels_.end(),
                             [](const auto& record) { return record != nullptr; });
  if (!anyOpen) {
    std::string directory;
    if (int result = fs_.currentDirectory(directory); result < 0)
      raise(result == -ENOENT ? kPathNotFound : kPathFileAccessError);
    directory_ = std::move(directory);
  }
  return directory_.back() == '/' ? directory_ + fileName : directory_ + '/' + fileName;
}

bool TextFile::heldByAnyChannel(const std::string& path) const {
  return std::any_of(channels_.begin(), channels_.end(),
                     [&](const auto& record) { return record && record->path == path; });
}

void TextFile::open(std::string_view name, int channel, FileMode mode) {
  std::string fileName = fileNameOf(name);
  if (channel < 1 || channel > kChannels) raise(kBadFileNameOrNumber);
  if (channels_[channel]) raise(kFileAlreadyOpen);
  std::string path = pathOf(fileName);
  if (mode != FileMode::Reading && heldByAnyChannel(path)) raise(kFileAlreadyOpen);

  std::unique_ptr<Channel> record(new (std::nothrow) Channel);
  if (!record) raise(kOutOfMemory);
  record->mode = mode;
  record->cutDue = mode == FileMode::Writing;

  // The plain name reaches the same file as the path, with a shorter lookup.
  int fd = fs_.open(fileName, openFlagsFor(mode), kOrdinaryFile);
  if (fd < 0) {
    std::string directory;
    if (mode == FileMode::Reading && fd == -ENOENT && fs_.currentDirectory(directory) == -ENOENT)
      raise(kPathNotFound);
    raise(failureFor(openingFor(mode), -fd));
  }
  record->fd = fd;
  try {
    if (mode == FileMode::Reading) prepareReading(*record);
    if (mode == FileMode::Appending) prepareAppending(*record);
  } catch (...) {
    fs_.close(fd);
    throw;
  }
  record->path = std::move(path);
  channels_[channel] = std::move(record);
}

void TextFile::prepareReading(Channel& record) {
  struct stat status;
  if (int result = fs_.fstat(record.fd, status); result < 0)
    raise(failureFor(Operation::OpenReading, -result));
  if (S_ISDIR(status.st_mode)) raise(kPathFileAccessError);
}

// Finds the write point: the first mark among the last 128 bytes, or the end.
void TextFile::prepareAppending(Channel& record) {
  struct stat status;
  if (int result = fs_.fstat(record.fd, status); result < 0)
    raise(failureFor(Operation::OpenAppending, -result));
  const off_t size = status.st_size;
  if (size == 0) return;
  const off_t start = std::max<off_t>(0, size - static_cast<off_t>(kAppendWindow));
  ssize_t got =
      fs_.pread(record.fd, record.buffer.data(), static_cast<std::size_t>(size - start), start);
  if (got < 0) raise(failureFor(Operation::OpenAppending, static_cast<int>(-got)));
  const char* window = record.buffer.data();
  const char* mark = std::find(window, window + got, kMark);
  record.offset = start + (mark - window);
  // Lines written over a mark first cut the file there, so that the bytes
  // behind the mark do not come back into view after the new lines.
  record.cutDue = record.offset < size;
}

void TextFile::close(int channel) {
  if (channel < 1 || channel > kChannels) raise(kBadFileNameOrNumber);
  if (!channels_[channel]) return;
  Channel& record = *channels_[channel];
  int failure = record.mode == FileMode::Reading ? 0 : transfer(record);
  int closed = fs_.close(record.fd);
  if (failure == 0 && closed < 0)
    failure = failureFor(record.mode == FileMode::Reading ? Operation::Read : Operation::Transfer,
                         -closed);
  channels_[channel].reset();
  if (failure != 0) raise(failure);
}

void TextFile::closeAll() {
  for (int channel = 1; channel <= kChannels; ++channel) close(channel);
}

void TextFile::release(int channel) {
  fs_.close(channels_[channel]->fd);
  channels_[channel].reset();
}

// Looks at the next byte without taking it, refilling the buffer when it is
// empty; false at the physical end of the file.
bool TextFile::peek(Channel& record, char& byte) {
  for (;;) {
    if (record.position == record.fill) {
      ssize_t got = fs_.read(record.fd, record.buffer.data(), kBufferSize);
      if (got < 0) raise(failureFor(Operation::Read, static_cast<int>(-got)));
      record.position = 0;
      record.fill = static_cast<std::size_t>(got);
      if (got == 0) return false;
    }
    byte = record.buffer[record.position];
    if (!record.lineFeedEndsLine) return true;
    record.lineFeedEndsLine = false;
    if (byte != '\n') return true;
    ++record.position;
  }
}

bool TextFile::atEnd(int channel) {
  Channel& record = openChannel(channel);
  if (record.mode != FileMode::Reading) raise(kBadFileMode);
  if (!record.moreData) return true;
  char byte;
  if (!peek(record, byte) || byte == kMark) record.moreData = false;
  return !record.moreData;
}

namespace {
// The bytes that a reader must look at one by one: they end a line, end the
// file, are dropped, or change how a following carriage return counts.
bool endsOrSkips(char byte) {
  return byte == '\r' || byte == '\n' || byte == '\0' || byte == kMark;
}
}  // namespace

std::string TextFile::readLine(int channel) {
  Channel& record = openChannel(channel);
  if (record.mode != FileMode::Reading || atEnd(channel)) raise(kInputPastEnd);

  std::string text;
  bool afterLineFeed = record.pieceEndedInLineFeed;
  record.pieceEndedInLineFeed = false;
  char byte;
  for (;;) {
    if (!peek(record, byte) || byte == kMark) {
      record.moreData = false;
      return text;
    }
    if (byte == '\r' && !afterLineFeed) {
      ++record.position;
      record.lineFeedEndsLine = true;
      return text;
    }
    if (byte == '\0') {
      ++record.position;
      continue;
    }
    if (text.size() == kMaxLine) {
      record.pieceEndedInLineFeed = afterLineFeed;
      return text;
    }
    if (endsOrSkips(byte)) {  // a line feed, or a carriage return after one: text
      text.push_back(byte);
      ++record.position;
      afterLineFeed = byte == '\n';
      continue;
    }
    // A run of bytes that end nothing is taken from the buffer at once.
    const char* begin = record.buffer.data() + record.position;
    const char* limit = begin + std::min(record.fill - record.position, kMaxLine - text.size());
    const char* end = begin;
    while (end < limit && !endsOrSkips(*end)) ++end;
    text.append(begin, end);
    record.position += static_cast<std::size_t>(end - begin);
    afterLineFeed = false;
  }
}

void TextFile::writeLine(int channel, std::string_view text) {
  Channel& record = openChannel(channel);
  if (record.mode == FileMode::Reading) raise(kBadFileMode);
  put(channel, text);
  put(channel, "\r\n");
}

void TextFile::put(int channel, std::string_view bytes) {
  Channel& record = *channels_[channel];
  while (!bytes.empty()) {
    if (record.position == kBufferSize) {
      if (int failure = transfer(record); failure != 0) {
        // A full disk ends the channel; any other refusal leaves it open with
        // its buffer, which a later close tries to transfer again.
        if (failure == kDiskFull) release(channel);
        raise(failure);
      }
    }
    std::size_t count = std::min(kBufferSize - record.position, bytes.size());
    std::memcpy(record.buffer.data() + record.position, bytes.data(), count);
    record.position += count;
    bytes.remove_prefix(count);
  }
}

// Writes the buffer to the file and empties it; returns 0 or the failure number.
int TextFile::transfer(Channel& record) {
  // A file opened for writing is emptied at its first transfer, also when
  // nothing was written; an append only cuts at a mark when it writes.
  if (record.cutDue && (record.mode == FileMode::Writing || record.position > 0)) {
    if (int result = fs_.ftruncate(record.fd, record.offset); result < 0)
      return failureFor(Operation::Transfer, -result);
    record.cutDue = false;
  }
  if (record.position == 0) return 0;
  ssize_t written = fs_.pwrite(record.fd, record.buffer.data(), record.position, record.offset);
  if (written < 0) return failureFor(Operation::Transfer, static_cast<int>(-written));
  if (static_cast<std::size_t>(written) < record.position) return kDiskFull;
  record.offset += written;
  record.position = 0;
  return 0;
}

}  // namespace subforge
