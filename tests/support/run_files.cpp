// SPDX-License-Identifier: MIT
#include "support/run_files.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include "forward/detail_levels.h"

namespace subforge::testing {

namespace {

// Gives a test a directory of its own, reads and writes files as whole byte strings, and works out
// from a station list what a run should leave behind. Records are grouped by state file and cut to
// the detail level's width; the checks split the real files at CR LF, set the head apart and
// compare the remaining lines in list order. One check expects a complete run, another a run that
// stopped part way. Both return a verdict with a reason, so the caller decides how to report it.
constexpr std::string_view kZipHeader =
    "Call    City                    Sysop    Zip   User    User    BBS     BBS";
// Differs from the zip header by one blank moved from after the first "User" to before it; the
// second "User" and what follows keep their columns.
constexpr std::string_view kPostalHeader =
    "Call    City                    Sysop    Zip    User   User    BBS     BBS";

// Accepts V1 to V8 only, so the state codes VT and VA fail on their second character.
bool isCanadian(const std::string& code) {
  return code.size() == 2 && code[0] == 'V' && code[1] >= '1' && code[1] <= '8';
}

// Empty text gives false, where std::all_of alone would give true. The cast matters because the
// <cctype> tests are undefined for negative char values.
bool allOf(std::string_view text, int (*test)(int)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return test(static_cast<unsigned char>(c)) != 0;
  });
}

// A routing line as the header pass writes them: a zip-code prefix ("35*"),
// a traffic-system designator ("NTSAL"), a province line ("NS      Nova
// Scotia") or "MEX".
bool looksLikeRoutingLine(std::string_view line) {
  if (line == "MEX") return true;
  if (line.size() >= 3 && line.back() == '*' &&
      allOf(line.substr(0, line.size() - 1), [](int c) { return std::isdigit(c); }))
    return true;
  if (line.size() > 3 && line.substr(0, 3) == "NTS" &&
      allOf(line.substr(3), [](int c) { return std::isupper(c); }))
    return true;
  // The name must start at index 8: "NS" and six blanks put "Nova Scotia" there. In a line without
  // a blank, find() gives npos, the abbreviation becomes the whole line, and the length limit
  // rejects it.
  if (line.size() > 8) {
    std::string_view abbreviation = line.substr(0, line.find(' '));
    return abbreviation.size() >= 2 && abbreviation.size() <= 3 &&
           allOf(abbreviation, [](int c) { return std::isupper(c); }) &&
           line.find_first_not_of(' ', abbreviation.size()) == 8;
  }
  return false;
}

std::string printable(std::string_view text) {
  std::string out = "\"";
  // Taking each byte as unsigned keeps values above 127 positive, so the format gives exactly two
  // hex digits; a CR shows as \x0D.
  for (unsigned char c : text) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    }
  }
  return out + "\"";
}

}  // namespace

ScratchDir::ScratchDir(std::string_view tag) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("subforge-" + std::string(tag) + "-XXXXXX"))
          .string();
  // mkdtemp writes the real name over the six X in place, so the pattern must be a writable string
  // and path_ is set only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Both calls report through the error code instead of throwing, as a destructor must not let an
  // exception out, even if the test already removed the directory.
  std::error_code ignored;
  // A test may have taken away the rights to a file; the owner can always
  // give them back before removing it.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

CurrentScratchDir::CurrentScratchDir(std::string_view tag, const std::filesystem::path& inside)
    : scratch_(tag) {
  // The old directory is noted before anything changes. If a later step throws, this class's
  // destructor does not run, but scratch_ is already built and removes its directory.
  char previous[PATH_MAX];
  if (getcwd(previous, sizeof previous) == nullptr)
    throw std::runtime_error("the current directory is not known");
  previous_ = previous;
  std::filesystem::path current = scratch_.path();
  if (!inside.empty()) {
    current /= inside;
    std::filesystem::create_directories(current);
  }
  if (chdir(current.c_str()) != 0) throw std::runtime_error("cannot change to " + current.string());
}

// The body runs before the members are destroyed, so the process has left the scratch directory by
// the time scratch_ removes it.
CurrentScratchDir::~CurrentScratchDir() {
  // A test may have left the current directory anywhere, even in one that it
  // removed; the next test must start where this one did.
  if (chdir(previous_.c_str()) != 0)
    ADD_FAILURE() << "cannot change back to " << previous_.string();
}

std::string readFile(const std::filesystem::path& file) {
  return fileContent(file).value_or(std::string());
}

std::optional<std::string> fileContent(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // This also catches a file that could not be opened, since writing to a failed stream leaves it
  // failed.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

bool fileExists(const std::filesystem::path& file) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as existing. When the status
  // cannot be read, the answer is false.
  return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

// "A\r\nB" gives the line "A" and the partial "B". A lone CR or LF stays inside its line, and
// empty input gives no lines and no partial.
FileLines splitLines(std::string_view bytes) {
  FileLines result;
  std::size_t start = 0;
  for (std::size_t end = bytes.find("\r\n"); end != std::string_view::npos;
       end = bytes.find("\r\n", start)) {
    result.lines.emplace_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  result.partial = std::string(bytes.substr(start));
  return result;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

std::vector<std::string> plainRecords(std::string_view listBytes) {
  FileLines split = splitLines(listBytes);
  if (!split.partial.empty()) split.lines.push_back(split.partial);
  return split.lines;
}

int recordWidth(int level) {
  // The check comes before the table access because level 0 would index at -1.
  if (level < 1 || level > static_cast<int>(std::size(kDetailLevels)))
    throw std::out_of_range("no detail level " + std::to_string(level));
  return static_cast<int>(kDetailLevels[level - 1].width());
}

std::string recordText(const std::string& record, int width) {
  // The size test is needed because substr throws when the start lies past the end. For "ALKX1   "
  // and width 4 the cut gives "KX1 ", and trimming leaves "KX1".
  std::string text = record.size() > 2 ? record.substr(2, width) : std::string();
  // For text of blanks only, npos + 1 wraps to 0 and everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string stateFileName(const std::string& record) {
  std::string name = record.substr(0, 2);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

std::map<std::string, std::vector<std::string>> expectedRecordLines(
    const std::vector<std::string>& records, int width) {
  std::map<std::string, std::vector<std::string>> byFile;
  for (const std::string& record : records)
    byFile[stateFileName(record)].push_back(recordText(record, width));
  return byFile;
}

const std::vector<std::string>& stateCodes() {
  // Built on the first call and kept, so the returned reference stays valid. The blank that ends
  // each literal but the last keeps codes such as NH and NJ apart once the literals are joined.
  static const std::vector<std::string> codes = [] {
    std::vector<std::string> list;
    std::istringstream in(
        "AL AK AZ AR CA CO CT DE FL GA HI ID IL IN IA KS KY LA ME MD MA MI MN MS MO MT NE NV NH "
        "NJ NM NY NC ND OH OK OR PA RI SC SD TN TX UT VT VA WA WV WI WY PR V1 V2 V3 V4 V5 V6 V7 "
        "V8 XE");
    for (std::string code; in >> code;) list.push_back(code);
    return list;
  }();
  return codes;
}

std::string columnHeaderOf(const std::string& code) {
  return std::string(isCanadian(code) ? kPostalHeader : kZipHeader);
}

std::vector<std::string> knownHead(const std::string& code) {
  const std::string zip(kZipHeader);
  const std::string postal(kPostalHeader);
  static const std::map<std::string, std::vector<std::string>> heads = {
      {"AL", {zip, "AL", "35*", "36*", "NTSAL"}},
      {"ME", {zip, "ME", "039*", "04*"}},
      {"MD", {zip, "MD", "20*", "21*", "NTSME"}},
      {"CA",
       {zip, "CA", "90*", "91*", "92*", "93*", "94*", "96*", "960*", "961*", "962*", "963*", "964*",
        "965*", "966*", "NTSCA"}},
      {"V2", {postal, "PQ      Quebec", "QUE     Quebec", "NTSPQ", "NTSQUE"}},
      {"V4", {postal, "MB      Manitoba", "NTSMB"}},
      {"XE", {zip, "MEX"}},
  };
  auto it = heads.find(code);
  // A real head has at least its column header, so an empty result can only mean an unknown code.
  return it == heads.end() ? std::vector<std::string>{} : it->second;
}

StateFileCheck checkStateFile(const std::filesystem::path& dir, const std::string& code,
                              const std::vector<std::string>& records) {
  auto fail = [&](const std::string& why) { return StateFileCheck{false, code + ": " + why}; };
  if (!fileExists(dir / code)) return fail("missing");
  FileLines file = splitLines(readFile(dir / code));
  if (!file.partial.empty()) return fail("ends without a line end: " + printable(file.partial));
  // Requiring one line more than the records keeps the subtraction below from wrapping and makes
  // head[0] exist.
  if (file.lines.size() < records.size() + 1)
    return fail("only " + std::to_string(file.lines.size()) + " lines for " +
                std::to_string(records.size()) + " records");
  // Nothing in the file marks where the head ends, so its size follows from the count: 8 lines and
  // 3 records leave a head of 5. A lost or extra record therefore shows up as a wrong head.
  std::size_t headSize = file.lines.size() - records.size();
  std::vector<std::string> head(file.lines.begin(), file.lines.begin() + headSize);
  std::vector<std::string> known = knownHead(code);
  if (!known.empty()) {
    if (head != known) return fail("head is not as the routing table gives it");
  } else {
    if (head[0] != columnHeaderOf(code)) return fail("column header " + printable(head[0]));
    std::size_t first = 1;
    // V1 to V8 go straight from the column header to routing lines, while a state has its code on
    // a line between them.
    if (!isCanadian(code) && code != "XE") {
      if (head.size() < 2 || head[1] != code) return fail("second line is not the state code");
      first = 2;
    }
    if (head.size() <= first) return fail("no routing lines");
    for (std::size_t i = first; i < head.size(); ++i)
      if (!looksLikeRoutingLine(head[i]))
        return fail("line " + std::to_string(i + 1) + " " + printable(head[i]) +
                    " is not a routing line");
  }
  for (std::size_t i = 0; i < records.size(); ++i)
    if (file.lines[headSize + i] != records[i])
      return fail("record line " + std::to_string(i + 1) + " is " +
                  printable(file.lines[headSize + i]) + ", expected " + printable(records[i]));
  return {};
}

StateFileCheck checkRunFiles(const std::filesystem::path& dir,
                             const std::vector<std::string>& records, int width,
                             const std::vector<std::string>& alsoAllowed) {
  std::map<std::string, std::vector<std::string>> expected = expectedRecordLines(records, width);
  std::set<std::string> allowed(alsoAllowed.begin(), alsoAllowed.end());
  for (const std::string& code : stateCodes()) {
    // A code without records gets an empty list here, so its file must hold the head alone.
    StateFileCheck check = checkStateFile(dir, code, expected[code]);
    if (!check.ok) return check;
    allowed.insert(code);
  }
  // Records with a code outside the table are not compared above; a file they made is reported
  // here unless its name is in alsoAllowed.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (!allowed.count(name)) return {false, "unexpected file " + printable(name)};
  }
  return {};
}

DistributedPrefix checkDistributedPrefix(const std::filesystem::path& dir,
                                         const std::vector<std::string>& records, int width) {
  std::map<std::string, std::vector<std::string>> expected = expectedRecordLines(records, width);
  std::map<std::string, std::size_t> appended;
  DistributedPrefix result;
  auto fail = [&](const std::string& code, const std::string& why) {
    result.ok = false;
    result.why = code + ": " + why;
    return result;
  };
  const std::set<std::string> tableCodes(stateCodes().begin(), stateCodes().end());
  for (const auto& [code, lines] : expected) {
    std::vector<std::string> head = knownHead(code);
    // Without a known head, head lines could not be told from appended ones. A code outside the
    // table has no head, so all its lines count as records.
    if (tableCodes.count(code) && head.empty())
      return fail(code, "the tests know no head for this code; use another");
    // A missing file reads as empty: the head test then fails for a table code, while another code
    // simply has 0 records appended.
    FileLines file = splitLines(readFile(dir / code));
    if (file.lines.size() < head.size() ||
        !std::equal(head.begin(), head.end(), file.lines.begin()))
      return fail(code, "the head is not intact");
    std::size_t count = file.lines.size() - head.size();
    if (count > lines.size()) return fail(code, "more lines than records");
    for (std::size_t i = 0; i < count; ++i)
      if (file.lines[head.size() + i] != lines[i])
        return fail(code, "record line " + std::to_string(i + 1) + " is " +
                              printable(file.lines[head.size() + i]) + ", expected " +
                              printable(lines[i]));
    if (!file.partial.empty())
      return fail(code, "ends in a piece of a line " + printable(file.partial));
    appended[code] = count;
    result.distributed += count;
  }
  // The appended lines must be those of the first records of the list, not
  // just some of each file's records.
  std::map<std::string, std::size_t> prefixCounts;
  // The index stays within the list, as no file counted more lines than its share of the records.
  // For a list AL, CA, AL with two lines in AL and none in CA, the first two records give one
  // each, so the check fails.
  for (std::size_t i = 0; i < result.distributed; ++i) ++prefixCounts[stateFileName(records[i])];
  for (const auto& [code, count] : appended)
    if (prefixCounts[code] != count)
      return fail(code, std::to_string(count) + " records appended, but the first " +
                            std::to_string(result.distributed) + " records of the list hold " +
                            std::to_string(prefixCounts[code]));
  return result;
}

std::string expectedMyInfo(const std::vector<std::string>& answers) {
  static const char* const kLabels[] = {
      "Call ............... : ", "City & State ....... : ", "Zip Code ........... : ",
      "Sysop .............. : ", "User Port 1 ........ : ", "User Port 2 ........ : ",
      "BBS Port 1 ......... : ", "BBS Port 2 ......... : ", "Software ........... : "};
  std::string out;
  for (std::size_t i = 0; i < 9; ++i) {
    // A copy, so upper-casing leaves the caller's answer alone; at() throws when there are fewer
    // than nine.
    std::string answer = answers.at(i);
    if (i == 0)
      for (char& c : answer)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out += kLabels[i] + answer + "\r\n";
  }
  return out;
}

}  // namespace subforge::testing
