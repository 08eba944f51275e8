// SPDX-License-Identifier: MIT
// The two channels of a run, each number named once. The main channel holds
// one file at a time for the whole run: each state file in turn during the
// header pass, the station list STATES.TXT during the distribution, then
// MY-INFO. The record channel holds the state file that one station record
// is appended to; it is opened and closed again for every record.
#pragma once

namespace subforge::channels {

inline constexpr int kMain = 1;
inline constexpr int kRecord = 2;

}  // namespace subforge::channels
