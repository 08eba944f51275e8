// SPDX-License-Identifier: MIT
// Sequential text files on numbered channels 1 to 255, each with a 512-byte
// buffer. Lines end in carriage return and line feed; the byte 1Ah ends a
// file for readers. Every failure is raised as a numbered failure.
//
// A reader of a long file may ask for larger blocks when it opens it: the
// distribution pass reads its station list 64 kB at a time, which spares a
// read call every few records.
//
// Names follow the rules of file_name.h: one plain file name in the
// current directory, upper-cased.
//
// Every file written in place is locked for the run, on its first open for
// writing or appending or earlier through lockForRun(); see FileLocks. A
// replacement's new file is locked while it is written (below).
//
// Every failure is a FileRefusal (file_refusal.h): its number, from the
// refusal table for what the file system refused, and its cause (the file,
// what was tried and the system's errno, or the program's own reason).
//
// Files in a directory that others may write: a symbolic link is followed
// only by the rule of LinkRule (the user's own or root's). What is not
// a regular file (a directory, a FIFO, a socket, a device) is refused with
// 75, and no open ever waits for one.
//
// Reading: a carriage return or a line feed ends a line; a line feed directly
// after the carriage return that ended a line, or a carriage return directly
// after the line feed that ended it, belongs to that line end (so CR LF and
// LF CR are each one line end, and CR CR LF is a line end and an empty line).
// Bytes 00h are dropped; the mark 1Ah or the physical end ends the line and
// the file. A line longer than 32,767 characters gives its first 32,767; the
// rest of it, up to its line end, is passed over.
//
// Writing truncates the file at the first write of the buffer (at the
// latest at close, also when nothing was written), not at open. A buffer
// write that the disk takes only in part goes on with the rest, whose write
// then names what stopped it (no room, the file-size limit). A buffer write
// that fails cuts the file back to the end of the last whole line in it
// before the failure is raised, so that no file keeps a piece of a line.
//
// Replacing writes a new file beside the named one (the name with ".NEW"
// added) and puts it in the name's place with a rename at close(), so that
// the earlier file stays whole until the new one is complete. The new file
// is flushed to the disk (fdatasync) before the rename and its directory
// (fsync) after it, so that the replacement survives a power cut once
// close() has returned; a failing flush is a failure of the write. The
// other modes flush nothing: the state files are rebuilt by the next run. A failure of
// the writing, the close or the rename removes the new file. A replacement
// still open when closeAll() runs, or when the TextFile goes, was abandoned
// part way: it is removed, and the earlier file stays. The new file is
// locked (flock) while it is written: a run that shares the file through a
// link and finds the new file locked is refused with 70 instead of removing
// it as a leftover.
//
// Appending writes from the first mark 1Ah among the last 128 bytes of the
// file, or from its end. When the lines are written over a mark, the file is
// first cut at the mark, so the bytes that stood behind it are removed;
// closing without having written leaves the file as it was.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/files/file_locks.h"
#include "services/files/file_refusal.h"
#include "services/files/file_system.h"
#include "services/files/link_rule.h"

namespace subforge {

enum class FileMode { Reading, Writing, Appending, Replacing };

class TextFile {
 public:
  static constexpr int kChannels = 255;
  static constexpr std::size_t kBufferSize = 512;
  static constexpr std::size_t kMaxLine = 32767;
  // The block in which a long file is best read from end to end.
  static constexpr std::size_t kLongReadBlock = 64 * 1024;

  // All file-system calls go through `fs`.
  explicit TextFile(FileSystem& fs);
  // Closes what is still open, writing its buffer; failures are dropped.
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // A channel opened for reading takes `readBlock` bytes (at least one
  // buffer) from the file at a time; the other modes ignore it.
  void open(std::string_view name, int channel, FileMode mode, std::size_t readBlock = kBufferSize);
  // A free channel is left alone.
  void close(int channel);
  // Closes every open channel (a replacement is removed instead, see above);
  // raises the first failure after freeing the channel whose closing failed,
  // so that a caller can repeat it. Once every channel is closed, the locks
  // of the run are given up: the run writes nothing after this.
  void closeAll();
  bool atEnd(int channel);
  std::string readLine(int channel);
  // The same, into `text`, whose storage is reused from line to line.
  void readLine(int channel, std::string& text);
  void writeLine(int channel, std::string_view text);

  // False for a free channel and for a number outside 1 to 255.
  bool isOpen(int channel) const;

  // Locks the file `name` for the rest of the run (see FileLocks): raises
  // 70 when another run holds it, 75 when it is not a regular file. Each
  // name is looked at once: one opened for writing or appending later costs
  // no more calls than any other, and one opened for writing or appending
  // without having been locked is locked then.
  void lockForRun(std::string_view name);
  // The same for several names at once. The files that exist are looked at
  // and locked first, then a missing file behind a link is created (empty)
  // to be locked, and only then a missing file of the plain name, so that a
  // run refused for one of the files, or stopped by one that is not a
  // regular file, has changed nothing.
  void lockForRun(std::span<const std::string_view> names);

 private:
  struct Channel;

  Channel& openChannel(int channel);
  void checkDirectory(FileMode mode);
  void openInPlace(Channel& file);
  bool heldByAnyChannel(const std::string& fileName) const;
  void settle(Channel& file);
  void findWritePoint(Channel& file, off_t size);
  void openReplacement(Channel& file);
  void removeLeftover(const std::string& replacement);
  void checkWritable(const std::string& path);
  bool peek(Channel& file, char& byte);
  bool takeWholeLine(Channel& file, std::string& text);
  bool atEnd(Channel& file);
  void put(int channel, std::string_view bytes);
  Refused writeBuffer(Channel& file);
  Refused finishReplacement(Channel& file);
  Refused flushToDisk(Channel& file);
  Refused flushDirectoryOf(Channel& file);
  void release(int channel);
  void markFree(int channel);
  std::unique_ptr<Channel> newChannel(FileMode mode);

  FileSystem& fs_;
  LinkRule links_;
  FileLocks locks_;
  std::array<std::unique_ptr<Channel>, kChannels + 1> channels_;
  // The numbers of the open channels, so that a search for a file held open
  // looks at those only and not at all 255 channels.
  std::vector<int> open_;
  std::unique_ptr<Channel> spare_;
  // The name being opened, checked into storage that is kept from open to
  // open.
  std::string nameScratch_;
};

}  // namespace subforge
