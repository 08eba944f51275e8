// SPDX-License-Identifier: MIT
// TextFile: the write point of an append, writing lines, and the buffer
// write with its roll-back to the last whole line.
#include <algorithm>
#include <cstring>

#include "services/failures/failure_numbers.h"
#include "services/files/text_file.h"
#include "services/files/text_file_channel.h"

namespace subforge {
namespace {

using text_file::kMark;
using text_file::writeAttemptOf;

constexpr std::size_t kAppendWindow = 128;

}  // namespace

// Finds the write point: the first mark among the last 128 bytes, or the end.
void TextFile::findWritePoint(Channel& file, off_t size) {
  if (size == 0) return;
  const off_t start = std::max<off_t>(0, size - static_cast<off_t>(kAppendWindow));
  ssize_t got =
      fs_.pread(file.fd.get(), file.buffer.data(), static_cast<std::size_t>(size - start), start);
  if (got < 0)
    FileRefusal::ofError(FileOperation::OpenAppending, static_cast<int>(-got), file.name).raise();
  const char* window = file.buffer.data();
  const void* mark = std::memchr(window, kMark, static_cast<std::size_t>(got));
  file.offset = start + (mark ? static_cast<const char*>(mark) - window : got);
  file.lineEnd = file.wholeLines = file.offset;
  // Lines written over a mark first cut the file there, so that the bytes
  // behind the mark do not come back into view after the new lines.
  file.cutDue = file.offset < size;
}

void TextFile::writeLine(int channel, std::string_view text) {
  Channel& file = openChannel(channel);
  if (file.mode == FileMode::Reading) FileRefusal::of(failure::kBadFileMode).raise();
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
      if (Refused refused = writeBuffer(file)) {
        // A full disk ends the channel; any other refusal leaves it open,
        // without the line that could not be written.
        if (refused->number() == failure::kDiskFull) release(channel);
        refused->raise();
      }
    }
    std::size_t count = std::min(kBufferSize - file.position, bytes.size());
    std::memcpy(file.buffer.data() + file.position, bytes.data(), count);
    file.position += count;
    bytes.remove_prefix(count);
  }
}

// Writes the buffer to the file and empties it. A write that fails (after
// a part taken, the write of the rest names the failure) leaves the file as it was before the
// line that it could not complete, so that a file never keeps a piece of a
// line: what the write gave the file is cut away again, and so is the head
// of a line that an earlier write put there. The whole lines still in the
// buffer stay there for a later write, unless they follow such a head; the
// unfinished line is dropped.
Refused TextFile::writeBuffer(Channel& file) {
  // A file opened for writing is emptied at its first buffer write, also when
  // nothing was written; an append only cuts at a mark when it writes.
  if (file.cutDue && (file.mode == FileMode::Writing || file.position > 0)) {
    if (int result = fs_.ftruncate(file.fd.get(), file.offset); result < 0)
      return FileRefusal::ofError(FileOperation::WriteBuffer, -result, file.name,
                                  writeAttemptOf(file.mode));
    file.cutDue = false;
  }
  if (file.position == 0) return std::nullopt;
  // A write that the disk takes in part is followed by one of the rest,
  // which either completes the buffer or names what stopped the first.
  std::size_t done = 0;
  ssize_t written = 0;
  do {
    written = fs_.pwrite(file.fd.get(), file.buffer.data() + done, file.position - done,
                         file.offset + static_cast<off_t>(done));
    if (written > 0) done += static_cast<std::size_t>(written);
  } while (written > 0 && done < file.position);
  if (done == file.position) {
    file.offset += static_cast<off_t>(done);
    file.position = 0;
    file.wholeLines = file.lineEnd;
    return std::nullopt;
  }
  // The file is cut back before the failure is named, since naming it may
  // raise a pending stop instead. Should the cut itself fail, the failure of
  // the write is still the one raised: nothing more can be done for the file.
  if (file.wholeLines < file.offset) {
    fs_.ftruncate(file.fd.get(), file.wholeLines);
    file.offset = file.lineEnd = file.wholeLines;
    file.position = 0;
  } else {
    if (done > 0) fs_.ftruncate(file.fd.get(), file.offset);
    file.position = static_cast<std::size_t>(std::max<off_t>(0, file.lineEnd - file.offset));
  }
  // A write that takes nothing and names nothing: the disk had no room.
  if (written == 0)
    return FileRefusal::of(failure::kDiskFull, file.name, "the disk took only part of a write",
                           writeAttemptOf(file.mode));
  return FileRefusal::ofError(FileOperation::WriteBuffer, static_cast<int>(-written), file.name,
                              writeAttemptOf(file.mode));
}

}  // namespace subforge
