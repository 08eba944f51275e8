// SPDX-License-Identifier: MIT
// TextFile: reading lines.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "services/failures/failure_numbers.h"
#include "services/files/text_file.h"
#include "services/files/text_file_channel.h"

namespace subforge {
namespace {

using text_file::kMark;

bool isSpecial(char byte) {
  return byte == '\r' || byte == '\n' || byte == '\0' || byte == kMark;
}

// The first byte of [begin, end) that a reader must look at on its own: one
// that ends a line, ends the file or is dropped; `end` when there is none.
// Each of these bytes lies below 20h, which text seldom holds: a block of
// bytes is looked at together, 16 at a time where the processor compares
// 16 bytes in one step (SSE2), else 8 in a word, and only a block that holds
// such a byte is looked at byte by byte.
const char* nextSpecial(const char* begin, const char* end) {
  const char* p = begin;
#if defined(__SSE2__)
  const __m128i highestLow = _mm_set1_epi8(0x1F);
  for (; end - p >= 16; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A byte is below 20h where the lesser of it and 1Fh is itself: one bit
    // of `low` for each such byte, the first byte lowest.
    auto low = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(block, highestLow), block)));
    for (; low != 0; low &= low - 1)
      if (const char* q = p + std::countr_zero(low); isSpecial(*q)) return q;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // Nonzero when a byte of the word is below 20h.
    if (((word - kOnes * 0x20) & ~word & kHighBits) == 0) continue;
    for (const char* q = p; q != p + 8; ++q)
      if (isSpecial(*q)) return q;
  }
  for (; p != end; ++p)
    if (isSpecial(*p)) return p;
  return end;
}

}  // namespace

// Looks at the next byte without taking it, refilling the buffer when it is
// empty; false at the physical end of the file. A byte that completes the
// line end just taken is taken on the way.
bool TextFile::peek(Channel& file, char& byte) {
  for (;;) {
    if (file.position == file.fill) {
      ssize_t got = fs_.read(file.fd.get(), file.readInto(), file.blockSize);
      if (got < 0)
        FileRefusal::ofError(FileOperation::Read, static_cast<int>(-got), file.name).raise();
      file.position = 0;
      file.fill = static_cast<std::size_t>(got);
      if (got == 0) return false;
    }
    byte = file.readInto()[file.position];
    const char partner = file.lineEndPartner;
    if (partner == 0) return true;
    file.lineEndPartner = 0;
    if (byte != partner) return true;
    ++file.position;
  }
}

// Takes the next line when it lies in the buffer whole, with its line end
// (and the byte that completes it, when that is in the buffer too), into
// `text`: the one step of almost every line. False, with nothing taken,
// for any other line.
bool TextFile::takeWholeLine(Channel& file, std::string& text) {
  const char* base = file.readInto();
  const char* begin = base + file.position;
  const char* limit = base + file.fill;
  const char* end = nextSpecial(begin, limit);
  if (end == limit || (*end != '\r' && *end != '\n') ||
      static_cast<std::size_t>(end - begin) > kMaxLine)
    return false;
  // Cleared and appended: an assign would look for an overlap first.
  text.clear();
  text.append(begin, static_cast<std::size_t>(end - begin));
  const char partner = *end == '\r' ? '\n' : '\r';
  ++end;
  if (end == limit) {
    file.lineEndPartner = partner;
  } else if (*end == partner) {
    ++end;
  }
  file.position = static_cast<std::size_t>(end - base);
  return true;
}

bool TextFile::atEnd(int channel) {
  Channel& file = openChannel(channel);
  if (file.mode != FileMode::Reading) FileRefusal::of(failure::kBadFileMode).raise();
  return atEnd(file);
}

bool TextFile::atEnd(Channel& file) {
  if (!file.moreData) return true;
  // A byte at hand, with no line end to complete: as a rule, between two
  // lines of a buffer.
  if (file.position < file.fill && file.lineEndPartner == 0) {
    if (file.readInto()[file.position] == kMark) file.moreData = false;
    return !file.moreData;
  }
  char byte;
  if (!peek(file, byte) || byte == kMark) file.moreData = false;
  return !file.moreData;
}

std::string TextFile::readLine(int channel) {
  std::string text;
  readLine(channel, text);
  return text;
}

void TextFile::readLine(int channel, std::string& text) {
  Channel& file = openChannel(channel);
  if (file.mode != FileMode::Reading) FileRefusal::of(failure::kInputPastEnd).raise();
  if (atEnd(file))
    FileRefusal::of(failure::kInputPastEnd, file.name, "a line read past its end").raise();

  if (takeWholeLine(file, text)) return;
  text.clear();
  char byte;
  for (;;) {
    if (!peek(file, byte) || byte == kMark) {
      file.moreData = false;
      return;
    }
    if (byte == '\r' || byte == '\n') {
      ++file.position;
      file.lineEndPartner = byte == '\r' ? '\n' : '\r';
      return;
    }
    if (byte == '\0') {
      ++file.position;
      continue;
    }
    // A run of bytes that end nothing is taken from the buffer at once; what
    // lies beyond the longest text is passed over up to the line end.
    const char* begin = file.readInto() + file.position;
    const char* end = nextSpecial(begin, file.readInto() + file.fill);
    const std::size_t run = static_cast<std::size_t>(end - begin);
    text.append(begin, std::min(run, kMaxLine - text.size()));
    file.position += run;
  }
}

}  // namespace subforge
