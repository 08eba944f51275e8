// SPDX-License-Identifier: MIT
#include "forward/routing_table.h"

namespace subforge {
namespace {

// Each region: its state code, then its zip-code prefixes, its traffic-system
// designators and, for the Canadian call areas, its province lines (the
// abbreviation padded to 8 characters, then the province name). How the
// items are spread over lines has no meaning.
constexpr std::string_view kBuiltInLines[] = {
    "AL, 35*, 36*, NTSAL",
    "AK, 995*, 996*, 997*, 998*, 999*, NTSAK",
    "AZ, 85*, 86*, NTSAZ",
    "AR, 716*, 717*, 718*, 719*, 72*, NTSAR",
    "CA, 90*, 91*, 92*, 93*, 94*, 96*, 960*, 961*, 962*, 963*, 964*, 965*, 966*, NTSCA",
    "CO, 80*, 81*, NTSCO",
    "CT, 06*, NTSCT",
    "DE, 197*, 198*, 199*, NTSDE",
    "FL, 32*, 33*, 34*, NTSFL",
    "GA, 30*, 31*, NTSGA",
    "HI, 967*, 968*, NTSHI",
    "ID, 832*, 833*, 834*, 835*, 836*, 837*, 838*, 839*, NTSID",
    "IL, 60*, 61*, 62*, NTSIL",
    "IN, 46*, 47*, NTSIN",
    "IA, 50*, 51*, 52*, NTSIA",
    "KS, 66*, 67*, NTSKS",
    "KY, 40*, 41*, 42*, NTSKY",
    "LA, 70*, 710*, 711*, 712*, 713*, 714*, 715*, NTSLA",
    "ME, 039*, 04*",
    "MD, 20*, 21*, NTSME",
    "MA, 01*, 020*, 021*, 022*, 023*, 024*, 025*, 026*, 027*, NTSMA",
    "MI, 48*, 49*, NTSMI",
    "MN, 55*, 56*, NTSMN",
    "MS, 386*, 387*, 388*, 389*, NTSMS",
    "MO, 63*, 64*, 65*, NTSMO",
    "MT, 59*, NTSMT",
    "NE, 68*, 69*, NTSNE",
    "NV, 89*, NTSNV",
    "NH, 030*, 031*, 032*, 033*, 034*, 035*, 036*, 037*, 038*, NTSNH",
    "NJ, 07*, 08*, NTSNJ",
    "NM, 87*, 88*, NTSNM",
    "NY, 10*, 12*, 13*, 14*, NTSNY",
    "NC, 27*, 28*, NTSNC",
    "ND, 58*, NTSND",
    "OH, 43*, 44*, 45*, NTSOH",
    "OK, 73*, 74*, NTSOK",
    "OR, 97*, NTSOR",
    "PA, 15*, 16*, 17*, 18*, 19*, NTSPA",
    "RI, 028*, 029*, NTSRI",
    "SC, 29*, NTSSC",
    "SD, 57*, NTSSD",
    "TN, 37*, 380*, 381*, 382*, 383*, 384*, 385*, NTSTN",
    "TX, 75*, 76*, 77*, 78*, 79*, NTSTX",
    "UT, 84*, NTSUT",
    "VT, 05*, NTSVT",
    "VA, 22*, 23*, 240*, 241*, 242*, 243*, 244*, 245*, 246*, NTSVA",
    "WA, 98*, 990*, 991*, 992*, 993*, 994*, NTSWA",
    "WV, 247*, 248*, 249*, 25*, 26*, NTSWV",
    "WI, 53*, 54*, NTSWI",
    "WY, 82*, 830*, 831*, NTSWY",
    "PR, 006*, 007*, 009*, NTSPR",
    "V1, NS      Nova Scotia, NB      New Brunswick, NF      Newfoundland",
    "LB      Labrador, PE      Prince Edward Island, PEI     Prince Edward Island, NTSNS",
    "NTSNB, NTSNF, NTSLB, NTSPE, NTSPEI",
    "V2, PQ      Quebec, QUE     Quebec, NTSPQ, NTSQUE",
    "V3, ON      Ontario, ONT     Ontario, NTSON, NTSONT",
    "V4, MB      Manitoba, NTSMB",
    "V5, SK      Saskatchewan, NTSSK",
    "V6, AB      Alberta, NTSAB",
    "V7, BC      British Columbia, NTSBC",
    "V8, YT      Yukon Territory, NWT     Northwest Territory, NTSYT, NTSNWT",
    "XE, MEX",
    "EOF",
};

}  // namespace

// The built-in lines have static storage, so the span stays valid for as long as a table reads
// them.
RoutingTable::RoutingTable() : lines_(kBuiltInLines) {}

RoutingTable::RoutingTable(std::span<const std::string_view> lines) : lines_(lines) {}

// Cuts one item out of the current line and moves the position past it. For "AL, 35*, 36*, NTSAL"
// the first call finds the comma at 2, returns "AL" and leaves position_ at 3; the second skips
// the blank, finds the comma at 7 and returns "35*".
std::string_view RoutingTable::next() {
  // The built-in table's own last item "EOF" is read like any other; the calls after it end here
  // with the same text.
  if (line_ >= lines_.size()) return kEndMarker;
  const std::string_view line = lines_[line_];

  std::size_t begin = position_;
  while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t')) ++begin;

  // begin is at most the line's size, so the search stays in range even after a trailing comma; it
  // then finds nothing and the item is empty.
  std::size_t end = line.find(',', begin);
  // Without a further comma this is the line's last item, so the next call starts at the front of
  // the following line.
  if (end == std::string_view::npos) {
    end = line.size();
    ++line_;
    position_ = 0;
  } else {
    position_ = end + 1;
  }

  // The bound stops an empty item, where begin equals end, from trimming back past its own start.
  std::size_t last = end;
  while (last > begin && line[last - 1] == ' ') --last;
  // A view into the line, not a copy: it outlives further calls, but not the line's text.
  return line.substr(begin, last - begin);
}

}  // namespace subforge
