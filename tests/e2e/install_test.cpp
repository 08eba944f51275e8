// SPDX-License-Identifier: MIT
// The shipped form of the program: one version everywhere, a manual page
// that renders cleanly, and install rules that put the program, the
// compressed manual page, README and the example list under a prefix, and
// nothing else (Debian's own files go into the CPack package only, see
// package_test.cpp).
//
// Everything is written into scratch directories under the system's
// temporary directory. In the build directory an install leaves CMake's
// install_manifest.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "e2e/shell_commands.h"
#include "support/run_files.h"

namespace {

namespace fs = std::filesystem;
using subforge::testing::CommandResult;
using subforge::testing::gunzipped;
using subforge::testing::haveProgram;
using subforge::testing::quoted;
using subforge::testing::readFile;
using subforge::testing::run;

const fs::path kSourceDir = SUBFORGE_SOURCE_DIR;
const fs::path kBuildDir = SUBFORGE_BUILD_DIR;
const fs::path kManPage = kSourceDir / "man" / "subforge.1";
const std::string kVersion = SUBFORGE_PROJECT_VERSION;

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// Whether a Debian package version, "[epoch:]upstream[-revision]", is of the
// project's version: its upstream part is the version, or the version with
// a suffix after "+" (a repacked tarball, "+dfsg") or "~" (a snapshot before
// it); the epoch and the Debian revision are the distribution's.
bool isDebianVersionOf(std::string debian, const std::string& version) {
  const std::size_t colon = debian.find(':');
  if (colon != std::string::npos && debian.find_first_not_of("0123456789") == colon && colon > 0) {
    debian.erase(0, colon + 1);
  }
  const std::size_t dash = debian.rfind('-');
  if (dash != std::string::npos) debian.erase(dash);
  if (debian.rfind(version, 0) != 0) return false;
  return debian.size() == version.size() || debian[version.size()] == '+' ||
         debian[version.size()] == '~';
}

TEST(ProjectVersion, DebianVersionsOfTheSameUpstreamVersionAreAccepted) {
  struct Case {
    const char* debian;
    bool accepted;
  };
  const Case cases[] = {
      {"3.0.0-1", true},
      {"3.0.0-0local1", true},
      {"3.0.0+dfsg-1", true},
      {"3.0.0+dfsg1-2~bpo12+1", true},
      {"3.0.0~git20261226.0e5cfa9-1", true},
      {"1:3.0.0-1", true},
      {"3.0.0", true},
      {"3.0.0-1-1", false},  // upstream 3.0.0-1
      {"3.0.1-1", false},
      {"3.0.00-1", false},
      {"13.0.0-1", false},
      {"2:3.0.1+dfsg-1", false},
      {"x:3.0.0-1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDebianVersionOf(c.debian, "3.0.0"), c.accepted) << c.debian;
  }
}

// The version in the parentheses of debian/changelog's newest entry, or ""
// where the sources have no debian/ (the release tarball).
std::string debianChangelogVersion() {
  const fs::path changelog = kSourceDir / "debian" / "changelog";
  if (!fs::exists(changelog)) return "";
  const std::string head = firstLine(readFile(changelog));
  const std::size_t open = head.find('(');
  const std::size_t close = head.find(')');
  if (head.rfind("subforge (", 0) != 0 || close == std::string::npos) return head;
  return head.substr(open + 1, close - open - 1);
}

// The version is set once, in project() of CMakeLists.txt; every other place
// that names it must name the same: a distribution's debian/changelog, when
// the sources have one, any Debian revision of it.
TEST(ProjectVersion, IsTheOneEveryShippedFileAndTheProgramName) {
  const std::string launcher = SUBFORGE_TARGET_LAUNCHER;
  const CommandResult version = run((launcher.empty() ? "" : quoted(launcher) + " ") +
                                    quoted(std::string(SUBFORGE_BINARY)) + " --version");
  ASSERT_EQ(version.status, 0) << version.output;
  struct Place {
    const char* what;
    std::string line;      // the line that names the version
    std::string expected;  // what it starts with, or holds for the manual page
  };
  const Place places[] = {
      {"subforge --version", version.output, "subforge " + kVersion + "\n"},
      {"NEWS", firstLine(readFile(kSourceDir / "NEWS")), "subforge " + kVersion + " "},
      {"man/subforge.1", firstLine(readFile(kManPage)), "\"subforge " + kVersion + "\""},
  };
  for (const Place& place : places) {
    const bool found = place.what == std::string("man/subforge.1")
                           ? place.line.find(place.expected) != std::string::npos
                           : place.line.rfind(place.expected, 0) == 0;
    EXPECT_TRUE(found) << place.what << ": '" << place.line << "' does not name " << kVersion;
  }
  const std::string debian = debianChangelogVersion();
  if (!debian.empty()) {
    EXPECT_TRUE(isDebianVersionOf(debian, kVersion))
        << "debian/changelog: '" << debian << "' is not of " << kVersion;
  }
}

struct Renderer {
  const char* program;
  std::string command;  // %s is the manual page
};

TEST(ManualPage, RendersWithoutWarnings) {
  const Renderer renderers[] = {
      {"groff", "groff -man -ww -z %s"},
      {"man", subforge::testing::manCommand("--warnings -l %s >/dev/null")},
  };
  int ran = 0;
  for (const Renderer& renderer : renderers) {
    if (!haveProgram(renderer.program)) continue;
    std::string command = renderer.command;
    command.replace(command.find("%s"), 2, quoted(kManPage));
    const CommandResult result = run(command);
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    EXPECT_EQ(result.output, "") << command;
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "neither groff nor man is installed";
}

class Installed : public ::testing::Test {
 protected:
  subforge::testing::ScratchDir scratch_{"install"};
};

TEST_F(Installed, OnlyTheProgramManualPageReadmeAndExamplesLandUnderThePrefix) {
  const std::string cmake = subforge::testing::cacheValue(kBuildDir, "CMAKE_COMMAND");
  ASSERT_FALSE(cmake.empty());
  const fs::path prefix = scratch_ / "prefix";
  const CommandResult install =
      run(quoted(cmake) + " --install " + quoted(kBuildDir) + " --prefix " + quoted(prefix));
  ASSERT_EQ(install.status, 0) << install.output;

  const fs::path program = prefix / "bin" / "subforge";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);

  struct Copy {
    fs::path installed;
    fs::path source;
    bool compressed;
  };
  const Copy copies[] = {
      {"share/man/man1/subforge.1.gz", kManPage, true},
      {"share/doc/subforge/README.md", kSourceDir / "README.md", false},
      {"share/doc/subforge/examples/STATES.TXT", kSourceDir / "examples" / "STATES.TXT", false},
  };
  std::set<fs::path> expected = {"bin/subforge"};
  for (const Copy& copy : copies) {
    expected.insert(copy.installed);
    const fs::path installed = prefix / copy.installed;
    ASSERT_TRUE(fs::is_regular_file(installed)) << copy.installed;
    EXPECT_EQ(copy.compressed ? gunzipped(installed) : readFile(installed), readFile(copy.source))
        << copy.installed;
  }
  // Nothing else: no copyright file, changelog or lintian override, which a
  // distribution's tools make for its own package.
  std::set<fs::path> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix)) {
    if (!entry.is_directory()) found.insert(fs::relative(entry.path(), prefix));
  }
  EXPECT_EQ(found, expected);
  // Directories are rwxr-xr-x whatever the umask of the install.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix)) {
    if (!entry.is_directory()) continue;
    EXPECT_EQ(fs::status(entry.path()).permissions(), fs::perms(0755)) << entry.path();
  }

  // The manual page that man finds under the prefix is the page of the
  // sources; man's spacing differs between its versions, its words do not.
  if (haveProgram("man")) {
    const CommandResult page = run(subforge::testing::manCommand(
        "-l " + quoted(prefix / "share/man/man1/subforge.1.gz") + " | head -n 5"));
    EXPECT_EQ(page.status, 0) << page.output;
    EXPECT_NE(
        subforge::testing::joinedWords(page.output).find("subforge - build the forward sub-files"),
        std::string::npos)
        << page.output;
  }
}

}  // namespace
