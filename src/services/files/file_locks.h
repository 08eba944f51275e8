// SPDX-License-Identifier: MIT
// Locks on the files of a run, so that no two runs write one file at once.
//
// The directory lock (DirectoryLock) keeps two runs in one directory apart.
// A file of the directory may still be reached from another directory too:
// through a symbolic link (the SysOp's XE -> ../common/XE in two station
// directories, or A/XE -> ../B/XE where B/XE is B's own plain file) or under
// a second name (a hard link). Two runs writing such a file at once would
// glue and cut each other's records. A run cannot tell from its own name
// whether another directory reaches the file, so it locks every file that it
// writes for the whole run: flock(LOCK_EX | LOCK_NB) on a descriptor of its
// own, which it keeps until it ends. A run that finds the lock taken is
// refused with 70 "Permission denied", before it writes the file.
//
// Each name is looked at once per run: the run sequence locks the 60 state
// files before the header pass writes any of them, and TextFile locks any
// other name the first time it opens it for writing or appending. After
// that, an open of the name costs nothing more. What is not a regular file
// (a directory, a FIFO, a socket, a device) is refused with 75 when it is
// looked at, so that such a state file stops the run before the header pass
// has changed anything.
//
// The 60 state files are locked in three rounds (see TextFile::lockForRun):
// those that exist, then missing ones behind a link (which another
// directory reaches too), then missing ones of the plain name, which are
// created empty to be locked. A run refused in the first two rounds has
// changed nothing.
//
// What is not covered: a run refused in the third round, because another
// run has meanwhile created a file that this run's own name reaches,
// leaves the empty files it created in that round before the refusal; a
// file system that cannot flock (some network mounts: the file is then used
// without the lock, as DirectoryLock does for the directory); and a program
// that writes the files without taking the lock.
#pragma once

#include <sys/stat.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "services/base/file_descriptor.h"
#include "services/files/file_system.h"
#include "services/files/link_rule.h"

namespace subforge {

class FileLocks {
 public:
  FileLocks(FileSystem& fs, LinkRule& links) : fs_(fs), links_(links) {}

  // What a look does with a missing file: leaves the name to be looked at
  // again, creates it (empty) when a link leads to it, or creates it in any
  // case, so that it can be locked before another run creates it.
  enum class Missing { Leave, CreateBehindLink, Create };

  // Locks the file `fileName` (a checked, upper-cased name) for the rest of
  // the run, unless it was looked at already; raises 70 when another
  // process holds that lock, and 75 for what is not a regular file, or for
  // a link of another owner on the way. A missing file is dealt with as
  // `missing` says. Any other refusal is left to the open that follows.
  void lockForRun(const std::string& fileName, Missing missing = Missing::Create);
  // The same for a name that the caller has just opened (for `operation`)
  // and found a regular file: every refusal met is raised, since a file
  // that cannot be locked is not written.
  void lockOpened(const std::string& fileName, FileOperation operation);

  bool lookedAt(const std::string& fileName) const {
    if (fileName.size() == 2) return lookedAtTwoBytes_.test(twoByteIndex(fileName));
    return lookedAt_.contains(fileName);
  }

  // Gives up every lock, once the run has closed its files: a name opened
  // after it is locked anew.
  void releaseAll() noexcept;

 private:
  // A file locked, by its identity, so that a second name of it found
  // later in the run is known as held already.
  struct Held {
    FileDescriptor fd;
    dev_t device;
    ino_t inode;
  };

  LinkRule::Opened openToLook(const std::string& fileName, Missing missing,
                              FileOperation operation);
  void lock(const std::string& fileName, FileDescriptor fd, const struct stat& status);

  FileSystem& fs_;
  LinkRule& links_;
  // Asked at every open of the distribution pass, with a name of two
  // letters as a rule: a hash of a few operations per byte (FNV-1a).
  struct NameHash {
    std::size_t operator()(std::string_view name) const noexcept {
      std::uint64_t hash = 14695981039346656037u;
      for (const char byte : name)
        hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211u;
      return static_cast<std::size_t>(hash);
    }
  };
  std::unordered_set<std::string, NameHash> lookedAt_;
  // Names of two bytes, as every state file has, in a table of one bit per
  // name: the distribution pass asks for one with every record.
  static std::size_t twoByteIndex(std::string_view name) noexcept {
    return static_cast<unsigned char>(name[0]) << 8 | static_cast<unsigned char>(name[1]);
  }
  std::bitset<1 << 16> lookedAtTwoBytes_;
  // Adds the name to those looked at; false when it was there already.
  bool markLookedAt(const std::string& fileName);
  void unmarkLookedAt(const std::string& fileName) noexcept;
  std::vector<Held> held_;
};

}  // namespace subforge
