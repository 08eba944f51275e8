// SPDX-License-Identifier: MIT
// What job control tells of the process: whether a shell is left that
// could continue it after a stop.
#pragma once

namespace subforge::job_control {

// Whether the process group is orphaned: no process of the session outside
// the group is the parent of one in it, so none would continue a stop.
// The program's own line of parents is followed out of its group (a shell
// script that runs it may be in the group too); other members are not
// looked at.
bool groupOrphaned();

}  // namespace subforge::job_control
