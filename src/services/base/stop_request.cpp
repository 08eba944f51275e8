// SPDX-License-Identifier: MIT
#include "services/base/stop_request.h"

#include "services/failures/run_end.h"

namespace subforge {

bool StopRequest::request(int signal) noexcept {
  int none = 0;
  // The exchange succeeds only from 0, so the first signal wins: a SIGHUP after SIGTERM returns
  // false.
  return signal_.compare_exchange_strong(none, signal);
}

void StopRequest::reset() noexcept {
  signal_.store(0);
  actedOn_ = false;
}

void StopRequest::actOn() {
  const int sig = signal_.load();
  if (sig == 0 || actedOn_) return;
  // Set before the throw, which leaves no later chance.
  actedOn_ = true;
  throw RunEnd::signal(sig);
}

}  // namespace subforge
