// SPDX-License-Identifier: MIT
// The state of one channel of TextFile, and what the files that make up
// TextFile (its channels, reading, writing and replacing) share about it.
// Not for use outside TextFile.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "services/base/file_descriptor.h"
#include "services/files/file_refusal.h"
#include "services/files/text_file.h"

namespace subforge {

namespace text_file {

// The mark that ends a file for readers.
inline constexpr char kMark = '\x1A';

inline FileOperation openingFor(FileMode mode) {
  switch (mode) {
    case FileMode::Reading:
      return FileOperation::OpenReading;
    case FileMode::Writing:
    case FileMode::Replacing:
      return FileOperation::OpenWriting;
    case FileMode::Appending:
      return FileOperation::OpenAppending;
  }
  return FileOperation::OpenReading;
}

inline int openFlagsFor(FileMode mode) {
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

// What a buffer write tried, as the cause line names it.
inline const char* writeAttemptOf(FileMode mode) {
  return mode == FileMode::Appending ? "cannot append" : attemptOf(FileOperation::WriteBuffer);
}

}  // namespace text_file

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
    if (fd.valid()) fd.close();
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

}  // namespace subforge
