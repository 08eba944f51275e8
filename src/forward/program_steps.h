// SPDX-License-Identifier: MIT
// The steps of the program as a failure report names them. Each stage marks
// the step it is about to carry out (FailureTransfer::markStep); a failure
// raised by a service call of that step is reported with its section number
// and its address, printed as 1000:OOOO with the offset below.
//
// Section 0 stands for a step of no section; its report reads
// "<message> in line No line number in module SUBFORGE at address ...".
#pragma once

#include "services/failures/failure_transfer.h"

namespace subforge::steps {

// Taking the lock on the directory, before anything else.
inline constexpr Step kLockDirectory{0, 0x0008};
// Locking the state files that another directory reaches too.
inline constexpr Step kLockStateFiles{0, 0x000C};

// Header pass, outside its header-line step.
inline constexpr Step kHeaderClear{0, 0x0010};
inline constexpr Step kHeaderStandBy{0, 0x0018};
inline constexpr Step kHeaderCreateFile{0, 0x0020};
inline constexpr Step kHeaderWriteItem{0, 0x0030};
inline constexpr Step kHeaderCloseFile{0, 0x0040};
// Header-line step of the header pass; region name lookup.
inline constexpr Step kHeaderLines{100, 0x0A10};

// Detail menu and its key choice.
inline constexpr Step kDetailMenu{0, 0x0100};
inline constexpr Step kDetailChoice{3, 0x0130};

// Distribution pass: progress screen, reading the list, opening the state file.
inline constexpr Step kProgressTitle{4, 0x0140};
inline constexpr Step kOpenStationList{4, 0x0150};
inline constexpr Step kCheckListEnd{4, 0x0154};
inline constexpr Step kShowLineNumber{4, 0x0158};
inline constexpr Step kReadStationRecord{4, 0x0160};
// The region name lookup of a station record's state code.
inline constexpr Step kRegionLookup{100, 0x0A00};
inline constexpr Step kOpenStateFile{4, 0x0170};
inline constexpr Step kShowRegionName{4, 0x0180};
// Writing a level's option message: a step of each row of detail_levels.h.
// Arming the handler, writing the record, closing the state file, list end.
inline constexpr Step kAppendRecord{30, 0x0300};

// Station information dialogue.
inline constexpr Step kDialogueEntry{50, 0x0500};
inline constexpr Step kQuestionChoice{60, 0x0600};
inline constexpr Step kStationEntries{70, 0x0700};
inline constexpr Step kConfirmChoice{85, 0x0850};
inline constexpr Step kWriteMyInfo{87, 0x0870};
inline constexpr Step kEndOfRun{90, 0x0900};

}  // namespace subforge::steps
