// SPDX-License-Identifier: MIT
// The part the two floor programs share: the least work that produces the
// same state files as subforge for a generated station list.
//
//   bench_floor_<kind> HEADER_DIR < keys
//
// 1. Copies every file of HEADER_DIR (the 60 state files that subforge writes
//    for an empty station list) into the current directory.
// 2. Takes the detail level from standard input: the first byte that is the
//    key of a level in subforge's table (src/forward/detail_levels.h).
// 3. Reads STATES.TXT of the current directory line by line (lines end in
//    carriage return and line feed; the byte 1Ah ends the list) and appends
//    each record to the file named by its first two characters, upper-cased:
//    the characters from the third on, at most the level's record width of
//    them, less trailing blanks, followed by carriage return and line feed.
//
// How a record is appended is the floor's own: see floor_bare.cpp and
// floor_write_point.cpp. An empty line ends the list early, as it does for
// subforge, with exit status 2.
#pragma once

#include <string_view>

namespace bench {

// Appends `line` (with its line end) to the file `name` of the current
// directory, creating it when missing; exits the program on any failure.
using AppendLine = void (*)(const char* name, std::string_view line);

int runFloor(int argc, char** argv, AppendLine append);

// Reports a failed system call and exits with status 1.
[[noreturn]] void fail(const char* what, const char* name);

}  // namespace bench
