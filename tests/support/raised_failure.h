// SPDX-License-Identifier: MIT
// Catches the ending that an operation raises, so that a test can check it
// after the operation like any other result.
#pragma once

#include <optional>
#include <utility>

#include "services/failures/failure_transfer.h"

namespace subforge::testing {

// How `operation` ended the run, or nothing when it returned normally.
template <typename Operation>
std::optional<RunEnd> raisedEnding(Operation&& operation) {
  try {
    std::forward<Operation>(operation)();
  } catch (const RunEnd& end) {
    return end;
  }
  return std::nullopt;
}

// The kind of ending that `operation` raised, or nothing.
template <typename Operation>
std::optional<Ending> endingOf(Operation&& operation) {
  const std::optional<RunEnd> end = raisedEnding(std::forward<Operation>(operation));
  if (!end) return std::nullopt;
  return end->how;
}

// The failure that `operation` raised, or nothing when it returned normally.
// Endings other than a failure pass through.
template <typename Operation>
std::optional<RunEnd> raisedFailure(Operation&& operation) {
  try {
    std::forward<Operation>(operation)();
  } catch (const RunEnd& end) {
    if (end.how != Ending::Fatal) throw;
    return end;
  }
  return std::nullopt;
}

}  // namespace subforge::testing
