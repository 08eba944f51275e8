// SPDX-License-Identifier: MIT
#include "forward/region_names.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "forward/header_pass.h"
#include "forward/routing_table.h"

namespace subforge {
namespace {

// Fills a name with blanks to the 38 characters of the name field: "Arizona" gets 31 of them. A
// longer name would be cut.
std::string padded(std::string_view name) {
  std::string text(name);
  text.resize(38, ' ');
  return text;
}

struct KnownRegion {
  std::string_view code;
  std::string_view name;
};

TEST(RegionNames, ACodeGivesItsNameFilledTo38Characters) {
  // A few regions of each kind: first and last of the table, names of
  // several words, the Canadian call areas (the longest name fills the
  // field), Mexico.
  constexpr KnownRegion kRegions[] = {
      {"AZ", "Arizona"},
      {"AL", "Alabama"},
      {"NH", "New Hampshire"},
      {"PR", "Puerto Rico"},
      {"WV", "West Virginia"},
      {"V1", "Maritine Provinces - Canada"},
      {"V8", "Northwest & Yukon Territories - Canada"},
      {"XE", "Mexico"},
  };
  // One object serves all the lookups, so each name found has to replace the one before.
  RegionNames names;
  for (const KnownRegion& region : kRegions) {
    names.lookup(region.code);
    EXPECT_EQ(names.shownName(), padded(region.name)) << region.code;
  }
}

TEST(RegionNames, EveryRegionOfTheTableIsFoundByItsCode) {
  RegionNames names;
  for (const RegionNames::Region& region : RegionNames::regions()) {
    names.lookup(region.code);
    // Addresses are compared, not texts: the shown name is a view of the table's own entry,
    // already filled to its full length, and not a copy.
    EXPECT_EQ(names.shownName().data(), region.name.data()) << region.code;
    EXPECT_EQ(names.shownName().size(), RegionNames::kNameLength) << region.code;
  }
}

// The three tables of the region set, the routing table (whose two-character
// items are the state codes), the region names and the header pass's codes,
// name the same regions.
TEST(RegionSet, RoutingTableAndRegionNamesNameTheSameSixtyRegions) {
  std::vector<std::string_view> routed;
  RoutingTable table;
  // The table hands out its items one by one, so the loop must stop at the end marker. Items of
  // any other length than two are not state codes and are passed over.
  for (std::string_view item = table.next(); item != RoutingTable::kEndMarker; item = table.next())
    if (item.size() == 2) routed.push_back(item);
  std::vector<std::string_view> named;
  for (const RegionNames::Region& region : RegionNames::regions()) named.push_back(region.code);

  EXPECT_EQ(routed.size(), 60u);
  EXPECT_EQ(std::set<std::string_view>(routed.begin(), routed.end()).size(), routed.size())
      << "a state code twice in the routing table";
  EXPECT_EQ(std::set<std::string_view>(routed.begin(), routed.end()),
            std::set<std::string_view>(named.begin(), named.end()));
  // The sets above hide repeats. As the routed codes are all different, an equal count here proves
  // that no region is named twice either.
  EXPECT_EQ(named.size(), routed.size());
}

// The expected codes are taken from the names in the region table, so a change to either side
// alone fails here.
TEST(RegionSet, HeaderPassCodesAreTheCanadianCallAreasAndMexico) {
  std::set<std::string_view> canadian;
  std::string_view mexico;
  for (const RegionNames::Region& region : RegionNames::regions()) {
    if (region.name.find(" - Canada") != std::string_view::npos) canadian.insert(region.code);
    // Names are filled with blanks, hence the blank after "Mexico". If no name matched, the code
    // would stay empty.
    if (region.name.starts_with("Mexico ")) mexico = region.code;
  }
  EXPECT_EQ(std::set<std::string_view>(std::begin(HeaderPass::kPostalCodeRegions),
                                       std::end(HeaderPass::kPostalCodeRegions)),
            canadian);
  EXPECT_EQ(HeaderPass::kRegionWithoutCodeLine, mexico);
}

// Before the first code is found the name has no characters at all, not 38 blanks, and a failed
// lookup does not change that.
TEST(RegionNames, ShownNameIsEmptyUntilACodeIsFound) {
  RegionNames names;
  EXPECT_EQ(names.shownName(), "");
  names.lookup("ZZ");
  EXPECT_EQ(names.shownName(), "");
}

TEST(RegionNames, CodesNotInTheTableLeaveTheShownNameAlone) {
  RegionNames names;
  names.lookup("TX");
  // Only an exact match counts: case is not folded, blanks are not trimmed, and neither a part of
  // a code nor a longer one is accepted. A caller must pass exactly the two upper-case characters.
  for (std::string_view code : {"DC", "tx", "Tx", "T", "TXX", "", "ZZ", " T", "TX "}) {
    names.lookup(code);
    EXPECT_EQ(names.shownName(), padded("Texas")) << '"' << code << '"';
  }
  // Misses do not block a later match. This name is 38 characters long by itself, so it needs no
  // filling.
  names.lookup("V8");
  EXPECT_EQ(names.shownName(), "Northwest & Yukon Territories - Canada");
}

}  // namespace
}  // namespace subforge
