// SPDX-License-Identifier: MIT
// The rule for symbolic links in a directory that others may write: a link
// is followed only when it belongs to the user running the program or to
// root, since only those could have made it on purpose for this program.
// Any other link is refused with 75 (Path/File access error) before
// anything is opened through it, whether it is the file's own name or a
// directory on the way of an own link's content. No open follows a link by
// itself (O_NOFOLLOW): each link met is looked at, its owner checked, and
// only its content opened.
//
// Both ways through links, opening a name and finding the entry that it
// reaches, take the one walk (LinkRule::walk). Neither raises: what they
// meet is given back as a FileRefusal, numbered for the operation that the
// caller names, so that the caller can try another way (a missing file) or
// raise it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "services/base/file_descriptor.h"
#include "services/files/file_refusal.h"
#include "services/files/file_system.h"

namespace subforge {

class LinkRule {
 public:
  // How many links a name may pass through, as the kernel allows.
  static constexpr int kMostLinks = 40;

  explicit LinkRule(FileSystem& fs) : fs_(fs) {}

  struct Opened {
    // Made for every open of the distribution pass: a constructor of its
    // own sets the members below and nothing else (the compiler would
    // clear the room of the refusal too).
    Opened() noexcept {}
    // The descriptor, for the caller to own at once; -1 when refused.
    int fd = -1;
    bool throughLink = false;
    // The refusal, naming the name that was to be opened.
    Refused refusal;
  };
  // Opens `name` with `flags` (and `mode` for a new file) through the user's
  // own links only; a refusal is numbered as for `operation`. The open
  // never waits (O_NONBLOCK): what it opens may be a FIFO or a device.
  Opened open(const std::string& name, int flags, mode_t mode, FileOperation operation);

  struct Reached {
    std::string path;      // the entry reached: `name`, or what its links name
    struct stat status{};  // its status, when it is there
    bool missing = false;  // no entry bears `path`
    // The refusal, naming the entry where it was met.
    Refused refusal;
  };
  // The entry that `name` reaches through the user's own links, looked at
  // without being opened or followed further.
  Reached reach(const std::string& name, FileOperation operation);

 private:
  void openThroughLinks(const std::string& name, int flags, mode_t mode, FileOperation operation,
                        Opened& opened);
  template <typename Attempt>
  Refused walk(const std::string& name, std::string& path, struct stat& status,
               FileOperation operation, Attempt attempt);
  Refused lookAt(const std::string& path, struct stat& status, std::string& next,
                 FileOperation operation);
  Refused lookAtEntry(const std::string& path, struct stat& status, std::string& target,
                      FileOperation operation);
  Refused throughOwnLinks(std::string& path, FileOperation operation);

  FileSystem& fs_;
};

}  // namespace subforge
