// SPDX-License-Identifier: MIT
// What the tests of the two file-writing passes share: a scratch directory
// that is the current directory while a test runs, the services of a run
// over a fake console and the real file system (with faults on request),
// and helpers to read the screen back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "services/console/console.h"
#include "services/console/screen.h"
#include "services/failures/failure_transfer.h"
#include "services/files/file_system.h"
#include "services/files/text_file.h"
#include "services/services.h"
#include "support/fake_console_device.h"
#include "support/fault_file_system.h"
#include "support/raised_failure.h"
#include "support/run_files.h"
#include "support/screen_rows.h"

namespace subforge::testing {

class PassFixture : public ::testing::Test {
 protected:
  // The names in `directory`, sorted.
  static std::set<std::string> namesIn(const std::filesystem::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
      names.insert(entry.path().filename().string());
    return names;
  }
  std::set<std::string> runDirectoryNames() const { return namesIn(root() / "run"); }
  const std::filesystem::path& root() const { return scratch_.path(); }

  // `length` characters of a screen row from `column` on.
  std::string screenText(int row, int column, std::size_t length) const {
    return rowPiece(console.screen(), row, column, length);
  }
  // A screen row without its trailing blanks.
  std::string screenRow(int row) const { return trimmedRow(console.screen(), row); }

  // Every row of the screen shows the text given for it (trailing blanks
  // aside); the other rows are blank.
  void expectScreenRows(const std::map<int, std::string>& texts) const {
    for (int row = 1; row <= console.screen().rows(); ++row) {
      auto text = texts.find(row);
      EXPECT_EQ(screenRow(row), text == texts.end() ? "" : trimmed(text->second)) << "row " << row;
    }
  }

  // The run works in a directory of its own inside the scratch directory, so
  // a test can see that nothing beside it was touched. Declared first, so
  // that it goes last, after the files are closed.
  CurrentScratchDir scratch_{"pass", "run"};
  // Input is not the terminal, so a key wait with no scripted key left ends
  // with the end of input instead of polling for ever.
  FakeConsoleDevice device{false, true};
  Console console{device};
  // Passes every call to the real file system until a test sets a fault.
  FaultFileSystem fileSystem;
  TextFile files{fileSystem};
  FailureTransfer failures;
  Services services{console, files, failures};
};

}  // namespace subforge::testing
