// SPDX-License-Identifier: MIT
// The exit statuses of a run, each named once. The normal end gives 0, or
// 2 when a failure was transferred during the run (the distribution was cut
// short), so that a script can tell. The end of piped input at a key wait
// gives 0: the script said all it had to say. A fatal stop gives 1, also
// the stop for lack of memory; the break 130. A stop before the first
// screen gives 1, since nothing of the run was done.
#pragma once

namespace subforge::exit_status {

inline constexpr int kSuccess = 0;
inline constexpr int kFatal = 1;
inline constexpr int kCutShort = 2;
inline constexpr int kBreak = 130;
inline constexpr int kStartupStop = 1;

}  // namespace subforge::exit_status
