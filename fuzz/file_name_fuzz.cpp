// SPDX-License-Identifier: MIT
// Opens arbitrary names for writing, reading and appending inside a scratch
// directory. Every path handed to the file system must name an entry of the
// current directory itself (a guard stops the run before anything else is
// touched), nothing may appear beside it, and a name either fails with the
// failure that expectedFailure gives for it (52 for an empty name, 64 for a
// separator, a wildcard, a control byte or a name that is too long) or
// creates exactly the upper-cased file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "services/failures/failure_transfer.h"
#include "services/files/file_system.h"
#include "services/files/text_file.h"

namespace {

using subforge::FileMode;
using subforge::TextFile;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Scratch {
  std::filesystem::path outer;  // holds nothing but `inner`
  std::filesystem::path inner;  // the current directory
};

void removeScratch();

const Scratch& scratch() {
  static const Scratch directories = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "file-name-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    Scratch made{pattern, std::filesystem::path(pattern) / "inner"};
    std::filesystem::create_directory(made.inner);
    check(chdir(made.inner.c_str()) == 0);
    return made;
  }();
  static const bool removedAtExit = std::atexit(removeScratch) == 0;
  check(removedAtExit);
  return directories;
}

void removeScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch().outer, ignored);
}

// Passes calls on to the real file system, but refuses to open any path that
// is not a plain entry of the current directory.
class GuardedFileSystem : public subforge::PosixFileSystem {
 public:
  int open(const std::string& path, int flags, mode_t mode) override {
    check(!path.empty() && path != "." && path != "..");
    check(path.find('/') == std::string::npos);
    return PosixFileSystem::open(path, flags, mode);
  }
};

// The failure that opening `name` must raise, or 0.
int expectedFailure(std::string_view name) {
  if (name.empty()) return 52;
  if (name == "." || name == "..") return 64;
  for (unsigned char c : name) {
    if (c < 0x20 ||
        std::string_view("\"+,;<=>[]|*?/\\:").find(static_cast<char>(c)) != std::string_view::npos)
      return 64;
  }
  return name.size() > 255 ? 64 : 0;  // longer than a file name may be here
}

int failureOf(TextFile& files, std::string_view name, FileMode mode) {
  try {
    files.open(name, 1, mode);
    files.writeLine(1, "x");
    files.close(1);
  } catch (const subforge::RunEnd& end) {
    if (end.how != subforge::Ending::Fatal) throw;
    return end.number;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const Scratch& directories = scratch();
  GuardedFileSystem guarded;
  TextFile files(guarded);

  const int expected = expectedFailure(name);
  check(failureOf(files, name, FileMode::Writing) == expected);
  check(failureOf(files, name, FileMode::Appending) == expected);
  // Reading cannot write a line; it is refused with 54 once the open works.
  const int reading = failureOf(files, name, FileMode::Reading);
  check(reading == (expected == 0 ? 54 : expected));
  files.closeAll();

  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directories.inner)) {
    ++entries;
    check(expected == 0 && entry.path().filename() == upper);
    check(entry.is_regular_file());
    std::filesystem::remove(entry.path());
  }
  check(entries == (expected == 0 ? 1 : 0));
  for (const auto& entry : std::filesystem::directory_iterator(directories.outer))
    check(entry.path() == directories.inner);
  return 0;
}
