// SPDX-License-Identifier: MIT
// Takes what the process writes to its standard error (descriptor 2) while
// the object lives, so that a test can check the cause lines a run writes
// there.
//
//   StandardErrorCapture errors;
//   ... run ...
//   EXPECT_EQ(errors.text(), "subforge: XE: cannot append: ...\n");
#pragma once

#include <string>

namespace subforge::testing {

class StandardErrorCapture {
 public:
  StandardErrorCapture();
  // Puts the earlier standard error back.
  ~StandardErrorCapture();
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // Everything written to descriptor 2 so far.
  std::string text() const;

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace subforge::testing
