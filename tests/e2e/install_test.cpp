// The shipped form of the program: the manual page renders cleanly, the
// install rules put the program, the compressed manual page and the
// documents under a prefix, and the Debian package carries the right
// metadata, passes lintian and holds a program that runs on the example
// station list it ships.
//
// Everything is written into scratch directories under the system's
// temporary directory. In the build directory an install leaves CMake's
// install_manifest.txt, and cpack first brings the build up to date (its
// preinstall step), as for any package build: after a full build that costs
// a second or two, after building this test alone it builds everything else.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_files.h"

namespace {

namespace fs = std::filesystem;
using subforge::testing::readFile;

const fs::path kSourceDir = SUBFORGE_SOURCE_DIR;
const fs::path kBuildDir = fs::path(SUBFORGE_BINARY).parent_path();
const fs::path kManPage = kSourceDir / "man" / "subforge.1";

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string quoted(const fs::path& path) {
  return quoted(path.string());
}

struct CommandResult {
  int status;  // exit status, or 128 + signal number
  std::string output;
};

// Runs a shell command with standard error joined to standard output.
CommandResult run(const std::string& command) {
  const std::string full = "{ " + command + " ; } 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed for: " + command};
  std::string output;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int wait = pclose(pipe);
  int status = -1;
  if (WIFEXITED(wait)) status = WEXITSTATUS(wait);
  if (WIFSIGNALED(wait)) status = 128 + WTERMSIG(wait);
  return {status, output};
}

// The bytes of a gzip file, uncompressed; empty when gzip cannot read it.
std::string gunzipped(const fs::path& file) {
  const CommandResult result = run("gzip -dc " + quoted(file));
  return result.status == 0 ? result.output : "";
}

bool haveProgram(const std::string& name) {
  return run("command -v " + quoted(name) + " >/dev/null").status == 0;
}

// The value of `key` in the build directory's CMakeCache.txt ("KEY:TYPE=value").
std::string cacheValue(const std::string& key) {
  std::ifstream in(kBuildDir / "CMakeCache.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) != 0) continue;
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) return line.substr(equals + 1);
  }
  return "";
}

// The package version that CPack was configured with, from the line
// set(CPACK_PACKAGE_VERSION "x.y.z") of CPackConfig.cmake.
std::string packageVersion() {
  const std::string config = readFile(kBuildDir / "CPackConfig.cmake");
  const std::string marker = "set(CPACK_PACKAGE_VERSION \"";
  const std::size_t at = config.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t start = at + marker.size();
  return config.substr(start, config.find('"', start) - start);
}

// The control file of a Debian package as field name to value (first line).
std::map<std::string, std::string> controlFields(const std::string& control) {
  std::map<std::string, std::string> fields;
  std::istringstream in(control);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ' ') continue;  // continuation of Description
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return fields;
}

// The manual page's version is the package's.
TEST(ManualPage, NamesTheProjectVersion) {
  const std::string version = packageVersion();
  ASSERT_FALSE(version.empty()) << "no CPACK_PACKAGE_VERSION in " << kBuildDir;
  const std::string page = readFile(kManPage);
  const std::string title = page.substr(0, page.find('\n'));
  EXPECT_NE(title.find("\"subforge " + version + "\""), std::string::npos) << title;
}

// The Debian changelog's newest entry is the package being built:
// "subforge (<version>-<release>) ...".
TEST(Packaging, ChangelogNamesThePackageVersion) {
  const std::string version = packageVersion();
  ASSERT_FALSE(version.empty()) << "no CPACK_PACKAGE_VERSION in " << kBuildDir;
  const std::string changelog = readFile(kSourceDir / "packaging" / "changelog");
  const std::string top = changelog.substr(0, changelog.find('\n'));
  EXPECT_EQ(top.rfind("subforge (" + version + "-1) ", 0), 0u) << top;
}

struct Renderer {
  const char* program;
  const char* command;  // %s is the manual page
};

TEST(ManualPage, RendersWithoutWarnings) {
  const Renderer renderers[] = {
      {"groff", "groff -man -ww -z %s"},
      {"man", "MANWIDTH=80 man --warnings -l %s >/dev/null"},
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

TEST_F(Installed, ProgramManualPageAndDocumentsLandUnderThePrefix) {
  const std::string cmake = cacheValue("CMAKE_COMMAND");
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
      {"share/doc/subforge/STATES.TXT", kSourceDir / "examples" / "STATES.TXT", false},
      {"share/doc/subforge/copyright", kSourceDir / "packaging" / "copyright", false},
      {"share/doc/subforge/changelog.Debian.gz", kSourceDir / "packaging" / "changelog", true},
  };
  for (const Copy& copy : copies) {
    const fs::path installed = prefix / copy.installed;
    ASSERT_TRUE(fs::is_regular_file(installed)) << copy.installed;
    EXPECT_EQ(copy.compressed ? gunzipped(installed) : readFile(installed), readFile(copy.source))
        << copy.installed;
  }
  // The manual page that man finds under the prefix is the page of the sources.
  if (haveProgram("man")) {
    const CommandResult page = run(
        "MANWIDTH=80 man -l " + quoted(prefix / "share/man/man1/subforge.1.gz") + " | head -n 5");
    EXPECT_NE(page.output.find("subforge - build the forward sub-files"), std::string::npos)
        << page.output;
  }
}

class DebianPackage : public Installed {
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
};

TEST_F(DebianPackage, CarriesTheMetadataAndRunsOnTheShippedStationList) {
  const fs::path deb = buildPackage();
  ASSERT_FALSE(deb.empty());
  const std::string version = packageVersion();
  // A native package is for this machine, a cross-built one for the target.
  std::string architecture = SUBFORGE_PACKAGE_ARCHITECTURE;
  if (architecture.empty()) {
    const CommandResult arch = run("dpkg --print-architecture");
    ASSERT_EQ(arch.status, 0);
    architecture = arch.output.substr(0, arch.output.find('\n'));
  }
  EXPECT_EQ(deb.filename().string(), "subforge_" + version + "-1_" + architecture + ".deb");

  const CommandResult info = run("dpkg-deb -I " + quoted(deb) + " control");
  ASSERT_EQ(info.status, 0) << info.output;
  std::map<std::string, std::string> fields = controlFields(info.output);
  const std::map<std::string, std::string> expected = {
      {"Package", "subforge"},
      {"Version", version + "-1"},
      {"Architecture", architecture},
      {"Section", "hamradio"},
      {"Maintainer", "SUBFORGE developers <subforge@example.invalid>"},
  };
  for (const auto& [field, value] : expected) EXPECT_EQ(fields[field], value) << field;
  EXPECT_EQ(fields.count("Homepage"), 0u) << info.output;
  // The C and C++ run-time libraries: found by dpkg-shlibdeps from the
  // binary, or named by hand in a cross build.
  EXPECT_NE(fields["Depends"].find("libc6"), std::string::npos) << info.output;
  EXPECT_NE(fields["Depends"].find("libstdc++"), std::string::npos) << info.output;
  EXPECT_FALSE(fields["Description"].empty());

  const fs::path root = scratch_ / "root";
  const CommandResult unpack = run("dpkg -x " + quoted(deb) + " " + quoted(root));
  ASSERT_EQ(unpack.status, 0) << unpack.output;
  const fs::path docs = root / "usr/share/doc/subforge";
  EXPECT_EQ(gunzipped(root / "usr/share/man/man1/subforge.1.gz"), readFile(kManPage));
  EXPECT_TRUE(fs::is_regular_file(docs / "README.md"));
  ASSERT_TRUE(fs::is_regular_file(docs / "STATES.TXT"));
  ASSERT_TRUE(fs::is_regular_file(root / "usr/bin/subforge"));

  // Detail level 2, details already sent; a cross-built program runs under
  // emulation.
  const fs::path work = scratch_ / "run";
  fs::create_directory(work);
  fs::copy_file(docs / "STATES.TXT", work / "STATES.TXT");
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
// in the optimised builds of a compiler that fortifies them.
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
                         cacheValue("CMAKE_CXX_FLAGS").find("_FORTIFY_SOURCE") != std::string::npos;
  if (optimised && kCompilerFortifies) unwanted.push_back("hardening-no-fortify-functions");
  for (const std::string& tag : tags) {
    for (const std::string& name : unwanted) {
      EXPECT_EQ(tag.find(" " + name + " "), std::string::npos) << tag;
    }
  }
}

}  // namespace
