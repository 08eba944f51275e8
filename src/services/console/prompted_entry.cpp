// SPDX-License-Identifier: MIT
#include "services/console/prompted_entry.h"

#include "services/console/console.h"
#include "services/console/line_editor.h"

namespace subforge {

namespace {

// Turns one typed line per prompt into an answer. Both kinds of entry read through promptAndRead:
// whole-line entry stores its result directly, while item entry repeats prompt and read until the
// parser yields a value. The parser works on the text alone and signals a refusal by an empty
// optional, which is what keeps the loop going.
constexpr std::string_view kRedoFromStart = "Redo from start";

std::size_t skipBlanks(std::string_view line, std::size_t from) {
  while (from < line.size() && line[from] == ' ') ++from;
  return from;
}

// Writes the prompt where the cursor stands, without the fit rule, reads
// one line and moves to the start of the row below the one Enter was
// pressed on.
std::string promptAndRead(Console& console, std::string_view prompt) {
  console.writeRaw(prompt);
  LineEditor editor(console);
  std::string line = editor.readLine();
  console.lineEnd();
  return line;
}

}  // namespace

std::optional<std::string> parseItem(std::string_view line) {
  std::size_t at = skipBlanks(line, 0);
  std::string item;
  if (at < line.size() && line[at] == '"') {
    const std::size_t open = at + 1;
    const std::size_t close = line.find('"', open);
    if (close == std::string_view::npos) {
      item = line.substr(open);
      // With no closing quote the item takes the rest of the line, trailing blanks included, so
      // the check for leftovers below always passes.
      at = line.size();
    } else {
      item = line.substr(open, close - open);
      at = close + 1;
    }
  } else {
    std::size_t end = line.find(',', at);
    if (end == std::string_view::npos) end = line.size();
    // In a line that begins with a comma, end equals at; the bound last > at then stops the
    // trimming before it reads in front of the line.
    std::size_t last = end;
    while (last > at && line[last - 1] == ' ') --last;
    item = line.substr(at, last - at);
    at = end;
  }
  // The comma is not stepped over, so A,B stops at index 1 of 3 and is refused, while "A,B" in
  // quotes passes. An empty or blank line gives an empty item, not a refusal.
  if (skipBlanks(line, at) != line.size()) return std::nullopt;
  return item;
}

void enterItemWith(Console& console, std::string_view prompt, std::string& answer,
                   ItemParser parse) {
  for (;;) {
    const std::string line = promptAndRead(console, prompt);
    if (std::optional<std::string> item = parse(line)) {
      answer = std::move(*item);
      return;
    }
    // The cursor is already on a fresh row after promptAndRead, so this line end leaves an empty
    // row above the message.
    console.lineEnd();
    console.writeLine(kRedoFromStart);
  }
}

void enterItem(Console& console, std::string_view prompt, std::string& answer) {
  enterItemWith(console, prompt, answer, parseItem);
}

void enterLine(Console& console, std::string_view prompt, std::string& answer) {
  answer = promptAndRead(console, prompt);
}

}  // namespace subforge
