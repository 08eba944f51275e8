// SPDX-License-Identifier: MIT
// The services that every stage of a run uses, handed to the stages together.
#pragma once

#include "services/console/console.h"
#include "services/failures/failure_transfer.h"
#include "services/files/text_file.h"

namespace subforge {

struct Services {
  Console& console;
  TextFile& files;
  FailureTransfer& failures;
};

}  // namespace subforge
