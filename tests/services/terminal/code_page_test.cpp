// SPDX-License-Identifier: MIT
#include "services/terminal/code_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace subforge::code_page {
namespace {

// The single code point that a glyph's UTF-8 text encodes, or nothing when
// the text is not exactly one well-formed UTF-8 character.
std::optional<char32_t> singleCodePoint(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  // The tests run from the highest range down, so the first match gives the length. A lead of 0x80
  // to 0xBF is a continuation byte and yields 0, which the next line rejects.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || text.size() != length) return std::nullopt;
  // The shift strips the length marker: 0xE2 has length 3, so the mask is 0x0F and 2 remains.
  // ASCII skips the mask, which would cut bit 6 from letters.
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits. For "☺" (E2 98 BA), cp goes 2, 0x98, 0x263A.
    cp = (cp << 6) | (next & 0x3F);
  }
  return cp;
}

TEST(CodePageGlyphs, KnownBytesShowTheirGlyphs) {
  struct Case {
    int byte;
    std::string_view glyph;
  };
  const Case cases[] = {
      {0, " "},   {1, "☺"},   {2, "☻"},   {7, "•"},   {8, "◘"},   {13, "♪"},  {20, "¶"},
      {21, "§"},  {27, "←"},  {31, "▼"},  {32, " "},  {65, "A"},  {126, "~"}, {127, "⌂"},
      {128, "Ç"}, {154, "Ü"}, {158, "₧"}, {159, "ƒ"}, {169, "⌐"}, {176, "░"}, {179, "│"},
      {201, "╔"}, {206, "╬"}, {219, "█"}, {224, "α"}, {225, "ß"}, {227, "π"}, {230, "µ"},
      {236, "∞"}, {240, "≡"}, {249, "∙"}, {250, "·"}, {253, "²"}, {254, "■"}, {255, " "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glyphUtf8(static_cast<unsigned char>(c.byte)), c.glyph) << "byte " << c.byte;
  }
}

TEST(CodePageGlyphs, ControlBytesNeverReachTheTerminalRaw) {
  // Byte 0 is left out because its glyph is a plain space, below 0x80.
  for (int byte = 1; byte < 32; ++byte) {
    const std::string_view glyph = glyphUtf8(static_cast<unsigned char>(byte));
    // Must be fatal, since the next check reads glyph[0].
    ASSERT_FALSE(glyph.empty()) << "byte " << byte;
    EXPECT_GE(static_cast<unsigned char>(glyph[0]), 0x80) << "byte " << byte;
  }
  // DEL is a control code too, but lies outside the loop's range.
  EXPECT_GE(static_cast<unsigned char>(glyphUtf8(127)[0]), 0x80);
}

TEST(CodePageGlyphs, EveryByteHasItsOwnSingleCharacterGlyph) {
  std::set<char32_t> seen;
  // 0 and 255 are skipped because both show as a space, like 32, and would count as repeats.
  for (int byte = 1; byte < 255; ++byte) {
    const std::optional<char32_t> cp = singleCodePoint(glyphUtf8(static_cast<unsigned char>(byte)));
    ASSERT_TRUE(cp.has_value()) << "byte " << byte;
    EXPECT_TRUE(seen.insert(*cp).second)
        << "byte " << byte << " repeats the glyph U+" << std::hex << static_cast<unsigned>(*cp);
  }
}

TEST(CodePageByteFor, UpperHalfGlyphsLeadBackToTheirBytes) {
  // Stops before 255, whose space glyph maps back to 32.
  for (int byte = 128; byte < 255; ++byte) {
    const std::optional<char32_t> cp = singleCodePoint(glyphUtf8(static_cast<unsigned char>(byte)));
    ASSERT_TRUE(cp.has_value());
    EXPECT_EQ(byteFor(*cp), byte);
  }
}

TEST(CodePageByteFor, MapsAsciiToItselfAndOtherCharactersAsTheTableSays) {
  struct Case {
    char32_t cp;
    int byte;
  };
  // The mapping is not a full inverse of glyphUtf8: U+263A and U+2302 are the glyphs of bytes 1
  // and 127, yet give -1. U+00A0 gives 255, though that byte is drawn as an ordinary space.
  const Case cases[] = {
      {U'\0', 0},       {U'\x03', 3},        {U'\r', 13},         {U'\x1b', 27},
      {U' ', 32},       {U'A', 65},          {U'z', 122},         {U'\x7f', 127},
      {U'\u00E9', 130}, {U'\u00A0', 255},    {U'\u2588', 219},    {U'\u00B2', 253},
      {U'\u20AC', -1},  {U'\u0080', -1},     {U'\u009B', -1},     {U'\u263A', -1},
      {U'\u2302', -1},  {U'\U0001F600', -1}, {U'\U0010FFFF', -1}, {U'\u00E3', -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(byteFor(c.cp), c.byte) << "U+" << std::hex << static_cast<unsigned>(c.cp);
  }
}

}  // namespace
}  // namespace subforge::code_page
