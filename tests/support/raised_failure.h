// Catches the failure that an operation raises, so that a test can check it
// after the operation like any other result.
#pragma once

#include <optional>
#include <utility>

#include "services/failure_transfer.h"

namespace subforge::testing {

// The failure that `operation` raised, or nothing when it returned normally.
// Other exceptions pass through.
template <typename Operation>
std::optional<Failure> raisedFailure(Operation&& operation) {
  try {
    std::forward<Operation>(operation)();
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

}  // namespace subforge::testing
