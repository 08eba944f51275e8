// SPDX-License-Identifier: MIT
// The region name table: the display name of each of the 60 regions, by
// state code. Every name is 38 characters long, filled with blanks, so a
// name shown on the screen always covers the one shown before it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace subforge {

class RegionNames {
 public:
  static constexpr std::size_t kNameLength = 38;

  struct Region {
    std::string_view code;  // two characters
    std::string_view name;  // kNameLength characters
  };
  // Every region of the table, in the table's order. The routing table and
  // the header pass name the same 60 codes; a test holds them together.
  static std::span<const Region> regions() noexcept;

  // When `code` is exactly one of the table's codes (case and length
  // counting), its name becomes the shown name; otherwise the shown name
  // stays as it was.
  void lookup(std::string_view code);

  // The name of the last code found; empty until a code has been found.
  std::string_view shownName() const noexcept { return shown_; }

 private:
  std::string_view shown_;
};

}  // namespace subforge
