// SPDX-License-Identifier: MIT
// What the tests share about the files of a run: a scratch directory of
// their own (also as the current directory), reading and writing whole
// files, the line format
// of the files (lines end in CR LF), and the station records a station list
// should leave in the state files at a given detail level.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace subforge::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. Tests run in parallel, so each
// one works in a directory of its own.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view tag = "e2e");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A scratch directory that is the current directory while the object lives,
// for code that works on relative file names. With `inside`, that directory
// is made in the scratch directory and is the current one instead, so that a
// test can see that nothing beside it was touched. The previous current
// directory is restored when the object goes, before the scratch directory is
// removed.
class CurrentScratchDir {
 public:
  explicit CurrentScratchDir(std::string_view tag, const std::filesystem::path& inside = {});
  ~CurrentScratchDir();
  CurrentScratchDir(const CurrentScratchDir&) = delete;
  CurrentScratchDir& operator=(const CurrentScratchDir&) = delete;

  // The scratch directory itself (the parent of `inside`, when given).
  const std::filesystem::path& path() const { return scratch_.path(); }
  std::filesystem::path operator/(std::string_view name) const { return scratch_ / name; }

 private:
  ScratchDir scratch_;
  std::filesystem::path previous_;
};

// The bytes of a file; empty when it cannot be opened.
std::string readFile(const std::filesystem::path& file);
// The bytes of a file, or nothing when it cannot be opened (when it is
// missing, say), so that a test can tell a missing file from an empty one.
std::optional<std::string> fileContent(const std::filesystem::path& file);
// Replaces the file's content with `bytes`; throws when it cannot.
void writeFile(const std::filesystem::path& file, std::string_view bytes);
bool fileExists(const std::filesystem::path& file);

// The lines of a file in the program's format, split at each CR LF. A last
// piece that is not ended by CR LF is returned in `partial` (empty when the
// file ends with a line end).
struct FileLines {
  std::vector<std::string> lines;
  std::string partial;
};
FileLines splitLines(std::string_view bytes);
std::string joinLines(const std::vector<std::string>& lines);  // each + CR LF

#ifdef SUBFORGE_SOURCE_DIR
// The example station list shipped with the sources (the macro is defined
// for the test programs only).
inline std::filesystem::path exampleStationList() {
  return std::filesystem::path(SUBFORGE_SOURCE_DIR) / "examples" / "STATES.TXT";
}
#endif
// The records of a station list whose every line ends in CR LF and that
// holds no byte 00h or 1Ah (the example list and the generated lists).
std::vector<std::string> plainRecords(std::string_view listBytes);

// The record width of detail level `level`, counted from 1 as the menu's
// keys count (forward/detail_levels.h); throws for a level there is not.
int recordWidth(int level);
// The line that a record adds to its state file: the characters from the
// third on, at most `width` of them, without trailing blanks.
std::string recordText(const std::string& record, int width);
// The file name that a record's state code gives: its first two
// characters, upper-cased.
std::string stateFileName(const std::string& record);
// For each state file name, the lines that the records add to it, in list
// order.
std::map<std::string, std::vector<std::string>> expectedRecordLines(
    const std::vector<std::string>& records, int width);

// The 60 state codes of the routing table, in table order.
const std::vector<std::string>& stateCodes();
// The column header that begins the state file of a code.
std::string columnHeaderOf(const std::string& code);
// The head that the header pass leaves in the state file of a code for a few
// codes whose content is fixed in the tests (AL, CA, V4, XE); empty for
// others.
std::vector<std::string> knownHead(const std::string& code);

// Splits a state file's lines into the head the header pass wrote and the
// appended records, given how many records were appended.
struct StateFileCheck {
  bool ok = true;
  std::string why;
};
// The file `dir/code` starts with its column header, ends with exactly the
// lines `records` after a head of routing lines (for known codes: exactly
// the known head), and ends with a line end.
StateFileCheck checkStateFile(const std::filesystem::path& dir, const std::string& code,
                              const std::vector<std::string>& records);

// Every state file of the routing table in `dir` holds its head and then
// exactly the expected records of `records` at `width`; the directory holds
// no other file than those and the names in `alsoAllowed`.
StateFileCheck checkRunFiles(const std::filesystem::path& dir,
                             const std::vector<std::string>& records, int width,
                             const std::vector<std::string>& alsoAllowed);

// After a distribution that was stopped part way: the records appended to
// the state files of `dir` are exactly the first `distributed` records of
// the list, each a whole line after the file's head (the known head of
// knownHead(), or none for a code outside the routing table), and no file
// ends in a piece of a line.
struct DistributedPrefix {
  bool ok = true;
  std::string why;
  std::size_t distributed = 0;
};
DistributedPrefix checkDistributedPrefix(const std::filesystem::path& dir,
                                         const std::vector<std::string>& records, int width);

// The nine lines that MY-INFO holds for nine answers (the first one
// upper-cased), each ending in CR LF.
std::string expectedMyInfo(const std::vector<std::string>& answers);

}  // namespace subforge::testing
