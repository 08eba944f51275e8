// SPDX-License-Identifier: MIT
#include "forward/routing_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace subforge {
namespace {

// Checks how RoutingTable cuts lines of text into items and what the built-in table holds. The
// parsing tests pass lines of their own, while a table built without lines gives the stored data.
// Items come one at a time from next(), so allItems drains a table into a vector, end marker
// included, and the tests compare or search that vector. A drained table gives just the marker, so
// each test builds a fresh one.
std::vector<std::string> allItems(RoutingTable& table) {
  std::vector<std::string> items;
  for (;;) {
    items.emplace_back(table.next());
    // The limit ends the loop at 1001 items if the marker never comes, so that the test fails
    // instead of hanging.
    if (items.back() == "EOF" || items.size() > 1000) return items;
  }
}

TEST(RoutingTableParsing, ItemsAreCutAtCommasAndLineEnds) {
  constexpr std::string_view lines[] = {
      "AL,35*",
      " \t 36*  ,\tNTSAL \t",  // a tab at the end is not a blank: it stays
      "V1, NS      Nova Scotia   ,PEI     Prince Edward Island",
      "EOF",
  };
  RoutingTable table(lines);
  EXPECT_EQ(allItems(table),
            (std::vector<std::string>{"AL", "35*", "36*", "NTSAL \t", "V1", "NS      Nova Scotia",
                                      "PEI     Prince Edward Island", "EOF"}));
}

TEST(RoutingTableParsing, GivesTheEndMarkerOnceTheLinesAreUsedUp) {
  constexpr std::string_view lines[] = {"XE, MEX"};
  RoutingTable table(lines);
  EXPECT_EQ(table.next(), "XE");
  EXPECT_EQ(table.next(), "MEX");
  EXPECT_EQ(table.next(), "EOF");
  EXPECT_EQ(table.next(), "EOF");
}

TEST(BuiltInRoutingTable, Holds317ItemsInSixtyGroupsEndingWithTheMarker) {
  RoutingTable table;
  const std::vector<std::string> items = allItems(table);
  ASSERT_EQ(items.size(), 317u);
  EXPECT_EQ(items.front(), "AL");
  EXPECT_EQ(items[items.size() - 2], "MEX");
  EXPECT_EQ(items.back(), "EOF");

  int codes = 0;
  // The last item is the marker, so the loop stops before it. Two-character items are the codes
  // that open a group: 60 codes and 256 other items make up the 316 looked at here.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    const std::string& item = items[i];
    EXPECT_FALSE(item.empty()) << "item " << i;
    EXPECT_NE(item, "EOF") << "item " << i;
    EXPECT_EQ(item.find(','), std::string::npos) << item;
    EXPECT_NE(item.front(), ' ') << item;
    EXPECT_NE(item.back(), ' ') << item;
    if (item.size() == 2) ++codes;
  }
  EXPECT_EQ(codes, 60);
}

// The items around the places where the table looks irregular, in order.
TEST(BuiltInRoutingTable, KeepsTheIrregularGroupsAsStored) {
  RoutingTable table;
  const std::vector<std::string> items = allItems(table);
  auto groupOf = [&](std::string_view code) {
    std::vector<std::string> group;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i] != code) continue;
      // A group runs to the next two-character item or to the marker, so XE gives MEX alone. The
      // outer loop goes on after a match, so a code stored twice would show both groups.
      for (std::size_t j = i + 1; j < items.size() && items[j].size() != 2 && items[j] != "EOF";
           ++j) {
        group.push_back(items[j]);
      }
    }
    return group;
  };
  EXPECT_EQ(groupOf("ME"), (std::vector<std::string>{"039*", "04*"}));
  EXPECT_EQ(groupOf("MD"), (std::vector<std::string>{"20*", "21*", "NTSME"}));
  EXPECT_EQ(groupOf("CA"),
            (std::vector<std::string>{"90*", "91*", "92*", "93*", "94*", "96*", "960*", "961*",
                                      "962*", "963*", "964*", "965*", "966*", "NTSCA"}));
  EXPECT_EQ(groupOf("PR"), (std::vector<std::string>{"006*", "007*", "009*", "NTSPR"}));
  EXPECT_EQ(groupOf("V2"),
            (std::vector<std::string>{"PQ      Quebec", "QUE     Quebec", "NTSPQ", "NTSQUE"}));
  EXPECT_EQ(groupOf("V8"),
            (std::vector<std::string>{"YT      Yukon Territory", "NWT     Northwest Territory",
                                      "NTSYT", "NTSNWT"}));
  EXPECT_EQ(groupOf("XE"), (std::vector<std::string>{"MEX"}));
}

}  // namespace
}  // namespace subforge
