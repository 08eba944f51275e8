// SPDX-License-Identifier: MIT
// Feeds arbitrary terminal input to the key decoder, with timeouts at places
// the input chooses, and checks what every key text and the decoder's
// memory must look like whatever arrives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/terminal/key_decoder.h"

namespace {

// The scan codes of the keyboard's standard set of extended keys.
bool isStandardScanCode(unsigned code) {
  return code == 3 || code == 15 || (code >= 16 && code <= 25) || (code >= 30 && code <= 38) ||
         (code >= 44 && code <= 50) || (code >= 59 && code <= 68) || code == 71 || code == 72 ||
         code == 73 || code == 75 || code == 77 || (code >= 79 && code <= 83) ||
         (code >= 84 && code <= 140);
}

void check(bool condition) {
  if (!condition) std::abort();
}

std::size_t drainAndCheck(subforge::KeyDecoder& decoder) {
  std::size_t count = 0;
  while (decoder.hasKey()) {
    const std::string key = decoder.takeKey();
    ++count;
    if (key.size() == 1) continue;
    if (key == subforge::KeyDecoder::kNoCodePageKey) continue;
    check(key.size() == 2 && key[0] == '\0');
    check(isStandardScanCode(static_cast<unsigned char>(key[1])));
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the options and how timeouts are placed: a timeout
  // follows every input byte equal to `marker` (which is then not fed), so
  // the fuzzer can put a timeout anywhere; with bit 1 set the marker byte
  // is fed as well. With bit 4 set every byte comes in a read of its own,
  // after which the input settles what has waited its time: with the clock
  // standing still nothing has, whatever is half read (a key, a report).
  const std::uint8_t control = data[0];
  subforge::KeyDecoder::Options options;
  options.utf8 = (control & 0x01) == 0;
  options.eraseByte = (control & 0x04) ? 8 : 127;
  options.puttyCursorKeys = (control & 0x08) != 0;
  const bool feedMarker = (control & 0x02) != 0;
  const bool readByByte = (control & 0x10) != 0;
  const std::uint8_t marker = static_cast<std::uint8_t>(0xF8 | (control >> 5));
  // The clock stands still: the timeouts come only where the input puts them.
  subforge::KeyDecoder decoder(options, [] { return std::int64_t{0}; });

  std::size_t fed = 0;
  std::size_t keys = 0;
  for (std::size_t i = 1; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if (byte == marker) {
      if (feedMarker) {
        decoder.push(byte);
        ++fed;
      }
      decoder.timeout();
      check(!decoder.pending());
      check(decoder.bufferedBytes() == 0);
    } else {
      decoder.push(byte);
      ++fed;
    }
    if (readByByte) check(!decoder.expire());
    check(decoder.bufferedBytes() <= subforge::KeyDecoder::kMaxSequenceBytes);
    // Take keys only now and then, so that queued keys and pending bytes
    // meet in every order.
    if ((byte & 0x0F) == 0) keys += drainAndCheck(decoder);
    // Every key comes from at least one byte of its own.
    check(keys <= fed);
  }
  decoder.timeout();
  check(!decoder.pending());
  keys += drainAndCheck(decoder);
  check(keys <= fed);
  return 0;
}
