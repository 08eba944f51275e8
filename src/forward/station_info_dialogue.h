// SPDX-License-Identifier: MIT
// The last pass of a run: asks whether the station's details were already
// sent to the station database and, if not, collects nine answers about the
// station, shows them for confirmation and writes them to MY-INFO in the
// current directory, for the operator to send to the database's maintainer.
//
// The dialogue is entered at one step, whether the distribution pass ended
// at the end of the station list or a failure was transferred to it. That
// step closes the station list and spends the failure handler, so every
// failure from then on stops the program.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "services/services.h"

namespace subforge {

// The nine answers about the station, in the order they are asked.
struct StationInfo {
  static constexpr std::size_t kAnswers = 9;
  std::array<std::string, kAnswers> answers;
};

class StationInfoDialogue {
 public:
  static constexpr std::string_view kInfoFile = "MY-INFO";

  explicit StationInfoDialogue(Services& services) : services_(services) {}

  // Runs from the entry step on. Returns once the operator has said that
  // the details were sent, or once MY-INFO has been written; the run then
  // ends.
  void run();

 private:
  // The question screen; true when the details were sent already.
  bool detailsAlreadySent();
  void explain();
  void enterAnswers();
  // The review screen; true when the operator confirms the answers.
  bool answersConfirmed();
  void writeInfoFile();

  Services& services_;
  StationInfo info_;
};

}  // namespace subforge
