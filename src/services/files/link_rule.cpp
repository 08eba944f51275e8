// SPDX-License-Identifier: MIT
#include "services/files/link_rule.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "services/base/file_descriptor.h"
#include "services/failures/failure_cause.h"
#include "services/failures/failure_numbers.h"
#include "services/failures/failure_transfer.h"

namespace subforge {
namespace {

// A link may be followed when it belongs to the user running the program or
// to root: only those could have made it on purpose for this program.
bool ownLink(const struct stat& link) {
  return link.st_uid == ::geteuid() || link.st_uid == 0;
}

// The path that the content `target` of the link at `link` names: a
// relative content is relative to the directory that holds the link.
std::string linkTarget(const std::string& link, const std::string& target) {
  const std::size_t slash = link.rfind('/');
  if (target.starts_with('/') || slash == std::string::npos) return target;
  return link.substr(0, slash + 1) + target;
}

}  // namespace

// Opens `name` with `flags`, following a symbolic link only when it is the
// user's own or root's (see ownLink), so that a link planted by another
// account in a shared directory can neither make the program write through
// it nor create a file where it points. Returns the descriptor or -errno;
// raises 75 for a link of another owner, before anything is opened through
// it. The open never waits: it does not follow links (O_NOFOLLOW) and does
// not block on a FIFO or a device (O_NONBLOCK; see settle()).
//
// A link is met as ELOOP. It is then opened itself (O_PATH | O_NOFOLLOW),
// its owner is read from that descriptor and its content through it, and
// only that content is opened, again in the same way. The content followed
// is thus always that of the link whose owner was checked, even when the
// name is replaced in between; a name that is no longer a link by then is
// opened afresh. The directories on the way of that content are checked by
// the same rule (throughOwnLinks), which says what race remains there.
int LinkRule::open(const std::string& name, int flags, mode_t mode, bool* throughLink) {
  std::string path = name;
  if (throughLink != nullptr) *throughLink = false;
  for (int links = 0; links <= kMostLinks; ++links) {
    const int fd = fs_.open(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd != -ELOOP) return fd;
    if (throughLink != nullptr) *throughLink = true;
    struct stat status;
    std::string next;
    if (int result = lookAt(path, status, next); result < 0) return result;
    if (S_ISLNK(status.st_mode)) path = std::move(next);
  }
  return -ELOOP;
}

// Looks at the entry `path` itself, without following it, through a
// descriptor of the entry (O_PATH | O_NOFOLLOW): 0 with its status, and for
// a link the path that its content names in `next`, with every directory on
// its way checked (see throughOwnLinks); -errno when the entry cannot be
// looked at. A link of another owner raises 75.
int LinkRule::lookAt(const std::string& path, struct stat& status, std::string& next) {
  std::string target;
  int result = lookAtEntry(path, status, target);
  if (result == 0 && S_ISLNK(status.st_mode)) {
    next = linkTarget(path, target);
    result = throughOwnLinks(next);
  }
  return result;
}

// The entry `path` itself, seen through a descriptor of its own: its status,
// and for a link of the user's own or root's its content in `target`.
int LinkRule::lookAtEntry(const std::string& path, struct stat& status, std::string& target) {
  // The descriptor holds no data: a failing close loses nothing.
  const FileDescriptor entry(fs_.open(path, O_PATH | O_NOFOLLOW, 0), fs_);
  if (!entry.valid()) return entry.get();
  int result = fs_.fstat(entry.get(), status);
  if (result == 0 && S_ISLNK(status.st_mode)) {
    if (!ownLink(status))
      FailureTransfer::raise(failure::kPathFileAccessError,
                             FailureCause::refusal(path, "a symbolic link owned by another user"));
    result = fs_.readlinkat(entry.get(), "", target);
  }
  return result;
}

// Rewrites `path`, the content of a link, so that no directory on its way
// is a link: each one met is checked by the same owner rule as the name
// itself and replaced by its content, read through the descriptor whose
// owner was checked. A link of another account is thus never followed,
// whether it is the file's name or a directory that another account placed
// where the content of the user's own link passes (a missing "sub" of
// "sub/AL.DAT", say). The last part of the path is left to the caller, who
// opens it without following it. 0, or -errno (-ELOOP past kMostLinks).
//
// A directory found here is resolved once more by the open that follows.
// That open follows no link on the way where the kernel can tell it to (see
// FileSystem::open), so a directory replaced by a link in between is
// refused; without that call (an older kernel, an emulator), an account
// that may write the directory holding it could still win that race.
int LinkRule::throughOwnLinks(std::string& path) {
  std::string resolved;
  std::vector<std::string> ahead;  // the parts still to look at, the next one last
  const auto pushParts = [&ahead](std::string_view text) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
      const std::size_t slash = text.find('/', start);
      parts.emplace_back(text.substr(start, slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    ahead.insert(ahead.end(), parts.rbegin(), parts.rend());
  };
  if (path.starts_with('/')) resolved.assign(1, '/');
  pushParts(path);
  int links = 0;
  while (ahead.size() > 1) {
    std::string part = std::move(ahead.back());
    ahead.pop_back();
    if (part.empty() || part == ".") continue;
    std::string entry = resolved + part;
    struct stat status;
    std::string target;
    if (part != "..") {
      const int result = lookAtEntry(entry, status, target);
      if (result == -ENOENT) {
        // A directory that is not there: the open that follows reports it
        // as a missing path, and a replacement does not take it for a
        // missing file.
        path = std::move(entry);
        for (; !ahead.empty(); ahead.pop_back()) path.append(1, '/').append(ahead.back());
        return 0;
      }
      if (result < 0) return result;
    }
    if (part == ".." || !S_ISLNK(status.st_mode)) {
      resolved = std::move(entry) + '/';
      continue;
    }
    if (++links > kMostLinks) return -ELOOP;
    if (target.starts_with('/')) resolved.assign(1, '/');
    pushParts(target);
  }
  path = resolved + ahead.back();
  return 0;
}

}  // namespace subforge
