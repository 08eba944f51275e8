// SPDX-License-Identifier: MIT
// Feeds arbitrary typed lines of up to 255 characters to parseItem, which
// takes the item of item entry, and checks what any item taken from a line
// must look like.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "services/console/prompted_entry.h"

namespace {

constexpr std::size_t kMaxLine = 255;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size < kMaxLine ? size : kMaxLine);
  const std::optional<std::string> item = subforge::parseItem(line);

  const std::size_t first = line.find_first_not_of(' ');
  const bool quoted = first != std::string::npos && line[first] == '"';

  if (!item) {
    // Only a comma after an unquoted item, or something after a closing
    // double quote, makes a line malformed.
    check(line.find_first_of(",\"") != std::string::npos);
    return 0;
  }
  check(line.find(*item) != std::string::npos);
  if (quoted) {
    check(item->find('"') == std::string::npos);
    check(subforge::parseItem("\"" + *item + "\"") == item);
  } else {
    check(item->find(',') == std::string::npos);
    if (!item->empty()) {
      check(item->front() != ' ' && item->back() != ' ');
      check(item->front() != '"');
    }
    // An unquoted item is a well-formed line of its own.
    check(subforge::parseItem(*item) == item);
    // A line that is blanks or empty gives the empty item.
    if (first == std::string::npos) check(item->empty());
  }
  return 0;
}
