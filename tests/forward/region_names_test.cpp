// SPDX-License-Identifier: MIT
#include "forward/region_names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace subforge {
namespace {

// 38 is the length of the longest name, that of V8, so resize adds blanks and cuts none of the
// names.
std::string padded(std::string_view name) {
  std::string text(name);
  text.resize(38, ' ');
  return text;
}

struct KnownRegion {
  std::string_view code;
  std::string_view name;
};

TEST(RegionNames, EveryCodeGivesItsNameFilledTo38Characters) {
  // The 60 regions, from the table of region names.
  constexpr KnownRegion kRegions[] = {
      {"AZ", "Arizona"},
      {"AL", "Alabama"},
      {"AK", "Alaska"},
      {"AR", "Arkansas"},
      {"CA", "California"},
      {"CO", "Colorado"},
      {"CT", "Connecticut"},
      {"DE", "Delaware"},
      {"FL", "Florida"},
      {"GA", "Georgia"},
      {"HI", "Hawaii"},
      {"ID", "Idaho"},
      {"IL", "Illinois"},
      {"IN", "Indiana"},
      {"IA", "Iowa"},
      {"KS", "Kansas"},
      {"KY", "Kentucky"},
      {"LA", "Louisiana"},
      {"ME", "Maine"},
      {"MD", "Maryland"},
      {"MA", "Massachusetts"},
      {"MN", "Minnesota"},
      {"MI", "Michigan"},
      {"MS", "Mississippi"},
      {"MO", "Missouri"},
      {"MT", "Montana"},
      {"NE", "Nebraska"},
      {"NV", "Nevada"},
      {"NH", "New Hampshire"},
      {"NJ", "New Jersey"},
      {"NM", "New Mexico"},
      {"NY", "New York"},
      {"NC", "North Carolina"},
      {"ND", "North Dakota"},
      {"OH", "Ohio"},
      {"OK", "Oklahoma"},
      {"OR", "Oregon"},
      {"PA", "Pennsylvania"},
      {"PR", "Puerto Rico"},
      {"RI", "Rhode Island"},
      {"SC", "South Carolina"},
      {"SD", "South Dakota"},
      {"TN", "Tennessee"},
      {"TX", "Texas"},
      {"UT", "Utah"},
      {"VT", "Vermont"},
      {"VA", "Virginia"},
      {"WA", "Washington"},
      {"WV", "West Virginia"},
      {"WI", "Wisconsin"},
      {"WY", "Wyoming"},
      {"V1", "Maritine Provinces - Canada"},
      {"V2", "Quebec - Canada"},
      {"V3", "Ontario - Canada"},
      {"V4", "Manitoba - Canada"},
      {"V5", "Saskatchewan - Canada"},
      {"V6", "Alberta - Canada"},
      {"V7", "British Columbia - Canada"},
      {"V8", "Northwest & Yukon Territories - Canada"},
      {"XE", "Mexico"},
  };
  // One object serves all lookups, so each name has to replace the one before completely. Iowa,
  // for example, needs 34 blanks after it.
  RegionNames names;
  for (const KnownRegion& region : kRegions) {
    names.lookup(region.code);
    EXPECT_EQ(names.shownName(), padded(region.name)) << region.code;
  }
}

TEST(RegionNames, ShownNameIsEmptyUntilACodeIsFound) {
  RegionNames names;
  // Before the first hit the name is an empty string, not 38 blanks, and a code that is not found
  // does not change that.
  EXPECT_EQ(names.shownName(), "");
  names.lookup("ZZ");
  EXPECT_EQ(names.shownName(), "");
}

TEST(RegionNames, CodesNotInTheTableLeaveTheShownNameAlone) {
  RegionNames names;
  names.lookup("TX");
  // The match is exact in letter case, length and blanks: "tx", "TXX" and "TX " all miss. TX is
  // looked up first, so a miss that cleared or changed the name would show.
  for (std::string_view code : {"DC", "tx", "Tx", "T", "TXX", "", "ZZ", " T", "TX "}) {
    names.lookup(code);
    EXPECT_EQ(names.shownName(), padded("Texas")) << '"' << code << '"';
  }
  // A known code still replaces the name after a row of misses. The V8 name fills all 38
  // characters, so it can be compared without padding.
  names.lookup("V8");
  EXPECT_EQ(names.shownName(), "Northwest & Yukon Territories - Canada");
}

}  // namespace
}  // namespace subforge
