// SPDX-License-Identifier: MIT
// Locks on the files that a run may share with a run in another directory.
//
// The directory lock (DirectoryLock) keeps two runs in one directory apart.
// A file of the directory may still be reached from another directory too:
// through a symbolic link (the SysOp's XE -> ../common/XE in two station
// directories) or under a second name (a hard link, st_nlink > 1). Two runs
// writing such a file at once would glue and cut each other's records, so a
// run locks every such file for the whole run: flock(LOCK_EX | LOCK_NB) on a
// descriptor of its own, which it keeps until it ends. A run that finds the
// lock taken is refused with 70 "Permission denied".
//
// Each name is looked at once per run: the run sequence looks at the 60
// state files before the header pass writes anything, and TextFile looks at
// any other name the first time it opens it for writing or appending. A
// plain file (no link, one name) is not locked and costs nothing more after
// that first look. A file that is not a regular one is never locked; the
// open that follows refuses it.
//
// What is not covered: a file that becomes linked only after the run has
// looked at its name, and a file system that cannot flock (some network
// mounts: the file is then used without the lock, as DirectoryLock does for
// the directory).
#pragma once

#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "services/base/file_descriptor.h"
#include "services/files/file_system.h"
#include "services/files/link_rule.h"

namespace subforge {

class FileLocks {
 public:
  FileLocks(FileSystem& fs, LinkRule& links) : fs_(fs), links_(links) {}

  // Looks at the file `fileName` (a checked, upper-cased name) unless it
  // was looked at already: when it is reached through a link or has more
  // than one name, locks it for the rest of the run; raises 70 when
  // another process holds that lock. A missing file is passed over. Behind
  // a link, a missing file is created empty, so that it can be locked
  // before another run creates it, when `createBehindLink` is true; when it
  // is false, the name is left to be looked at again.
  void lockIfShared(const std::string& fileName, bool createBehindLink = true);
  // The same for a file that the caller has just opened under that name
  // and whose status it has: a plain file is only noted as looked at.
  void lockIfShared(const std::string& fileName, const struct stat& status, bool throughLink);

  bool lookedAt(const std::string& fileName) const { return lookedAt_.contains(fileName); }

 private:
  // A file locked, by its identity, so that a second name of it found
  // later in the run is known as held already.
  struct Held {
    FileDescriptor fd;
    dev_t device;
    ino_t inode;
  };

  LinkRule::Opened openToLook(const std::string& fileName, bool createBehindLink);
  void lock(const std::string& fileName, FileDescriptor fd, const struct stat& status);

  FileSystem& fs_;
  LinkRule& links_;
  std::set<std::string, std::less<>> lookedAt_;
  std::vector<Held> held_;
};

}  // namespace subforge
