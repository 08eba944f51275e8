// SPDX-License-Identifier: MIT
// The rule for symbolic links in a directory that others may write: a link
// is followed only when it belongs to the user running the program or to
// root, since only those could have made it on purpose for this program.
// Any other link is refused with 75 (Path/File access error) before
// anything is opened through it, whether it is the file's own name or a
// directory on the way of an own link's content. No open follows a link by
// itself (O_NOFOLLOW): each link met is looked at, its owner checked, and
// only its content opened.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "services/files/file_system.h"

namespace subforge {

class LinkRule {
 public:
  // How many links a name may pass through, as the kernel allows.
  static constexpr int kMostLinks = 40;

  explicit LinkRule(FileSystem& fs) : fs_(fs) {}

  // Opens `name` with `flags` (and `mode` for a new file) through the
  // user's own links only. The descriptor, or -errno. `throughLink`, when
  // given, is set to whether a link was met on the way.
  int open(const std::string& name, int flags, mode_t mode, bool* throughLink = nullptr);
  // Looks at the entry `path` itself, without following it: 0 with its
  // status, and for a link the path that its content names in `next`; or
  // -errno.
  int lookAt(const std::string& path, struct stat& status, std::string& next);

 private:
  int lookAtEntry(const std::string& path, struct stat& status, std::string& target);
  int throughOwnLinks(std::string& path);

  FileSystem& fs_;
};

}  // namespace subforge
