// The line reader's word scan at both widths it is built with: 4 bytes, as the shipped
// PE32 runs it, and 8, as the x86-64 twin and the host run it. The host's own ReadLine
// only ever takes the 8-byte path, so this is where the 4-byte one is checked.
#include "runtime/channels/copy_line_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/printable.h"

namespace {

constexpr int kNoTerminator = -1;
constexpr unsigned char kGuard = 0xA5;  // what the destination holds before the copy
constexpr size_t kGuardBytes = 16;      // on each side of it

struct ScanCase {
  const char* what;
  std::string filler;  // repeated to make the bytes of the line
  int terminator;      // the byte that ends the line; kNoTerminator: the limit ends it
};

std::string Letters() { return "abcdefghijklmnopqrstuvwxyz"; }
// Just above and below the bound 0x1B, and others below it that end nothing: LF, NUL, and
// bytes one off CR. Most words of these take the byte-at-a-time path.
std::string NearTheBound() { return std::string("\x1B\x19\x0C\x0E\x0A\x00\x1B\x1F\x1C", 9); }
// The top bit set, on the terminators' own low bits among others: the word test must not
// take these for terminators, nor let them hide one.
std::string TopBitSet() { return "\x80\xFF\x9A\x8D\xE0\xFE\x9B\x7F"; }

const ScanCase kScanCases[] = {
    // The fast path: no byte of the filler is below the bound.
    {"letters, then a CR", Letters(), kCarriageReturn},
    {"letters, then a 0x1A", Letters(), kEndOfFileMark},
    {"letters, no terminator", Letters(), kNoTerminator},
    {"top bit set, then a CR", TopBitSet(), kCarriageReturn},
    {"top bit set, then a 0x1A", TopBitSet(), kEndOfFileMark},
    {"top bit set, no terminator", TopBitSet(), kNoTerminator},
    // The slow path, with words that are flagged but end nothing.
    {"near the bound, then a CR", NearTheBound(), kCarriageReturn},
    {"near the bound, then a 0x1A", NearTheBound(), kEndOfFileMark},
    {"near the bound, no terminator", NearTheBound(), kNoTerminator},
};

// Limits around one, two and four words of either width, and those just before, at and
// after the terminator.
std::vector<uint32_t> Limits(size_t terminatorAt) {
  std::vector<uint32_t> limits = {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16, 17, 31, 32, 33};
  for (size_t near : {terminatorAt - 1, terminatorAt, terminatorAt + 1}) {
    if (near != static_cast<size_t>(-1)) limits.push_back(static_cast<uint32_t>(near));
  }
  return limits;
}

std::string Hex(int byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Every offset of the terminator within the first three 8-byte words, every alignment of
// the source within a word, every limit above; the count, the bytes and the guard after
// them must be right each time.
template <typename Word>
void CheckScan(const ScanCase& c) {
  constexpr size_t kLongest = 3 * 8 + 1;
  for (size_t terminatorAt = 0; terminatorAt <= kLongest; ++terminatorAt) {
    std::string line;
    while (line.size() < terminatorAt) line += c.filler;
    line.resize(terminatorAt);
    // After the terminator, more of the line and a second terminator, which must not be
    // reached; without a terminator, filler well past every limit.
    std::string bytes = line;
    if (c.terminator != kNoTerminator) {
      bytes += static_cast<char>(c.terminator);
      bytes += c.filler + c.filler + static_cast<char>(c.terminator);
    }
    while (bytes.size() < 4 * kLongest) bytes += c.filler;

    for (size_t alignment = 0; alignment < sizeof(Word); ++alignment) {
      std::vector<unsigned char> source(alignment + bytes.size());
      std::memcpy(source.data() + alignment, bytes.data(), bytes.size());
      for (uint32_t limit : Limits(terminatorAt)) {
        if (limit > bytes.size()) continue;
        const bool limitFirst = c.terminator == kNoTerminator || limit < terminatorAt;
        const uint32_t expected = limitFirst ? limit : static_cast<uint32_t>(terminatorAt);
        SCOPED_TRACE(
            std::string(c.what) + ", " + std::to_string(sizeof(Word)) + "-byte words: terminator " +
            (c.terminator == kNoTerminator
                 ? std::string("none")
                 : Hex(c.terminator) + " at offset " + std::to_string(terminatorAt)) +
            ", limit " + std::to_string(limit) + ", source " + std::to_string(alignment) +
            " bytes past a word boundary, bytes [" + Printable(bytes.substr(0, limit)) + "]");
        std::vector<unsigned char> destination(kGuardBytes + limit + kGuardBytes, kGuard);
        const uint32_t count =
            CopyLineRun<Word>(source.data() + alignment, destination.data() + kGuardBytes, limit);
        ASSERT_EQ(count, expected);
        ASSERT_EQ(Printable(std::string(destination.begin() + kGuardBytes,
                                        destination.begin() + kGuardBytes + count)),
                  Printable(bytes.substr(0, count)));
        // Nothing written before the copy, nor after it.
        for (size_t i = 0; i < destination.size(); ++i) {
          if (i >= kGuardBytes && i < kGuardBytes + count) continue;
          ASSERT_EQ(destination[i], kGuard)
              << "byte " << static_cast<long>(i - kGuardBytes) << " of the destination written";
        }
      }
    }
  }
}

TEST(CopyLineRun, StopsAtTheTerminatorOrTheLimitWithFourByteWords) {
  for (const ScanCase& c : kScanCases) CheckScan<uint32_t>(c);
}

TEST(CopyLineRun, StopsAtTheTerminatorOrTheLimitWithEightByteWords) {
  for (const ScanCase& c : kScanCases) CheckScan<uint64_t>(c);
}

// The reader takes it as wide as a pointer: whichever width this build has, it is one of
// the two checked above.
static_assert(sizeof(uintptr_t) == sizeof(uint32_t) || sizeof(uintptr_t) == sizeof(uint64_t),
              "the scan is checked at 4 and 8 bytes only");

}  // namespace
