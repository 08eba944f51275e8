// SPDX-License-Identifier: MIT
#include "services/failures/failure_cause.h"

#include <algorithm>
#include <cstring>

namespace subforge {
namespace {

constexpr std::string_view kCut = "...";

// Appends to a line of fixed room, cutting what does not fit.
class LineText {
 public:
  explicit LineText(std::span<char> room) : room_(room) {}
  void add(std::string_view text) noexcept {
    const std::size_t count = std::min(text.size(), room_.size() - length_);
    std::memcpy(room_.data() + length_, text.data(), count);
    length_ += count;
  }
  // Keeps room for the line feed that ends the line.
  void end() noexcept {
    if (length_ == room_.size()) --length_;
    room_[length_++] = '\n';
  }
  std::size_t length() const noexcept { return length_; }

 private:
  std::span<char> room_;
  std::size_t length_ = 0;
};

// The system's message for `error`, in `buffer` or a static text. Both
// forms of strerror_r are taken, so that no allocating call is needed.
[[maybe_unused]] const char* messageFrom(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* messageFrom(const char* result, const char*) {
  return result;
}

}  // namespace

FailureCause FailureCause::ofError(std::string_view file, const char* operation,
                                   int error) noexcept {
  FailureCause cause;
  if (file.size() > kFileRoom) {
    std::memcpy(cause.file.data(), file.data(), kFileRoom - kCut.size());
    std::memcpy(cause.file.data() + kFileRoom - kCut.size(), kCut.data(), kCut.size());
    cause.fileLength = kFileRoom;
  } else if (!file.empty()) {
    std::memcpy(cause.file.data(), file.data(), file.size());
    cause.fileLength = file.size();
  }
  cause.operation = operation;
  cause.error = error;
  return cause;
}

FailureCause FailureCause::refusal(std::string_view file, const char* reason,
                                   const char* operation) noexcept {
  FailureCause cause = ofError(file, operation, 0);
  cause.reason = reason;
  return cause;
}

FailureCause FailureCause::outOfMemory(std::string_view file) noexcept {
  return ofError(file, "out of memory", 0);
}

std::size_t FailureCause::formatLine(std::string_view program, std::string_view failureMessage,
                                     std::span<char, kLineRoom> line) const noexcept {
  LineText text(line);
  text.add(program);
  text.add(": ");
  if (!known()) {
    text.add(failureMessage);
  } else {
    std::array<char, kFileRoom> shown;
    for (std::size_t i = 0; i < fileLength; ++i) shown[i] = shownChar(file[i]);
    // An empty name (a refusal of the empty name itself) is left out.
    if (fileLength > 0) {
      text.add({shown.data(), fileLength});
      text.add(": ");
    }
    text.add(operation);
    if (error != 0 || reason != nullptr) text.add(": ");
    if (error != 0) {
      std::array<char, 128> buffer{};
      text.add(messageFrom(strerror_r(error, buffer.data(), buffer.size()), buffer.data()));
    } else if (reason != nullptr) {
      text.add(reason);
    }
  }
  text.end();
  return text.length();
}

}  // namespace subforge
