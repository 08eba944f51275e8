// SPDX-License-Identifier: MIT
#include "forward/region_names.h"

#include <array>
#include <cstdint>
#include <iterator>

namespace subforge {
namespace {

using Region = RegionNames::Region;

// Holds the region rows and turns a two-character code into its row without searching. At compile
// time the rows are checked for size, and an index with a slot for each pair of letters or digits
// is filled from them and checked against them in turn. A lookup at run time computes the slot,
// reads the row number there and keeps that row's name as the shown one. Names are views of string
// literals, so a shown name stays valid for the whole run.
constexpr Region kRegions[] = {
    {"AZ", "Arizona                               "},
    {"AL", "Alabama                               "},
    {"AK", "Alaska                                "},
    {"AR", "Arkansas                              "},
    {"CA", "California                            "},
    {"CO", "Colorado                              "},
    {"CT", "Connecticut                           "},
    {"DE", "Delaware                              "},
    {"FL", "Florida                               "},
    {"GA", "Georgia                               "},
    {"HI", "Hawaii                                "},
    {"ID", "Idaho                                 "},
    {"IL", "Illinois                              "},
    {"IN", "Indiana                               "},
    {"IA", "Iowa                                  "},
    {"KS", "Kansas                                "},
    {"KY", "Kentucky                              "},
    {"LA", "Louisiana                             "},
    {"ME", "Maine                                 "},
    {"MD", "Maryland                              "},
    {"MA", "Massachusetts                         "},
    {"MN", "Minnesota                             "},
    {"MI", "Michigan                              "},
    {"MS", "Mississippi                           "},
    {"MO", "Missouri                              "},
    {"MT", "Montana                               "},
    {"NE", "Nebraska                              "},
    {"NV", "Nevada                                "},
    {"NH", "New Hampshire                         "},
    {"NJ", "New Jersey                            "},
    {"NM", "New Mexico                            "},
    {"NY", "New York                              "},
    {"NC", "North Carolina                        "},
    {"ND", "North Dakota                          "},
    {"OH", "Ohio                                  "},
    {"OK", "Oklahoma                              "},
    {"OR", "Oregon                                "},
    {"PA", "Pennsylvania                          "},
    {"PR", "Puerto Rico                           "},
    {"RI", "Rhode Island                          "},
    {"SC", "South Carolina                        "},
    {"SD", "South Dakota                          "},
    {"TN", "Tennessee                             "},
    {"TX", "Texas                                 "},
    {"UT", "Utah                                  "},
    {"VT", "Vermont                               "},
    {"VA", "Virginia                              "},
    {"WA", "Washington                            "},
    {"WV", "West Virginia                         "},
    {"WI", "Wisconsin                             "},
    {"WY", "Wyoming                               "},
    {"V1", "Maritine Provinces - Canada           "},
    {"V2", "Quebec - Canada                       "},
    {"V3", "Ontario - Canada                      "},
    {"V4", "Manitoba - Canada                     "},
    {"V5", "Saskatchewan - Canada                 "},
    {"V6", "Alberta - Canada                      "},
    {"V7", "British Columbia - Canada             "},
    {"V8", "Northwest & Yukon Territories - Canada"},
    {"XE", "Mexico                                "},
};

// A row dropped or added by mistake stops the build here. Row numbers must also stay below 255 to
// fit the one-byte index beside its empty mark.
static_assert(std::size(kRegions) == 60);

constexpr bool allNamesFull() {
  for (const Region& region : kRegions) {
    if (region.code.size() != 2 || region.name.size() != RegionNames::kNameLength) return false;
  }
  return true;
}
static_assert(allNamesFull(), "every code has two characters and every name 38");

// The place of a code character among the letters A to Z and the digits
// 0 to 9, or -1 for any other byte.
constexpr int codePlace(char c) {
  // Letters take places 0 to 25 and digits 26 to 35. Lower case falls through to -1, which is what
  // makes a lookup case-sensitive.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return 26 + (c - '0');
  return -1;
}
constexpr int kCodePlaces = 36;
// Marks an empty slot; it cannot be mistaken for a row, as these run from 0 to 59.
constexpr std::uint8_t kNoRegion = 0xFF;

// The index in kRegions of each two-character code, by the places of its
// characters: the distribution pass looks a code up for every record.
constexpr std::array<std::uint8_t, kCodePlaces * kCodePlaces> kRegionOfCode = [] {
  std::array<std::uint8_t, kCodePlaces * kCodePlaces> index{};
  // Zero is a real row, Arizona, so slots without a code need the mark instead of the initial
  // zeros.
  index.fill(kNoRegion);
  // The first character picks a block of 36 slots, the second the slot in it: V1 gives 21 * 36 +
  // 27 = 783, which receives row 51.
  for (std::size_t i = 0; i < std::size(kRegions); ++i)
    index[codePlace(kRegions[i].code[0]) * kCodePlaces + codePlace(kRegions[i].code[1])] =
        static_cast<std::uint8_t>(i);
  return index;
}();

constexpr bool allCodesIndexed() {
  for (const Region& region : kRegions) {
    // Must come before the index is read: a place of -1 can still land on a valid slot, as "Ba"
    // would give 1 * 36 - 1 = 35, the slot of "A9".
    if (codePlace(region.code[0]) < 0 || codePlace(region.code[1]) < 0) return false;
    if (kRegions[kRegionOfCode[codePlace(region.code[0]) * kCodePlaces + codePlace(region.code[1])]]
            .code != region.code)
      return false;
  }
  return true;
}
static_assert(allCodesIndexed(), "codes of letters and digits only, each once");

}  // namespace

// The span refers to the constant table itself, so it stays valid after any RegionNames object is
// gone.
std::span<const RegionNames::Region> RegionNames::regions() noexcept {
  return kRegions;
}

// Each early return leaves shown_ untouched, so the caller gets no sign that a code was unknown.
void RegionNames::lookup(std::string_view code) {
  if (code.size() != 2) return;
  const int first = codePlace(code[0]);
  const int second = codePlace(code[1]);
  // Station records can hold any bytes, and a negative place would read another code's slot or
  // fall outside the index.
  if (first < 0 || second < 0) return;
  const std::uint8_t region = kRegionOfCode[first * kCodePlaces + second];
  if (region != kNoRegion) shown_ = kRegions[region].name;
}

}  // namespace subforge
