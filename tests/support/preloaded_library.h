// SPDX-License-Identifier: MIT
// A library preloaded into every program that a test starts (LD_PRELOAD,
// or libfaketime, which FAKETIME sets up, as a reproducibility check's time
// variation runs a build) lives inside the program: it needs memory of its
// own, takes locks and answers the program's calls for time and memory. A
// test that limits the program's memory, or judges how it ends under such
// a limit, measures the library then, and skips with the reason given.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace subforge::testing {

// Why a preloaded library makes such a test meaningless here, or nothing
// when no library is preloaded.
inline std::optional<std::string> preloadedLibrary() {
  for (const char* variable : {"LD_PRELOAD", "FAKETIME"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0')
      return std::string(variable) + " is set (" + value +
             "): a preloaded library runs inside the program, with memory, locks and "
             "answers of its own, so what the test measures would be the library";
  }
  return std::nullopt;
}

}  // namespace subforge::testing
