// SPDX-License-Identifier: MIT
// TextFile: replacing a file, by a new file beside it that takes its place
// at close, and the flushes that make the replacement last.
#include <sys/file.h>

#include <cerrno>

#include "services/failures/failure_numbers.h"
#include "services/files/text_file.h"
#include "services/files/text_file_channel.h"

namespace subforge {
namespace {

// The new file that a replacement is written to is named by the name it
// replaces with this added.
constexpr std::string_view kReplacementSuffix = ".NEW";

}  // namespace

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
  LinkRule::Reached reached = links_.reach(file.name, FileOperation::OpenWriting);
  if (reached.refusal) reached.refusal->raise();
  mode_t permissions = kNewFileMode;
  if (!reached.missing) {
    if (!S_ISREG(reached.status.st_mode))
      FileRefusal::of(failure::kPathFileAccessError, reached.path, kNotRegularFile).raise();
    permissions = reached.status.st_mode & 0777;
    checkWritable(reached.path);
  }
  std::string replacement = reached.path + std::string(kReplacementSuffix);
  const int flags = text_file::openFlagsFor(FileMode::Replacing) | O_NOFOLLOW;
  int fd = fs_.open(replacement, flags, permissions);
  if (fd == -EEXIST) {
    removeLeftover(replacement);
    fd = fs_.open(replacement, flags, permissions);
  }
  if (fd < 0) FileRefusal::ofError(FileOperation::OpenWriting, -fd, replacement).raise();
  file.fd = FileDescriptor(fd, fs_);
  // Locked while it is written, so that a run elsewhere that shares the
  // file (through a link) does not take it for a leftover and remove it.
  // A file system that cannot lock leaves it unlocked.
  if (fs_.flock(fd, LOCK_EX | LOCK_NB) == -EWOULDBLOCK)
    FileRefusal::of(failure::kPermissionDenied, replacement, "another run is writing it").raise();
  file.replacement = std::move(replacement);
  file.target = std::move(reached.path);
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
      FileRefusal::of(failure::kPermissionDenied, replacement, "another run is writing it").raise();
  }
  if (int result = fs_.unlink(replacement); result < 0)
    FileRefusal::ofError(FileOperation::OpenWriting, -result, replacement,
                         "cannot remove the one left over")
        .raise();
}

// Raises what opening the regular file `path` for writing would (75 for a
// file the user may not write), without changing it; a failing close is
// reported as for any file.
void TextFile::checkWritable(const std::string& path) {
  FileDescriptor fd(fs_.open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0), fs_);
  if (!fd.valid()) FileRefusal::ofError(FileOperation::OpenWriting, -fd.get(), path).raise();
  if (int result = fd.close(); result < 0)
    FileRefusal::ofError(FileOperation::WriteBuffer, -result, path, "cannot close").raise();
}

// Finishes a replacement at close: the buffer written, the new file flushed
// to the disk and closed, put in the name's place (rename) and its
// directory flushed. A failure before the rename removes the new file.
Refused TextFile::finishReplacement(Channel& file) {
  Refused refused = writeBuffer(file);
  if (!refused) refused = flushToDisk(file);
  const int closed = file.fd.close();
  if (!refused && closed < 0)
    refused = FileRefusal::ofError(FileOperation::WriteBuffer, -closed, file.name, "cannot close");
  if (!refused) {
    if (int result = fs_.rename(file.replacement, file.target); result < 0)
      refused = FileRefusal::ofError(FileOperation::WriteBuffer, -result, file.name,
                                     "cannot rename the new file to it");
  }
  if (refused) {
    fs_.unlink(file.replacement);
    return refused;
  }
  return flushDirectoryOf(file);
}

// A replacement reaches the disk before it takes the old file's place, so
// that a power cut after the rename cannot leave the name with a file that
// has no data: fdatasync of the new file, here, and of the directory after
// the rename (flushDirectoryOf). A failing flush is a failure of the write.
Refused TextFile::flushToDisk(Channel& file) {
  const int result = fs_.fdatasync(file.fd.get());
  if (result == 0) return std::nullopt;
  return FileRefusal::ofError(FileOperation::WriteBuffer, -result, file.name,
                              "cannot flush to the disk");
}

// The rename itself reaches the disk with an fsync of the directory that
// holds the file. A directory that cannot be opened, or whose file system
// cannot flush a directory (EINVAL, ENOTSUP), is passed over: the
// file is whole, only the rename may be lost to a power cut. Any other
// refusal (EIO) is a failure of the write; the new file is in place then.
Refused TextFile::flushDirectoryOf(Channel& file) {
  const std::size_t slash = file.target.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string(".") : file.target.substr(0, slash + 1);
  const FileDescriptor fd(fs_.open(directory, O_RDONLY | O_DIRECTORY, 0), fs_);
  if (!fd.valid()) return std::nullopt;
  const int result = fs_.fsync(fd.get());
  if (result == 0 || result == -EINVAL || result == -ENOTSUP) return std::nullopt;
  return FileRefusal::ofError(FileOperation::WriteBuffer, -result, file.name,
                              "cannot flush its directory to the disk");
}

}  // namespace subforge
