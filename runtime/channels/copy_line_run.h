// The line reader's scan: copies the bytes of a line up to the byte that ends it, a whole
// word at a time where it can. The word is a parameter so that the tests run the scan at
// the width of each build, 4 bytes as the PE32 has it and 8 as the x86-64 twin and the
// host have it, whatever the width of the machine the tests run on.
#pragma once

#include <stdint.h>

// The two bytes that end a line.
inline constexpr uint8_t kCarriageReturn = 0x0D;
inline constexpr uint8_t kEndOfFileMark = 0x1A;

// Copies bytes of the line from `from` to `to`, at most `limit`, and gives how many: it
// stops before a CR or a 0x1A, and writes nothing past the bytes it copies. A whole word
// is tested and moved at once when none of its bytes is below 0x1B, as CR and 0x1A are.
// The test, (word - bound in every byte) & ~word & the top bit of every byte, is not 0
// exactly when some byte is below the bound, for any bound up to 0x80; which byte it
// flags can be wrong, which is why a flagged word is taken a byte at a time.
template <typename Word>
inline uint32_t CopyLineRun(const uint8_t* from, uint8_t* to, uint32_t limit) {
  constexpr Word kOnes = ~Word{0} / 0xFF;  // 0x01 in every byte
  const uint8_t* const start = from;
  const uint8_t* const end = from + limit;
  for (;;) {
    Word word;
    while (static_cast<uint32_t>(end - from) >= sizeof word) {
      __builtin_memcpy(&word, from, sizeof word);
      if (((word - kOnes * 0x1B) & ~word & (kOnes << 7)) != 0) break;
      __builtin_memcpy(to, &word, sizeof word);
      from += sizeof word;
      to += sizeof word;
    }
    if (from == end || *from == kCarriageReturn || *from == kEndOfFileMark) break;
    *to++ = *from++;
  }
  return static_cast<uint32_t>(from - start);
}
