// SPDX-License-Identifier: MIT
// One run per directory. A run takes an exclusive lock on the current
// directory itself (flock on a descriptor of "."), before it touches any
// file, and keeps it until the process ends: no lock file is made, and the
// system drops the lock when the process dies, by whatever signal.
//
// A second run in the same directory finds the lock taken and stops at once
// with 70 "Permission denied", before it has changed any file.
//
// Where the directory cannot be locked at all (it may not be read, or its
// file system refuses flock on a directory, as some network mounts do), the
// run goes on without the lock: it is then not kept apart from another run
// in that directory, as no run was before.
#pragma once

#include "services/base/file_descriptor.h"
#include "services/files/file_system.h"

namespace subforge {

class DirectoryLock {
 public:
  // The lock is given back when the object goes (its descriptor closes).
  explicit DirectoryLock(FileSystem& fs) : fs_(fs) {}

  // Takes the lock on the current directory, without waiting; raises 70
  // when another process holds it.
  void take();
  // Whether this object holds the lock.
  bool held() const { return fd_.valid(); }

 private:
  FileSystem& fs_;
  FileDescriptor fd_;
};

}  // namespace subforge
