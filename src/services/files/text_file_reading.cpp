// SPDX-License-Identifier: MIT
// TextFile: reading lines.
#include <algorithm>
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
// Eight bytes are looked at together: each of these bytes lies below 20h,
// which a word of text seldom holds, and only a word that holds one is
// looked at byte by byte.
const char* nextSpecial(const char* begin, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const char* p = begin;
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

bool TextFile::atEnd(int channel) {
  Channel& file = openChannel(channel);
  if (file.mode != FileMode::Reading) FileRefusal::of(failure::kBadFileMode).raise();
  return atEnd(file);
}

bool TextFile::atEnd(Channel& file) {
  if (!file.moreData) return true;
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
