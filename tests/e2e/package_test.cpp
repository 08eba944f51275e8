// SPDX-License-Identifier: MIT
// The Debian package that CPack builds from the build tree: its metadata is
// debian/control's but for its release, which is its own, so that it never
// passes for a distribution's package; it holds Debian's own files beside
// what the install rules install, its files have the modes and the time
// stamp that make it the same on every rebuild, it passes lintian, and its
// program runs on the example station list it ships. None of it needs
// debian/: the release tarball has none, and then the metadata is
// compared with what a distribution's package of it would carry.
//
// cpack first brings the build up to date (its preinstall step), as for any
// package build: after a full build that costs a second or two, after
// building this test alone it builds everything else. The tests carry the
// CTest label "package": a distribution's package build leaves them out.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/shell_commands.h"
#include "support/run_files.h"

namespace {

namespace fs = std::filesystem;
using subforge::testing::CommandResult;
using subforge::testing::controlField;
using subforge::testing::gunzipped;
using subforge::testing::haveProgram;
using subforge::testing::quoted;
using subforge::testing::readFile;
using subforge::testing::run;

const fs::path kSourceDir = SUBFORGE_SOURCE_DIR;
const fs::path kBuildDir = SUBFORGE_BUILD_DIR;
const std::string kVersion = SUBFORGE_PROJECT_VERSION;

std::string cacheValue(const std::string& key) {
  return subforge::testing::cacheValue(kBuildDir, key);
}

// The version in the parentheses of debian/changelog's newest entry, or ""
// where the sources have no debian/.
std::string debianChangelogVersion() {
  const fs::path changelog = kSourceDir / "debian" / "changelog";
  if (!fs::exists(changelog)) return "";
  const std::string text = readFile(changelog);
  const std::size_t open = text.find('(');
  const std::size_t close = text.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return text;
  return text.substr(open + 1, close - open - 1);
}

class DebianPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"dpkg-deb", "dpkg", "dpkg-shlibdeps"}) {
      if (!haveProgram(tool)) GTEST_SKIP() << tool << " is not installed (dpkg-dev)";
    }
  }

  // Builds the package into the scratch directory and returns its path.
  fs::path buildPackage() {
    const std::string cpack = cacheValue("CMAKE_CPACK_COMMAND");
    EXPECT_FALSE(cpack.empty());
    const fs::path out = scratch_ / "package";
    const CommandResult result =
        run("cd " + quoted(scratch_.path()) + " && " + quoted(cpack) + " -G DEB --config " +
            quoted(kBuildDir / "CPackConfig.cmake") + " -B " + quoted(out));
    EXPECT_EQ(result.status, 0) << result.output;
    std::vector<fs::path> debs;
    if (fs::is_directory(out)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
        if (entry.path().extension() == ".deb") debs.push_back(entry.path());
      }
    }
    EXPECT_EQ(debs.size(), 1u) << result.output;
    return debs.empty() ? fs::path() : debs.front();
  }

  subforge::testing::ScratchDir scratch_{"package"};
};

TEST_F(DebianPackage, CarriesTheMetadataOfDebianControlAndAReleaseOfItsOwn) {
  const fs::path deb = buildPackage();
  ASSERT_FALSE(deb.empty());
  const std::string release = cacheValue("SUBFORGE_PACKAGE_RELEASE");
  ASSERT_FALSE(release.empty());
  const std::string version = kVersion + "-" + release;
  // Never the version of a distribution's package of the same sources.
  EXPECT_NE(version, debianChangelogVersion());
  // A native package is for this machine, a cross-built one for the target.
  std::string architecture = SUBFORGE_PACKAGE_ARCHITECTURE;
  if (architecture.empty()) {
    const CommandResult arch = run("dpkg --print-architecture");
    ASSERT_EQ(arch.status, 0);
    architecture = arch.output.substr(0, arch.output.find('\n'));
  }
  EXPECT_EQ(deb.filename().string(), "subforge_" + version + "_" + architecture + ".deb");

  const CommandResult info = run("dpkg-deb -I " + quoted(deb) + " control");
  ASSERT_EQ(info.status, 0) << info.output;
  // The fields of debian/control where the sources have it; without it,
  // what it says today.
  std::map<std::string, std::string> expected = {
      {"Package", "subforge"},
      {"Version", version},
      {"Architecture", architecture},
      {"Section", "hamradio"},
      {"Maintainer", "SUBFORGE developers <developers@subforge.org>"},
      {"Homepage", ""},
      {"Description", "forward sub-file creator for packet-radio bulletin board stations"},
  };
  const fs::path controlFile = kSourceDir / "debian" / "control";
  if (fs::exists(controlFile)) {
    const std::string control = readFile(controlFile);
    for (const char* field : {"Section", "Maintainer", "Homepage", "Description"}) {
      expected[field] = controlField(control, field);
    }
  }
  for (const auto& [field, value] : expected) {
    EXPECT_EQ(controlField(info.output, field), value) << field;
  }
  // The C and C++ run-time libraries: found by dpkg-shlibdeps from the
  // binary, or named by hand in a cross build.
  const std::string depends = controlField(info.output, "Depends");
  EXPECT_NE(depends.find("libc6"), std::string::npos) << info.output;
  EXPECT_NE(depends.find("libstdc++"), std::string::npos) << info.output;
}

TEST_F(DebianPackage, HoldsDebianFilesWithFixedModesAndTimes) {
  const fs::path deb = buildPackage();
  ASSERT_FALSE(deb.empty());
  const fs::path root = scratch_ / "root";
  const CommandResult unpack = run("dpkg -x " + quoted(deb) + " " + quoted(root));
  ASSERT_EQ(unpack.status, 0) << unpack.output;
  const fs::path docs = root / "usr/share/doc/subforge";
  struct Copy {
    fs::path packaged;
    fs::path source;
    bool compressed;
  };
  const Copy copies[] = {
      {"usr/share/man/man1/subforge.1.gz", kSourceDir / "man/subforge.1", true},
      {"usr/share/doc/subforge/README.md.gz", kSourceDir / "README.md", true},
      {"usr/share/doc/subforge/examples/STATES.TXT", kSourceDir / "examples/STATES.TXT", false},
      {"usr/share/doc/subforge/copyright", kSourceDir / "LICENSE", false},
      {"usr/share/doc/subforge/changelog.gz", kSourceDir / "NEWS", true},
  };
  for (const Copy& copy : copies) {
    const fs::path packaged = root / copy.packaged;
    ASSERT_TRUE(fs::is_regular_file(packaged)) << copy.packaged;
    EXPECT_EQ(copy.compressed ? gunzipped(packaged) : readFile(packaged), readFile(copy.source))
        << copy.packaged;
  }
  EXPECT_FALSE(fs::exists(docs / "README.md"));
  EXPECT_FALSE(fs::exists(root / "usr/share/lintian"));
  // The Debian changelog is the package's own, of its own version, dated
  // with its time stamp.
  const std::string epochSeconds = cacheValue("SUBFORGE_SOURCE_DATE_EPOCH");
  ASSERT_FALSE(epochSeconds.empty());
  const std::string changelog = gunzipped(docs / "changelog.Debian.gz");
  const std::string version = kVersion + "-" + cacheValue("SUBFORGE_PACKAGE_RELEASE");
  EXPECT_EQ(changelog.rfind("subforge (" + version + ") ", 0), 0u) << changelog;
  const CommandResult dated = run("date -u -R -d @" + epochSeconds);
  ASSERT_EQ(dated.status, 0) << dated.output;
  EXPECT_NE(changelog.find(">  " + dated.output.substr(0, dated.output.find('\n')) + "\n"),
            std::string::npos)
      << changelog;

  // Every entry of both archives: owner root, directories and the program
  // rwxr-xr-x, other files rw-r--r--, the time stamp of the build.
  const CommandResult epoch = run("date -u -d @" + epochSeconds + " +%Y-%m-%d\\ %H:%M");
  ASSERT_EQ(epoch.status, 0) << epoch.output;
  const std::string time = epoch.output.substr(0, epoch.output.find('\n'));
  for (const char* part : {"--fsys-tarfile", "--ctrl-tarfile"}) {
    const CommandResult listing = run("dpkg-deb " + std::string(part) + " " + quoted(deb) +
                                      " | TZ=UTC tar -tvf - --full-time");
    ASSERT_EQ(listing.status, 0) << listing.output;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
      const std::vector<std::string> fields = subforge::testing::words(line);
      ASSERT_GE(fields.size(), 6u) << line;
      const std::string& mode = fields[0];
      const bool executable = mode[0] == 'd' || fields[5] == "./usr/bin/subforge";
      EXPECT_EQ(mode.substr(1), executable ? "rwxr-xr-x" : "rw-r--r--") << line;
      EXPECT_EQ(fields[1], "root/root") << line;
      EXPECT_EQ(fields[3] + " " + fields[4].substr(0, 5), time) << line;
    }
  }
  // The members of the ar archive too (binutils' ar shows them, local time).
  if (haveProgram("ar")) {
    const CommandResult members = run("TZ=UTC ar tv " + quoted(deb));
    ASSERT_EQ(members.status, 0) << members.output;
    const CommandResult arTime = run("date -u -d " + quoted(time) + " +'%b %-d %H:%M %Y'");
    const std::string expectedTime = subforge::testing::joinedWords(arTime.output);
    std::istringstream lines(members.output);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      const std::vector<std::string> fields = subforge::testing::words(line);
      ASSERT_EQ(fields.size(), 8u) << line;
      EXPECT_EQ(fields[0], "rw-r--r--") << line;
      EXPECT_EQ(fields[1], "0/0") << line;
      EXPECT_EQ(fields[3] + " " + fields[4] + " " + fields[5] + " " + fields[6], expectedTime)
          << line;
    }
    EXPECT_EQ(count, 3) << members.output;  // debian-binary, control and data
  }
  // No .comment section: the compiler's version is not part of the program.
  if (haveProgram("readelf")) {
    const CommandResult sections = run("readelf -S -W " + quoted(root / "usr/bin/subforge"));
    EXPECT_EQ(sections.output.find(".comment"), std::string::npos) << sections.output;
  }
}

TEST_F(DebianPackage, RunsOnTheShippedStationList) {
  const fs::path deb = buildPackage();
  ASSERT_FALSE(deb.empty());
  const fs::path root = scratch_ / "root";
  const CommandResult unpack = run("dpkg -x " + quoted(deb) + " " + quoted(root));
  ASSERT_EQ(unpack.status, 0) << unpack.output;
  ASSERT_TRUE(fs::is_regular_file(root / "usr/bin/subforge"));

  // Detail level 2, details already sent; a cross-built program runs under
  // emulation.
  const fs::path work = scratch_ / "run";
  fs::create_directory(work);
  fs::copy_file(root / "usr/share/doc/subforge/examples/STATES.TXT", work / "STATES.TXT");
  const std::string launcher = SUBFORGE_TARGET_LAUNCHER;
  const std::string program =
      (launcher.empty() ? "" : quoted(launcher) + " ") + quoted(root / "usr/bin/subforge");
  const CommandResult ran =
      run("cd " + quoted(work) + " && printf '2Y' | " + program + " >../screen.txt");
  EXPECT_EQ(ran.status, 0) << ran.output;

  // The 60 state files, each with its head and then the shipped list's
  // records of its region at detail level 2; no MY-INFO.
  const std::vector<std::string> records =
      subforge::testing::plainRecords(readFile(work / "STATES.TXT"));
  ASSERT_FALSE(records.empty());
  const subforge::testing::StateFileCheck check = subforge::testing::checkRunFiles(
      work, records, subforge::testing::recordWidth(2), {"STATES.TXT"});
  EXPECT_TRUE(check.ok) << check.why;
}

// Whether the compiler that built this test, and so the program, fortifies
// the calls that lintian counts here (read, pread, fprintf, snprintf): GCC
// does, Clang 14 with glibc 2.36 does not.
#if defined(__clang__)
constexpr bool kCompilerFortifies = false;
#else
constexpr bool kCompilerFortifies = true;
#endif

// lintian finds no error and no warning in the package. The hardening it
// looks for is checked as well, though lintian only notes its absence:
// read-only relocations bound at start in every build, fortified functions
// in the builds that optimise, by a compiler that fortifies them.
TEST_F(DebianPackage, PassesLintian) {
  if (!haveProgram("lintian")) GTEST_SKIP() << "lintian is not installed";
  const fs::path deb = buildPackage();
  ASSERT_FALSE(deb.empty());
  // --pedantic and -I show every tag; root gets a warning of its own on
  // standard error, which is not about the package.
  const CommandResult result = run("lintian -I --pedantic " + quoted(deb) + " 2>/dev/null");
  EXPECT_EQ(result.status, 0) << result.output;
  std::vector<std::string> tags;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) tags.push_back(line);
  for (const std::string& tag : tags) {
    EXPECT_FALSE(tag.starts_with("E: ") || tag.starts_with("W: ")) << tag;
  }

  std::vector<std::string> unwanted = {"hardening-no-bindnow", "hardening-no-relro"};
  const std::string buildType = cacheValue("CMAKE_BUILD_TYPE");
  const bool optimised = buildType == "Release" || buildType == "RelWithDebInfo" ||
                         buildType == "MinSizeRel" ||
                         cacheValue("CMAKE_CXX_FLAGS").find("-O2") != std::string::npos;
  if (optimised && kCompilerFortifies) unwanted.push_back("hardening-no-fortify-functions");
  for (const std::string& tag : tags) {
    for (const std::string& name : unwanted) {
      EXPECT_EQ(tag.find(" " + name + " "), std::string::npos) << tag;
    }
  }
}

}  // namespace
