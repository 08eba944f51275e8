// SPDX-License-Identifier: MIT
// The console's code page: each byte of a text is shown as the glyph of
// code page 437, and typed Unicode characters are turned back into its bytes.
#pragma once

#include <string_view>

namespace subforge::code_page {

// The UTF-8 form of the glyph of a code-page byte. Bytes below 32 and 127
// have their pictorial glyphs (smileys, arrows, the house), byte 0 and 255
// a blank, so that a control byte never reaches the terminal raw.
std::string_view glyphUtf8(unsigned char byte);

// The code-page byte whose glyph is the Unicode code point `cp`, or -1 when
// the code page has none. Code points 32 to 126 map to themselves; control
// characters below 32 and 127 map to themselves too (typed control keys).
int byteFor(char32_t cp);

}  // namespace subforge::code_page
