// The line reader's scan: copies the bytes of a line up to the byte that ends it, many at
// a time where it can. It comes in two steps, chosen by the reader: a pair of words tested
// with integer arithmetic, which any x86 CPU runs, and 16 bytes at once with SSE2, which
// the PE32 cannot count on (it runs on Windows 6.0, and that runs on CPUs without SSE2).
// The word is a parameter so that the tests run the word step at the width of each build,
// 4 bytes as the PE32 has it and 8 as the x86-64 twin and the host have it, whatever the
// width of the machine the tests run on.
//
// Each step copies a block only once it knows that no byte of it ends the line, and writes
// nothing past the bytes it copies; the same byte loop finds the line end in a block that
// may hold one, and takes the bytes after the last whole block.
//
// The loops are shaped for the PE32's seven registers: the index counts up from minus the
// blocks' length to 0, so that one register is both the index and the bound; each loop
// sits in a function of its own, so that it has the registers to itself; and the test at
// its foot is the only branch back.
#pragma once

#include <emmintrin.h>
#include <stdint.h>

// The two bytes that end a line. Everything else belongs to it, LF and NUL included.
inline constexpr uint8_t kCarriageReturn = 0x0D;
inline constexpr uint8_t kEndOfFileMark = 0x1A;

// Copies bytes from `from` to `to` one at a time, up to a CR, a 0x1A or `end`; gives
// where it stopped.
inline const uint8_t* CopyLineBytes(const uint8_t* from, uint8_t* to, const uint8_t* end) {
  while (from != end && *from != kCarriageReturn && *from != kEndOfFileMark) *to++ = *from++;
  return from;
}

// The word step's arithmetic, on every byte of a word at once.
template <typename Word>
struct LineWord {
  static constexpr Word kOnes = ~Word{0} / 0xFF;  // 0x01 in every byte
  static constexpr Word kTops = kOnes << 7;       // the top bit of every byte

  // Has a top bit set when some byte is below `bound` (up to 0x80), and only then; which
  // byte it flags can be wrong, as a borrow runs on into the bytes above. It is
  // (word - bound) & ~word, in operations that leave the word in its register: the empty
  // asm keeps the compiler from turning it back into that form, which needs a copy of the
  // word, and so a register the PE32's loop does not have.
  __attribute__((always_inline)) static Word Below(Word word, uint8_t bound) {
    Word merged = (word - kOnes * bound) | word;
    asm("" : "+r"(merged));
    return merged ^ word;
  }

  // Has a top bit set when some byte may end the line: any byte below 0x1B, as both line
  // ends are (the lowest such byte borrows from nothing, so its top bit is always set),
  // and also any byte from 0x9B up. A single subtraction, where Below would take three
  // operations to leave the bytes from 0x80 up out: text is mostly below 0x80, and there
  // this test flags only what Below flags. The flags of two words are joined before one
  // test. A byte from 0x9B up costs its pair the second test, MayStillEnd, and only that.
  __attribute__((always_inline)) static Word MayEnd(Word word) { return word - kOnes * 0x1B; }

  // Has a top bit set when some byte is a CR or lies in 0x10 to 0x1F, 0x1A among them, and
  // only then: such a byte xor 0x1D is below 0x11. So of the bytes that MayEnd flags, the
  // LF, the tab, NUL, the other controls below 0x10 and the bytes from 0x9B up pass this
  // second test.
  __attribute__((always_inline)) static Word MayStillEnd(Word word) {
    return Below(word ^ kOnes * 0x1D, 0x11);
  }
};

template <typename Word>
const uint8_t* CopyFlaggedPair(const uint8_t* pair, uint8_t* copy, const uint8_t* end);

// Copies bytes of the line from `from` to `to`, up to a CR, a 0x1A or `end`, two words at
// a time; gives where it stopped. A pair that MayEnd flags (an LF, a tab, a byte from 0x9B
// up) is tested again with MayStillEnd, and copied whole when that passes it: such a byte
// costs one more test of its pair. A pair flagged by both is left to CopyFlaggedPair.
template <typename Word>
__attribute__((noinline)) const uint8_t* CopyLineWords(const uint8_t* from, uint8_t* to,
                                                       const uint8_t* end) {
  using Line = LineWord<Word>;
  constexpr uint32_t kPair = 2 * sizeof(Word);
  const uint32_t length = static_cast<uint32_t>(end - from);
  const uint32_t paired = length & ~(kPair - 1);
  const uint8_t* const pairsEnd = from + paired;
  uint8_t* const copiesEnd = to + paired;
  intptr_t at = -static_cast<intptr_t>(paired);
  // Tested on the length, not on the index: a test of the index here would be merged with
  // the one at the loop's foot into a jump back to it.
  if (length >= kPair) {
    do {
      Word first;
      Word second;
      __builtin_memcpy(&first, pairsEnd + at, sizeof first);
      __builtin_memcpy(&second, pairsEnd + at + sizeof first, sizeof second);
      if (((Line::MayEnd(first) | Line::MayEnd(second)) & Line::kTops) != 0) {
        // The pair is read again, so that the words need not stay in registers past the
        // first test.
        asm("" ::: "memory");
        __builtin_memcpy(&first, pairsEnd + at, sizeof first);
        __builtin_memcpy(&second, pairsEnd + at + sizeof first, sizeof second);
        if (((Line::MayStillEnd(first) | Line::MayStillEnd(second)) & Line::kTops) != 0) break;
        // A word at a time (a copy of the pair's length would be a string move here), the
        // second word first: copies in the order of the other branch's would be merged
        // with them, and that branch would pay a jump for it.
        __builtin_memcpy(&second, pairsEnd + at + sizeof first, sizeof second);
        __builtin_memcpy(copiesEnd + at + sizeof first, &second, sizeof second);
        __builtin_memcpy(&first, pairsEnd + at, sizeof first);
        __builtin_memcpy(copiesEnd + at, &first, sizeof first);
      } else {
        __builtin_memcpy(copiesEnd + at, &first, sizeof first);
        __builtin_memcpy(copiesEnd + at + sizeof first, &second, sizeof second);
      }
      at += kPair;
    } while (at != 0);
    if (at != 0) return CopyFlaggedPair<Word>(pairsEnd + at, copiesEnd + at, end);
  }
  return CopyLineBytes(pairsEnd, copiesEnd, end);
}

// A pair that may hold a line end, a byte at a time; past it, when it holds none, the word
// step goes on. A tail call each way: built with sibling calls made jumps, as the shipped
// program is (-Os), the two never nest. Built without (the host tests' -O1), they nest once
// for each flagged pair of a scan, which the reader bounds by its record's length.
template <typename Word>
__attribute__((noinline)) const uint8_t* CopyFlaggedPair(const uint8_t* pair, uint8_t* copy,
                                                         const uint8_t* end) {
  constexpr uint32_t kPair = 2 * sizeof(Word);
  const uint8_t* const stop = CopyLineBytes(pair, copy, pair + kPair);
  if (stop != pair + kPair) return stop;
  return CopyLineWords<Word>(stop, copy + kPair, end);
}

// Copies bytes of the line from `from` to `to`, at most `limit`, and gives how many: it
// stops before a CR or a 0x1A, and reads no byte past the `limit` bytes at `from`. The
// limit stays below 2^31, so that minus the length of the blocks fits the index. The word
// step.
template <typename Word>
inline uint32_t CopyLineRun(const uint8_t* from, uint8_t* to, uint32_t limit) {
  return static_cast<uint32_t>(CopyLineWords<Word>(from, to, from + limit) - from);
}

// The same, 16 bytes at a time, two blocks in each turn of the loop, copied whole when no
// byte of either is a CR or a 0x1A. Of a byte and the byte xor 0x17, the smaller is a CR
// exactly where the byte is a CR or a 0x1A (0x0D xor 0x17 is 0x1A, and the other way
// round), so one comparison a block finds both. Only XMM registers: the MMX ones are the
// x87 unit's, whose state the gate saves and restores around system calls.
__attribute__((target("sse2"), noinline)) inline uint32_t CopyLineRunSse2(const uint8_t* from,
                                                                          uint8_t* to,
                                                                          uint32_t limit) {
  constexpr uint32_t kBlock = 16;
  constexpr uint32_t kTurn = 2 * kBlock;
  const uint32_t whole = limit & ~(kTurn - 1);
  const uint8_t* const blocksEnd = from + whole;
  uint8_t* const copiesEnd = to + whole;
  intptr_t at = -static_cast<intptr_t>(whole);
  if (limit >= kTurn) {  // on the length, as in CopyLineWords
    // A CR and the two line ends xor each other in every byte, made in registers: as
    // constants they would take 32 bytes of the PE32's read-only data, which has no room
    // to spare.
    uint32_t returns = LineWord<uint32_t>::kOnes * kCarriageReturn;
    asm("" : "+r"(returns));
    const __m128i carriageReturns = _mm_set1_epi32(static_cast<int>(returns));
    static_assert(kEndOfFileMark == 2 * kCarriageReturn, "a 0x1A is two CRs added");
    const __m128i crossed =
        _mm_xor_si128(carriageReturns, _mm_add_epi8(carriageReturns, carriageReturns));
    do {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocksEnd + at));
      const __m128i second =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocksEnd + at + kBlock));
      const __m128i ends = _mm_or_si128(
          _mm_cmpeq_epi8(_mm_min_epu8(first, _mm_xor_si128(first, crossed)), carriageReturns),
          _mm_cmpeq_epi8(_mm_min_epu8(second, _mm_xor_si128(second, crossed)), carriageReturns));
      if (_mm_movemask_epi8(ends) != 0) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(copiesEnd + at), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(copiesEnd + at + kBlock), second);
      at += kTurn;
    } while (at != 0);
  }
  // A record is whole turns: nothing is left then.
  if (at == 0 && whole == limit) return limit;
  return static_cast<uint32_t>(CopyLineBytes(blocksEnd + at, copiesEnd + at, from + limit) - from);
}
