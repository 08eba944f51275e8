// SPDX-License-Identifier: MIT
// Prompted entry: a prompt, one line typed with the line editor, and the
// answer taken from it. Item entry takes one item of the line (parseItem)
// and asks again with "Redo from start" when the line holds more; whole-line
// entry takes the line as typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace subforge {

class Console;

// The item of a typed line, or nothing when the line is malformed. Leading
// blanks are skipped; an item that opens with a double quote runs to the
// next double quote (or the end of the line) and keeps everything inside;
// any other item runs to the first comma or the end of the line and loses
// its trailing blanks. Only blanks may follow the item.
std::optional<std::string> parseItem(std::string_view line);

// Writes the prompt at the console's cursor and lets the operator type one
// line. enterItem stores one item of the line (asking again with "Redo from
// start" while the line is malformed); enterLine stores the whole line.
void enterItem(Console& console, std::string_view prompt, std::string& answer);
void enterLine(Console& console, std::string_view prompt, std::string& answer);

using ItemParser = std::optional<std::string> (*)(std::string_view line);

// Item entry with the item taken by `parse`; enterItem passes parseItem. A lack of memory while the
// item is taken goes on as std::bad_alloc to the run's stop "Out of memory", leaving `answer` as it
// was.
void enterItemWith(Console& console, std::string_view prompt, std::string& answer,
                   ItemParser parse);

}  // namespace subforge
