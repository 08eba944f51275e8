#include "forward/region_names.h"

#include <iterator>

namespace subforge {
namespace {

struct Region {
  std::string_view code;
  std::string_view name;
};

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

static_assert(std::size(kRegions) == 60);

constexpr bool allNamesFull() {
  for (const Region& region : kRegions) {
    if (region.code.size() != 2 || region.name.size() != RegionNames::kNameLength) return false;
  }
  return true;
}
static_assert(allNamesFull(), "every code has two characters and every name 38");

}  // namespace

void RegionNames::lookup(std::string_view code) {
  // Every code occurs once, so the first match is the only one.
  if (code.size() != 2) return;
  for (const Region& region : kRegions) {
    if (region.code[0] == code[0] && region.code[1] == code[1]) {
      shown_ = region.name;
      return;
    }
  }
}

}  // namespace subforge
