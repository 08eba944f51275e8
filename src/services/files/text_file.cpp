// SPDX-License-Identifier: MIT
// TextFile: the channels, opening and closing. Reading, writing and
// replacing are in text_file_reading.cpp, text_file_writing.cpp and
// text_file_replacement.cpp.
#include "services/files/text_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "services/failures/failure_numbers.h"
#include "services/failures/run_end.h"
#include "services/files/file_name.h"
#include "services/files/text_file_channel.h"

namespace subforge {
namespace {

using namespace failure;
using text_file::openFlagsFor;
using text_file::openingFor;

[[noreturn]] void raise(int number) {
  FileRefusal::of(number).raise();
}

}  // namespace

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

// Asks for the current directory, when a file is opened while no channel is
// open, and fails when it is gone. The program never changes directory
// while it holds files open, so every file open at one time lies in the
// directory that was current when the first of them was opened.
void TextFile::checkDirectory(FileMode mode) {
  std::string directory;
  if (int result = fs_.currentDirectory(directory); result < 0)
    FileRefusal::ofError(result == -ENOENT ? kPathNotFound : failureFor(openingFor(mode), -result),
                         -result, ".", "cannot find the current directory")
        .raise();
}

bool TextFile::heldByAnyChannel(const std::string& fileName) const {
  for (const int channel : open_)
    if (channels_[channel]->name == fileName) return true;
  return false;
}

void TextFile::open(std::string_view name, int channel, FileMode mode, std::size_t readBlock) {
  std::string& fileName = nameScratch_;
  checkFileName(name, fileName);
  if (channel < 1 || channel > kChannels) raise(kBadFileNameOrNumber);
  if (channels_[channel])
    FileRefusal::of(kFileAlreadyOpen, fileName, "its channel is open already").raise();
  if (open_.empty()) checkDirectory(mode);
  if (mode != FileMode::Reading && heldByAnyChannel(fileName))
    FileRefusal::of(kFileAlreadyOpen, fileName, "open on another channel already").raise();

  std::unique_ptr<Channel> file = newChannel(mode);
  if (!file) FileRefusal::of(kOutOfMemory, fileName, "no memory for its channel").raise();
  if (mode == FileMode::Reading && readBlock > kBufferSize) {
    file->block.reset(new (std::nothrow) char[readBlock]);
    if (!file->block) FileRefusal::of(kOutOfMemory, fileName, "no memory to read it").raise();
    file->blockSize = readBlock;
  }

  // The channel's name keeps its storage for the next open: the two are
  // swapped.
  file->name.swap(fileName);
  // A failure while opening closes the file with the channel state.
  if (mode == FileMode::Replacing)
    openReplacement(*file);
  else
    openInPlace(*file);
  channels_[channel] = std::move(file);
  open_.push_back(channel);
}

void TextFile::lockForRun(std::string_view name) {
  locks_.lockForRun(fileNameOf(name));
}

void TextFile::lockForRun(std::span<const std::string_view> names) {
  // The files that exist first, then the missing ones that another
  // directory reaches through a link, then those that only this one names.
  using Missing = FileLocks::Missing;
  for (const Missing missing : {Missing::Leave, Missing::CreateBehindLink, Missing::Create})
    for (std::string_view name : names) locks_.lockForRun(fileNameOf(name), missing);
}

// Opens the file that the channel names, in its mode. A name opened for
// writing or appending for the first time in the run is locked for the run
// (see FileLocks) before anything is written to it.
void TextFile::openInPlace(Channel& file) {
  const FileMode mode = file.mode;
  const FileOperation operation = openingFor(mode);
  const bool firstLook = mode != FileMode::Reading && !locks_.lookedAt(file.name);
  // The plain name reaches the same file as the path, with a shorter lookup.
  LinkRule::Opened opened = links_.open(file.name, openFlagsFor(mode), kNewFileMode, operation);
  if (opened.refusal && opened.refusal->error() == ENOENT && mode == FileMode::Reading) {
    std::string directory;
    if (fs_.currentDirectory(directory) == -ENOENT)
      FileRefusal::ofError(kPathNotFound, ENOENT, ".", "cannot find the current directory").raise();
    if (std::string other = onlyMatchIgnoringCase(fs_, file.name); !other.empty())
      opened = links_.open(other, openFlagsFor(mode), kNewFileMode, operation);
  }
  if (opened.refusal) {
    const int error = opened.refusal->error();
    // A device without its device, a socket or a FIFO that no one reads.
    if (error == ENXIO || error == ENODEV)
      FileRefusal::of(failureFor(operation, error), file.name, kNotRegularFile).raise();
    // The system's refusal names the name opened, also when it was found
    // ignoring case; the program's own names the link where it was met.
    if (error != 0) FileRefusal::ofError(operation, error, file.name).raise();
    opened.refusal->raise();
  }
  file.fd = FileDescriptor(opened.fd, fs_);
  settle(file);
  if (firstLook) locks_.lockOpened(file.name, operation);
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
void TextFile::settle(Channel& file) {
  const FileOperation operation = openingFor(file.mode);
  off_t size = 0;
  if (file.mode == FileMode::Appending) {
    size = fs_.lseek(file.fd.get(), 0, SEEK_END);
    // A FIFO, a socket or a terminal cannot seek.
    if (size == -ESPIPE)
      FileRefusal::of(failureFor(operation, ESPIPE), file.name, kNotRegularFile).raise();
    if (size < 0) FileRefusal::ofError(operation, static_cast<int>(-size), file.name).raise();
  }
  if (size == 0) {
    struct stat status;
    if (int result = fs_.fstat(file.fd.get(), status); result < 0)
      FileRefusal::ofError(operation, -result, file.name).raise();
    if (!S_ISREG(status.st_mode))
      FileRefusal::of(kPathFileAccessError, file.name, kNotRegularFile).raise();
  }
  if (file.mode == FileMode::Appending) findWritePoint(file, size);
}

void TextFile::close(int channel) {
  if (channel < 1 || channel > kChannels) raise(kBadFileNameOrNumber);
  if (!channels_[channel]) return;
  Channel& file = *channels_[channel];
  if (file.mode == FileMode::Replacing) {
    Refused refused = finishReplacement(file);
    markFree(channel);
    if (refused) refused->raise();
    return;
  }
  // The channel is free before a failure is raised, so that a caller can
  // repeat closeAll().
  if (file.mode != FileMode::Reading) {
    if (Refused refused = writeBuffer(file)) {
      file.fd.close();
      markFree(channel);
      refused->raise();
    }
  }
  if (const int closed = file.fd.close(); closed < 0) {
    const FileOperation operation =
        file.mode == FileMode::Reading ? FileOperation::Read : FileOperation::WriteBuffer;
    const FileRefusal refusal = FileRefusal::ofError(operation, -closed, file.name, "cannot close");
    markFree(channel);
    refusal.raise();
  }
  markFree(channel);
}

void TextFile::closeAll() {
  for (int channel = 1; channel <= kChannels; ++channel) {
    // A replacement still open here was abandoned before it was complete.
    if (channels_[channel] && channels_[channel]->mode == FileMode::Replacing)
      release(channel);
    else
      close(channel);
  }
  locks_.releaseAll();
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
  // The order of the open channels counts for nothing: the last takes the
  // freed one's place.
  *std::find(open_.begin(), open_.end(), channel) = open_.back();
  open_.pop_back();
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

}  // namespace subforge
