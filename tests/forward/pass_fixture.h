// What the tests of the two file-writing passes share: a scratch directory
// that is the current directory while a test runs, the services of a run
// over a fake console and the real file system (with faults on request),
// and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/console.h"
#include "services/failure_transfer.h"
#include "services/file_system.h"
#include "services/screen.h"
#include "services/services.h"
#include "services/text_file.h"
#include "support/fake_console_device.h"
#include "support/fault_file_system.h"

namespace subforge::testing {

// A fake console device that also keeps, for each watched row, every text
// the row has shown, in order and without repeats.
class RowWatchingDevice : public FakeConsoleDevice {
 public:
  // Input is not the terminal, so a key wait with no scripted key left ends
  // with InputEnded instead of polling for ever.
  RowWatchingDevice() : FakeConsoleDevice(false, true) {}

  void watchRow(int row) { history_[row]; }
  const std::vector<std::string>& history(int row) { return history_[row]; }

  void show(const Screen& screen, CursorShape cursor, bool now) override {
    for (auto& [row, texts] : history_) {
      std::string text = screen.rowText(row);
      text.erase(text.find_last_not_of(' ') + 1);
      if (texts.empty() || texts.back() != text) texts.push_back(std::move(text));
    }
    FakeConsoleDevice::show(screen, cursor, now);
  }

 private:
  std::map<int, std::vector<std::string>> history_;
};

class PassFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    savedDirectory_ = saved;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "subforge-pass-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The run works in a directory of its own inside the scratch root, so a
    // test can see that nothing beside it was touched.
    root_ = pattern;
    std::filesystem::create_directory(root_ / "run");
    ASSERT_EQ(chdir((root_ / "run").c_str()), 0);
  }

  void TearDown() override {
    ASSERT_EQ(chdir(savedDirectory_.c_str()), 0);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  static void writeFile(const std::string& name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  static std::optional<std::string> readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The names in `directory`, sorted.
  static std::set<std::string> namesIn(const std::filesystem::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
      names.insert(entry.path().filename().string());
    return names;
  }
  std::set<std::string> runDirectoryNames() const { return namesIn(root_ / "run"); }
  const std::filesystem::path& root() const { return root_; }

  // `length` characters of a screen row from `column` on.
  std::string screenText(int row, int column, std::size_t length) const {
    return console.screen().rowText(row).substr(column - 1, length);
  }
  // A screen row without its trailing blanks.
  std::string screenRow(int row) const {
    std::string text = console.screen().rowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  RowWatchingDevice device;
  Console console{device};
  // Passes every call to the real file system until a test sets a fault.
  FaultFileSystem fileSystem;
  TextFile files{fileSystem};
  FailureTransfer failures;
  Services services{console, files, failures};

 private:
  std::string savedDirectory_;
  std::filesystem::path root_;
};

}  // namespace subforge::testing
