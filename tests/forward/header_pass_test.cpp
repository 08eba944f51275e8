// SPDX-License-Identifier: MIT
#include "forward/header_pass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "forward/pass_fixture.h"

namespace subforge {
namespace {

using testing::fileContent;
using testing::PassFixture;
using testing::raisedFailure;
using testing::writeFile;

// A province line: the abbreviation left-justified in 8 columns, then the name.
std::string province(std::string abbreviation, std::string_view name) {
  // resize would also cut a longer text, but the abbreviations used here have at most three
  // letters, so it only adds blanks. MB becomes "MB" and six blanks before the name.
  abbreviation.resize(8, ' ');
  return abbreviation + std::string(name);
}

// Splits at blanks. For "06* NTSCT" the first blank is at 3, giving "06*"; the search from 4 finds
// none, so the end becomes 9 and gives "NTSCT". The start then moves to 10, past the text, and the
// loop ends.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    // Runs of blanks, or a blank in front, would give empty pieces, which are left out.
    if (end > start) result.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// What one file must hold below its header. The header and the line with the region's code are not
// part of `items`; expectedLines adds them.
struct Region {
  std::string code;
  std::vector<std::string> items;
};

// The regions and their routing designators, in the order the files are
// written.
std::vector<Region> expectedRegions() {
  std::vector<Region> regions;
  // For a US region the items are single words, so one string split at blanks is enough.
  auto us = [&](std::string code, std::string_view items) {
    regions.push_back({std::move(code), words(items)});
  };
  us("AL", "35* 36* NTSAL");
  us("AK", "995* 996* 997* 998* 999* NTSAK");
  us("AZ", "85* 86* NTSAZ");
  us("AR", "716* 717* 718* 719* 72* NTSAR");
  us("CA", "90* 91* 92* 93* 94* 96* 960* 961* 962* 963* 964* 965* 966* NTSCA");
  us("CO", "80* 81* NTSCO");
  us("CT", "06* NTSCT");
  us("DE", "197* 198* 199* NTSDE");
  us("FL", "32* 33* 34* NTSFL");
  us("GA", "30* 31* NTSGA");
  us("HI", "967* 968* NTSHI");
  us("ID", "832* 833* 834* 835* 836* 837* 838* 839* NTSID");
  us("IL", "60* 61* 62* NTSIL");
  us("IN", "46* 47* NTSIN");
  us("IA", "50* 51* 52* NTSIA");
  us("KS", "66* 67* NTSKS");
  us("KY", "40* 41* 42* NTSKY");
  us("LA", "70* 710* 711* 712* 713* 714* 715* NTSLA");
  us("ME", "039* 04*");
  us("MD", "20* 21* NTSME");
  us("MA", "01* 020* 021* 022* 023* 024* 025* 026* 027* NTSMA");
  us("MI", "48* 49* NTSMI");
  us("MN", "55* 56* NTSMN");
  us("MS", "386* 387* 388* 389* NTSMS");
  us("MO", "63* 64* 65* NTSMO");
  us("MT", "59* NTSMT");
  us("NE", "68* 69* NTSNE");
  us("NV", "89* NTSNV");
  us("NH", "030* 031* 032* 033* 034* 035* 036* 037* 038* NTSNH");
  us("NJ", "07* 08* NTSNJ");
  us("NM", "87* 88* NTSNM");
  us("NY", "10* 12* 13* 14* NTSNY");
  us("NC", "27* 28* NTSNC");
  us("ND", "58* NTSND");
  us("OH", "43* 44* 45* NTSOH");
  us("OK", "73* 74* NTSOK");
  us("OR", "97* NTSOR");
  us("PA", "15* 16* 17* 18* 19* NTSPA");
  us("RI", "028* 029* NTSRI");
  us("SC", "29* NTSSC");
  us("SD", "57* NTSSD");
  us("TN", "37* 380* 381* 382* 383* 384* 385* NTSTN");
  us("TX", "75* 76* 77* 78* 79* NTSTX");
  us("UT", "84* NTSUT");
  us("VT", "05* NTSVT");
  us("VA", "22* 23* 240* 241* 242* 243* 244* 245* 246* NTSVA");
  us("WA", "98* 990* 991* 992* 993* 994* NTSWA");
  us("WV", "247* 248* 249* 25* 26* NTSWV");
  us("WI", "53* 54* NTSWI");
  us("WY", "82* 830* 831* NTSWY");
  us("PR", "006* 007* 009* NTSPR");

  // Province lines contain blanks themselves and cannot go through words, so they come as a ready
  // list. The NTS designators are split and appended after them: V4 gives "MB      Manitoba" and
  // then "NTSMB".
  auto canada = [&](std::string code, std::vector<std::string> provinces, std::string_view nts) {
    for (std::string& designator : words(nts)) provinces.push_back(std::move(designator));
    regions.push_back({std::move(code), std::move(provinces)});
  };
  canada("V1",
         {province("NS", "Nova Scotia"), province("NB", "New Brunswick"),
          province("NF", "Newfoundland"), province("LB", "Labrador"),
          province("PE", "Prince Edward Island"), province("PEI", "Prince Edward Island")},
         "NTSNS NTSNB NTSNF NTSLB NTSPE NTSPEI");
  canada("V2", {province("PQ", "Quebec"), province("QUE", "Quebec")}, "NTSPQ NTSQUE");
  canada("V3", {province("ON", "Ontario"), province("ONT", "Ontario")}, "NTSON NTSONT");
  canada("V4", {province("MB", "Manitoba")}, "NTSMB");
  canada("V5", {province("SK", "Saskatchewan")}, "NTSSK");
  canada("V6", {province("AB", "Alberta")}, "NTSAB");
  canada("V7", {province("BC", "British Columbia")}, "NTSBC");
  canada("V8", {province("YT", "Yukon Territory"), province("NWT", "Northwest Territory")},
         "NTSYT NTSNWT");

  // Mexico has a single item and no designator. It is the last of the 60 regions.
  regions.push_back({"XE", {"MEX"}});
  return regions;
}

const std::string kZipHeader =
    "Call    City                    Sysop    Zip   User    User    BBS     BBS";
// Compared with the zip header, one blank moves from behind the first "User" to in front of it.
// Only that heading shifts; the later ones keep their columns and the width stays 74.
const std::string kPostalHeader =
    "Call    City                    Sysop    Zip    User   User    BBS     BBS";

// The lines a region's file holds after the pass: Canadian call areas have the
// postal-code header and no code line, Mexico the zip-code header and no code
// line, every US region the zip-code header and its code.
std::vector<std::string> expectedLines(const Region& region) {
  // The digit has to be checked as well as the letter, because VT and VA also begin with V but are
  // US regions with a code line.
  const bool canadian = region.code.size() == 2 && region.code[0] == 'V' && region.code[1] >= '1' &&
                        region.code[1] <= '8';
  std::vector<std::string> lines{canadian ? kPostalHeader : kZipHeader};
  if (!canadian && region.code != "XE") lines.push_back(region.code);
  lines.insert(lines.end(), region.items.begin(), region.items.end());
  return lines;
}

std::string asFile(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

class HeaderPassTest : public PassFixture {};

TEST_F(HeaderPassTest, WritesEveryStateFileWithItsHeaderAndRoutingItems) {
  const std::vector<Region> regions = expectedRegions();
  // Guards the table itself: 50 states, Puerto Rico, eight Canadian call areas and Mexico. A
  // region lost from the table stops the test here, before the pass is run.
  ASSERT_EQ(regions.size(), 60u);

  HeaderPass(services).run();

  std::set<std::string> expectedNames;
  for (const Region& region : regions) {
    expectedNames.insert(region.code);
    EXPECT_EQ(fileContent(region.code), asFile(expectedLines(region))) << region.code;
  }
  // The loop checks the content of the expected files; this check makes sure that the pass created
  // no others.
  EXPECT_EQ(runDirectoryNames(), expectedNames);
  EXPECT_FALSE(files.isOpen(1));
}

TEST_F(HeaderPassTest, FilesHaveTheDocumentedShape) {
  HeaderPass(services).run();

  // These expectations are spelled out and do not come from expectedRegions, so a mistake in the
  // table or in expectedLines cannot hide behind itself.
  EXPECT_EQ(fileContent("AL"), asFile({kZipHeader, "AL", "35*", "36*", "NTSAL"}));
  EXPECT_EQ(fileContent("V4"), asFile({kPostalHeader, "MB      Manitoba", "NTSMB"}));
  EXPECT_EQ(fileContent("XE"), asFile({kZipHeader, "MEX"}));
  EXPECT_EQ(fileContent("MD"), asFile({kZipHeader, "MD", "20*", "21*", "NTSME"}));
  EXPECT_EQ(fileContent("ME"), asFile({kZipHeader, "ME", "039*", "04*"}));
  // Counts CR LF pairs, stepping over both bytes after each hit. A missing file counts as 0 lines.
  auto lineCount = [&](const std::string& name) {
    const std::string bytes = fileContent(name).value_or("");
    std::size_t count = 0;
    for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
         at = bytes.find("\r\n", at + 2))
      ++count;
    return count;
  };
  // V1 has the header, six province lines and six designators, 13 lines in all. CA has the header,
  // its code and 14 items, which makes 16.
  EXPECT_EQ(lineCount("V1"), 13u);
  EXPECT_EQ(lineCount("CA"), 16u);
  // The header takes 74 bytes and its CR LF two, so the second line starts at offset 76. The 16
  // bytes are the 8-column abbreviation, the six letters of Quebec and CR LF.
  EXPECT_EQ(fileContent("V2").value_or("").substr(76, 16), "PQ      Quebec\r\n");
  // In the files as written, the first "User" stands at column 48 over zip
  // codes and at column 49 over postal codes; the zip header is 74 wide.
  const auto headerLine = [&](const std::string& name) {
    const std::string bytes = fileContent(name).value_or("");
    return bytes.substr(0, bytes.find("\r\n"));
  };
  EXPECT_EQ(headerLine("AL").size(), 74u);
  // find counts from 0, so index 47 here is column 48, and 48 for V1 is column 49.
  EXPECT_EQ(headerLine("AL").find("User"), 47u);
  EXPECT_EQ(headerLine("V1").find("User"), 48u);
}

TEST_F(HeaderPassTest, EmptiesFilesOfAnEarlierRunAndLeavesOtherFilesAlone) {
  // AL holds old data, which must be gone after the pass: this pass starts its files anew, whereas
  // the distribution pass appends. ZZ is not a region and has to keep its record.
  writeFile("AL", "ALW4XYZ   Huntsville\r\nold record\r\n");
  writeFile("ZZ", "K0ZZ\r\n");

  HeaderPass(services).run();

  EXPECT_EQ(fileContent("AL"), asFile({kZipHeader, "AL", "35*", "36*", "NTSAL"}));
  EXPECT_EQ(fileContent("ZZ"), "K0ZZ\r\n");
}

TEST_F(HeaderPassTest, ScreenShowsOnlyTheStandByLine) {
  device.typeChars("2");  // a key typed during the pass stays for the menu
  HeaderPass(services).run();

  // The rows not named must be blank, so any further output of the pass would fail here. The
  // cursor ends at the start of the row below the message.
  expectScreenRows({{12, std::string(19, ' ') + "Stand-By Creating Header Files"}});
  EXPECT_EQ(console.screen().cursorRow(), 13);
  EXPECT_EQ(console.screen().cursorColumn(), 1);
  // The waiting key is still there, which shows that the pass reads nothing from the keyboard.
  EXPECT_EQ(device.keysLeft(), 1u);
  EXPECT_EQ(device.bells(), 0);
}

TEST_F(HeaderPassTest, AFileThatCannotBeCreatedStopsThePassWithNoSection) {
  // "CT" comes after AL to CO; a directory of that name cannot be opened.
  ASSERT_TRUE(std::filesystem::create_directory("CT"));

  const std::optional<RunEnd> failure = raisedFailure([&] { HeaderPass(services).run(); });

  ASSERT_TRUE(failure.has_value());
  // This pass sets no section and does not arm failure transfer, so the section is still 0 and a
  // failure cannot be handed on.
  EXPECT_EQ(failures.currentStep().section, 0);
  EXPECT_FALSE(failures.armed());
  EXPECT_FALSE(failures.transfer(failure->number));
  // Files before the blocked one are complete. DE follows CT directly in the writing order, so its
  // absence shows that the pass stopped at once and did not skip ahead.
  EXPECT_EQ(fileContent("CO"), asFile({kZipHeader, "CO", "80*", "81*", "NTSCO"}));
  EXPECT_FALSE(fileContent("DE").has_value());
}

}  // namespace
}  // namespace subforge
