// SPDX-License-Identifier: MIT
#include "services/files/link_rule.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "services/failures/failure_numbers.h"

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

// The one walk through links, from `name`. At each entry `attempt(path)`,
// when given, is made first, and ends the walk when it returns true (an
// open that did not meet a link there). The entry is then looked at,
// without following it: a link of the user's own or root's is replaced by
// the path that its content names and the walk goes on there; a link of
// another owner is refused with 75 before anything is opened through it.
// An entry that is no link ends a walk without an attempt, with its status
// and path in `path`; with an attempt, it is made afresh there (the link
// that the attempt met has been replaced in between). More links than
// kMostLinks are refused (ELOOP). A refusal names the entry where it was
// met.
template <typename Attempt>
Refused LinkRule::walk(const std::string& name, std::string& path, struct stat& status,
                       FileOperation operation, Attempt attempt) {
  const std::string* at = &name;
  for (int links = 0; links <= kMostLinks; ++links) {
    if constexpr (!std::is_same_v<Attempt, std::nullptr_t>) {
      if (attempt(*at)) return std::nullopt;
    }
    std::string next;
    if (Refused refused = lookAt(*at, status, next, operation)) return refused;
    if (S_ISLNK(status.st_mode)) {
      path = std::move(next);
      at = &path;
    } else if constexpr (std::is_same_v<Attempt, std::nullptr_t>) {
      if (at != &path) path = name;
      return std::nullopt;
    }
  }
  return FileRefusal::ofError(operation, ELOOP, *at);
}

// Opens through the one walk. A link is met as ELOOP, since no open follows
// one (O_NOFOLLOW). It is then opened itself (O_PATH | O_NOFOLLOW), its
// owner is read from that descriptor and its content through it, and only
// that content is opened, again in the same way. The content followed is
// thus always that of the link whose owner was checked, even when the name
// is replaced in between; a name that is no longer a link by then is opened
// afresh. The directories on the way of that content are checked by the
// same rule (throughOwnLinks), which says what race remains there.
LinkRule::Opened LinkRule::open(const std::string& name, int flags, mode_t mode,
                                FileOperation operation) {
  Opened opened;
  const int fd = fs_.open(name, flags | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd >= 0)
    opened.fd = fd;
  else if (fd != -ELOOP)
    opened.refusal = FileRefusal::ofError(operation, -fd, name);
  else
    openThroughLinks(name, flags, mode, operation, opened);
  return opened;
}

// The open of `name` has met a link: the walk goes on from it.
void LinkRule::openThroughLinks(const std::string& name, int flags, mode_t mode,
                                FileOperation operation, Opened& opened) {
  opened.throughLink = true;
  int error = ELOOP;
  bool first = true;
  std::string path;
  struct stat status;
  Refused refused = walk(name, path, status, operation, [&](const std::string& at) {
    // The name itself was tried already, and met a link.
    if (std::exchange(first, false)) return false;
    const int fd = fs_.open(at, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd >= 0) opened.fd = fd;
    error = fd < 0 ? -fd : 0;
    return error != ELOOP;
  });
  // The program's own refusal names the link where it was met; the
  // system's names the name.
  if (refused)
    opened.refusal = refused->error() == 0
                         ? std::move(refused)
                         : FileRefusal::ofError(operation, refused->error(), name);
  else if (error != 0)
    opened.refusal = FileRefusal::ofError(operation, error, name);
}

LinkRule::Reached LinkRule::reach(const std::string& name, FileOperation operation) {
  Reached reached;
  Refused refused = walk(name, reached.path, reached.status, operation, nullptr);
  if (!refused) return reached;
  if (refused->error() == ENOENT) {
    reached.missing = true;
    if (reached.path.empty()) reached.path = name;
  } else if (refused->error() == ELOOP) {
    reached.refusal = FileRefusal::ofError(operation, ELOOP, name);
  } else {
    reached.refusal = std::move(refused);
  }
  return reached;
}

// Looks at the entry `path` itself, without following it, through a
// descriptor of the entry (O_PATH | O_NOFOLLOW): its status, and for a link
// the path that its content names in `next`, with every directory on its
// way checked (see throughOwnLinks).
Refused LinkRule::lookAt(const std::string& path, struct stat& status, std::string& next,
                         FileOperation operation) {
  std::string target;
  if (Refused refused = lookAtEntry(path, status, target, operation)) return refused;
  if (!S_ISLNK(status.st_mode)) return std::nullopt;
  next = linkTarget(path, target);
  return throughOwnLinks(next, operation);
}

// The entry `path` itself, seen through a descriptor of its own: its status,
// and for a link of the user's own or root's its content in `target`.
Refused LinkRule::lookAtEntry(const std::string& path, struct stat& status, std::string& target,
                              FileOperation operation) {
  // The descriptor holds no data: a failing close loses nothing.
  const FileDescriptor entry(fs_.open(path, O_PATH | O_NOFOLLOW, 0), fs_);
  if (!entry.valid()) return FileRefusal::ofError(operation, -entry.get(), path);
  int result = fs_.fstat(entry.get(), status);
  if (result == 0 && S_ISLNK(status.st_mode)) {
    if (!ownLink(status))
      return FileRefusal::of(failure::kPathFileAccessError, path,
                             "a symbolic link owned by another user");
    result = fs_.readlinkat(entry.get(), "", target);
  }
  if (result < 0) return FileRefusal::ofError(operation, -result, path);
  return std::nullopt;
}

// Rewrites `path`, the content of a link, so that no directory on its way
// is a link: each one met is checked by the same owner rule as the name
// itself and replaced by its content, read through the descriptor whose
// owner was checked. A link of another account is thus never followed,
// whether it is the file's name or a directory that another account placed
// where the content of the user's own link passes (a missing "sub" of
// "sub/AL.DAT", say). The last part of the path is left to the caller, who
// opens it without following it. More than kMostLinks links are refused
// (ELOOP).
//
// A directory found here is resolved once more by the open that follows.
// That open follows no link on the way where the kernel can tell it to (see
// FileSystem::open), so a directory replaced by a link in between is
// refused; without that call (an older kernel, an emulator), an account
// that may write the directory holding it could still win that race.
Refused LinkRule::throughOwnLinks(std::string& path, FileOperation operation) {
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
      Refused refused = lookAtEntry(entry, status, target, operation);
      if (refused && refused->error() == ENOENT) {
        // A directory that is not there: the open that follows reports it
        // as a missing path, and a replacement does not take it for a
        // missing file.
        path = std::move(entry);
        for (; !ahead.empty(); ahead.pop_back()) path.append(1, '/').append(ahead.back());
        return std::nullopt;
      }
      if (refused) return refused;
    }
    if (part == ".." || !S_ISLNK(status.st_mode)) {
      resolved = std::move(entry) + '/';
      continue;
    }
    if (++links > kMostLinks) return FileRefusal::ofError(operation, ELOOP, path);
    if (target.starts_with('/')) resolved.assign(1, '/');
    pushParts(target);
  }
  path = resolved + ahead.back();
  return std::nullopt;
}

}  // namespace subforge
