// SPDX-License-Identifier: MIT
// bench_generate_stations: writes a station list of RECORDS records to
// standard output, the same list for the same RECORDS and SEED.
//
//   bench_generate_stations RECORDS [SEED] > STATES.TXT
//
// Each record is one line ending in carriage return and line feed: the state
// code in columns 1-2, then Call (3-10), City (11-34), Sysop (35-43), Zip
// (44-49), two User frequencies (50-57, 58-65) and two BBS frequencies
// (66-73, 74-80), each field padded with blanks to its width. The codes are
// spread unevenly over the 60 regions, like real station counts, with about
// one record in a thousand for a code outside them (a new state file). Many
// records end early (after Call, City, Zip or the User fields), a few hold
// the state code only, some have a blank field inside or a trailing blank in
// column 81. There are no empty lines and the codes hold only capital letters
// and digits, so every record is one that the program distributes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Deterministic on every platform (the standard distributions are not).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A number from 0 to bound - 1.
  unsigned below(unsigned bound) { return static_cast<unsigned>(next() % bound); }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(static_cast<unsigned>(items.size()))];
  }

 private:
  std::uint64_t state_;
};

struct Region {
  const char* code;
  unsigned weight;
};

// Weights roughly follow how many stations each region has.
const std::vector<Region> kRegions = {
    {"AL", 6},  {"AK", 2}, {"AZ", 7},  {"AR", 4},  {"CA", 40}, {"CO", 7},  {"CT", 5},  {"DE", 1},
    {"FL", 22}, {"GA", 9}, {"HI", 2},  {"ID", 3},  {"IL", 12}, {"IN", 8},  {"IA", 4},  {"KS", 4},
    {"KY", 5},  {"LA", 5}, {"ME", 2},  {"MD", 7},  {"MA", 8},  {"MN", 7},  {"MI", 11}, {"MS", 3},
    {"MO", 7},  {"MT", 2}, {"NE", 3},  {"NV", 3},  {"NH", 2},  {"NJ", 10}, {"NM", 3},  {"NY", 18},
    {"NC", 10}, {"ND", 1}, {"OH", 13}, {"OK", 5},  {"OR", 6},  {"PA", 14}, {"PR", 2},  {"RI", 1},
    {"SC", 5},  {"SD", 1}, {"TN", 7},  {"TX", 26}, {"UT", 4},  {"VT", 1},  {"VA", 10}, {"WA", 10},
    {"WV", 2},  {"WI", 7}, {"WY", 1},  {"V1", 2},  {"V2", 5},  {"V3", 9},  {"V4", 2},  {"V5", 2},
    {"V6", 3},  {"V7", 5}, {"V8", 1},  {"XE", 3},
};

// Codes outside the 60 regions, as they turn up in real lists.
const std::vector<std::string> kUnknownCodes = {"ZZ", "QQ", "DL", "JA"};

const std::vector<std::string> kCities = {
    "Springfield",      "Riverside",        "Fairview",
    "Franklin",         "Greenville",       "Clinton",
    "Madison",          "Georgetown",       "Salem",
    "Arlington",        "Ashland",          "Burlington",
    "Manchester",       "Milton",           "Oxford",
    "Bristol",          "Dayton",           "Dover",
    "Hudson",           "Kingston",         "Marion",
    "Newport",          "Auburn",           "Jackson",
    "Lexington",        "Mount Vernon",     "Oak Ridge",
    "Pleasant Valley",  "Lake Forest",      "North Little Rock",
    "West Palm Beach",  "Colorado Springs", "Saint Petersburg",
    "Huntington Beach", "Rancho Cucamonga", "Fort Lauderdale",
    "Halifax, NS",      "Quebec, PQ",       "Thunder Bay, ON",
    "Moose Jaw, SK",    "Red Deer, AB",     "Prince George, BC",
    "Guadalajara",      "San Juan",         "Mayaguez",
    "El Paso",          "Sioux Falls",      "Cedar Rapids"};

const std::vector<std::string> kSysops = {"Pat",    "Sam",  "Terry", "Chris",   "Dana",  "Robin",
                                          "Kim",    "Val",  "Sky",   "Max",     "Lee",   "Jo",
                                          "Morgan", "Alex", "Jamie", "Charlie", "Bobbie"};

std::string padded(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

std::string letters(Random& random, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('A' + random.below(26));
  return text;
}

std::string digits(Random& random, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random.below(10));
  return text;
}

std::string call(Random& random) {
  // Each draw in its own statement: the operands of + are taken in no fixed
  // order, and the list must be the same whatever the compiler.
  std::string text = "QX";
  text += digits(random, 1);
  text += letters(random, 2 + random.below(2));
  if (random.below(20) == 0) {
    text += '-';
    text += digits(random, 1);
  }
  return text;
}

std::string zip(Random& random, bool canadian) {
  if (!canadian) return digits(random, 5);
  std::string text;
  for (int i = 0; i < 3; ++i) {
    text += letters(random, 1);
    text += digits(random, 1);
  }
  return text;
}

// A frequency in MHz such as "145.064" or "440.58", or blanks for a field
// the station left empty.
std::string frequency(Random& random, const char* band, int decimals) {
  if (random.below(12) == 0) return "";
  std::string text = band;
  text += '.';
  text += digits(random, decimals);
  return text;
}

class StationGenerator {
 public:
  explicit StationGenerator(std::uint64_t seed) : random_(seed) {
    for (const Region& region : kRegions) totalWeight_ += region.weight;
  }

  std::string record() {
    std::string code = stateCode();
    bool canadian = code[0] == 'V' && code[1] >= '1' && code[1] <= '8';
    std::string text = code;
    // How far the record goes, in tenths of a percent.
    unsigned length = random_.below(1000);
    if (length < 5) return text;
    if (length < 35) return text + call(random_);
    text += padded(call(random_), 8);
    text += padded(random_.pick(kCities), 24);
    if (length < 95) return text;
    text += padded(random_.pick(kSysops), 9);
    text += padded(zip(random_, canadian), 6);
    if (length < 345) return text;
    const char* userBand = random_.below(2) ? "145" : "144";
    text += padded(frequency(random_, userBand, 3), 8);
    if (length < 405) return text;
    const char* secondUserBand = random_.below(3) ? "440" : "223";
    text += padded(frequency(random_, secondUserBand, 2), 8);
    if (length < 555) return text;
    text += padded(frequency(random_, "145", 2), 8);
    text += padded(frequency(random_, "223", 2), 7);
    if (length < 900) return text;
    return text + " ";
  }

 private:
  std::string stateCode() {
    if (random_.below(1000) == 0) return random_.pick(kUnknownCodes);
    unsigned draw = random_.below(totalWeight_);
    for (const Region& region : kRegions) {
      if (draw < region.weight) return region.code;
      draw -= region.weight;
    }
    return kRegions.back().code;
  }

  Random random_;
  unsigned totalWeight_ = 0;
};

bool parseCount(const char* text, unsigned long long& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return *text != '\0' && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long records = 0;
  unsigned long long seed = 1;
  if (argc < 2 || argc > 3 || !parseCount(argv[1], records) ||
      (argc == 3 && !parseCount(argv[2], seed))) {
    std::fprintf(stderr, "usage: %s RECORDS [SEED] > STATES.TXT\n", argv[0]);
    return 2;
  }
  StationGenerator generator(seed);
  std::string block;
  for (unsigned long long i = 0; i < records; ++i) {
    block += generator.record();
    block += "\r\n";
    if (block.size() >= (1 << 16)) {
      if (std::fwrite(block.data(), 1, block.size(), stdout) != block.size()) return 1;
      block.clear();
    }
  }
  if (std::fwrite(block.data(), 1, block.size(), stdout) != block.size()) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}
