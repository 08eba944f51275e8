// SPDX-License-Identifier: MIT
// The routing table built into the program: for each of the 60 regions its
// state code followed by the region's routing designators, and after the
// last region the end marker "EOF". The items are kept as lines of text with
// comma-separated items and are handed out one at a time, front to back.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace subforge {

class RoutingTable {
 public:
  static constexpr std::string_view kEndMarker = "EOF";

  // The built-in table.
  RoutingTable();
  // A table held in `lines`, which must outlive it.
  explicit RoutingTable(std::span<const std::string_view> lines);

  // The next item. An item ends at a comma or at the end of its line; blanks
  // and tabs in front of it are skipped, blanks at its end dropped, blanks
  // inside it kept. Once the lines are used up every call gives the end
  // marker, so a reader never runs past the table.
  std::string_view next();

 private:
  std::span<const std::string_view> lines_;
  std::size_t line_ = 0;
  std::size_t position_ = 0;
};

}  // namespace subforge
