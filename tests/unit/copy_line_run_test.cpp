// The line reader's scan, every step the reader can take: pairs of 4-byte words, as the
// shipped PE32 runs it on a CPU without SSE2; pairs of 8-byte words, as the x86-64 twin and
// the host would; and 16 bytes at a time with SSE2, as the PE32 runs it where the CPU has
// it and the twin and the host always do. A ReadLine takes one of them, so this is where
// the three are held to the same table.
#include "runtime/channels/copy_line_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tests/support/printable.h"
#include "tests/support/run_model.h"

namespace {

constexpr int kNoTerminator = -1;
constexpr unsigned char kGuard = 0xA5;  // what the destination holds before the copy
constexpr size_t kGuardBytes = 16;      // on each side of it

using ScanFunction = uint32_t (*)(const uint8_t* from, uint8_t* to, uint32_t limit);

struct ScanStep {
  const char* name;
  ScanFunction scan;
  size_t block;  // the bytes it tests at once
};

const ScanStep kSteps[] = {
    {"pairs of 4-byte words", CopyLineRun<uint32_t>, 8},
    {"pairs of 8-byte words", CopyLineRun<uint64_t>, 16},
    {"16 bytes with SSE2", CopyLineRunSse2, 16},
};
constexpr size_t kWidestBlock = 16;

// The bytes a scan may read and no more: alone in a block of the heap that ends with them,
// `offset` bytes past a boundary of the widest step's block. A read past them is a read
// past the block, which ASan reports.
class ScanSource {
 public:
  ScanSource(size_t offset, const std::string& bytes)
      : block_(static_cast<unsigned char*>(
            ::operator new (offset + bytes.size(), std::align_val_t{kWidestBlock}))),
        offset_(offset) {
    std::memcpy(block_ + offset, bytes.data(), bytes.size());
  }
  ~ScanSource() { ::operator delete (block_, std::align_val_t{kWidestBlock}); }
  ScanSource(const ScanSource&) = delete;
  ScanSource& operator=(const ScanSource&) = delete;

  const uint8_t* data() const { return block_ + offset_; }

 private:
  unsigned char* block_;
  size_t offset_;
};

struct ScanCase {
  const char* what;
  std::string filler;  // repeated to make the bytes of the line
  int terminator;      // the byte that ends the line; kNoTerminator: the limit ends it
  // The line starts at every byte of the filler in turn, so that each of its bytes lands
  // at every offset of a block; otherwise at its first byte only.
  bool rotated;
};

std::string Letters() { return "abcdefghijklmnopqrstuvwxyz"; }
// Just above and below the bound 0x1B, and others below it that end nothing: LF, NUL, and
// bytes one off CR. Most words of these take the byte-at-a-time path.
std::string NearTheBound() { return std::string("\x1B\x19\x0C\x0E\x0A\x00\x1B\x1F\x1C", 9); }
// The top bit set, on the low bits of the bytes that end a line among others: the word
// test must not take these for the line's end, nor let them hide one.
std::string TopBitSet() { return "\x80\xFF\x9A\x8D\xE0\xFE\x9B\x7F"; }
// Sixteen letters and one byte more, so that the byte lands at each offset of a block as
// the line's start turns through the filler.
std::string LettersAnd(char byte) { return Letters().substr(0, 16) + byte; }

const ScanCase kScanCases[] = {
    // No byte of the filler may end the line: whole blocks.
    {"letters, then a CR", Letters(), kModelCarriageReturn, false},
    {"letters, then a 0x1A", Letters(), kModelEndOfFileMark, false},
    {"letters, no terminator", Letters(), kNoTerminator, false},
    {"top bit set, then a CR", TopBitSet(), kModelCarriageReturn, false},
    {"top bit set, then a 0x1A", TopBitSet(), kModelEndOfFileMark, false},
    {"top bit set, no terminator", TopBitSet(), kNoTerminator, false},
    // Nearly every block flagged, none ending the line.
    {"near the bound, then a CR", NearTheBound(), kModelCarriageReturn, false},
    {"near the bound, then a 0x1A", NearTheBound(), kModelEndOfFileMark, false},
    {"near the bound, no terminator", NearTheBound(), kNoTerminator, false},
    // One byte at every offset of a block, before and after the line's end: bytes that the
    // word step's first test flags, the second passes (LF, tab, NUL, 0x0C) or flags too
    // (0x10, 0x19, 0x1B, 0x1F), and bytes neither may flag (0x80, 0xFF).
    {"an LF among letters, then a CR", LettersAnd('\n'), kModelCarriageReturn, true},
    {"an LF among letters, then a 0x1A", LettersAnd('\n'), kModelEndOfFileMark, true},
    {"an LF among letters, no terminator", LettersAnd('\n'), kNoTerminator, true},
    {"a tab among letters, then a CR", LettersAnd('\t'), kModelCarriageReturn, true},
    {"a NUL among letters, then a CR", LettersAnd('\0'), kModelCarriageReturn, true},
    {"0x0C among letters, then a 0x1A", LettersAnd('\x0C'), kModelEndOfFileMark, true},
    {"0x10 among letters, then a CR", LettersAnd('\x10'), kModelCarriageReturn, true},
    {"0x19 among letters, then a 0x1A", LettersAnd('\x19'), kModelEndOfFileMark, true},
    {"0x1B among letters, then a CR", LettersAnd('\x1B'), kModelCarriageReturn, true},
    {"0x1B among letters, no terminator", LettersAnd('\x1B'), kNoTerminator, true},
    {"0x1F among letters, then a 0x1A", LettersAnd('\x1F'), kModelEndOfFileMark, true},
    {"0x80 among letters, then a CR", LettersAnd('\x80'), kModelCarriageReturn, true},
    {"0xFF among letters, then a 0x1A", LettersAnd('\xFF'), kModelEndOfFileMark, true},
};

// Limits around one, two and four blocks of every width, and those just before, at and
// after the terminator.
std::vector<uint32_t> Limits(size_t terminatorAt) {
  std::vector<uint32_t> limits = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65};
  for (size_t near : {terminatorAt - 1, terminatorAt, terminatorAt + 1}) {
    if (near != static_cast<size_t>(-1)) limits.push_back(static_cast<uint32_t>(near));
  }
  return limits;
}

// Every offset of the terminator within the first three blocks of the widest step, every
// start of a rotated line, alignments of the source within a block, every limit above; the count,
// the bytes and the guards around them must be right each time.
void CheckScan(const ScanStep& step, const ScanCase& c) {
  constexpr size_t kLongest = 3 * kWidestBlock + 1;
  const size_t starts = c.rotated ? c.filler.size() : 1;
  for (size_t start = 0; start < starts; ++start) {
    std::string filler = c.filler.substr(start) + c.filler.substr(0, start);
    for (size_t terminatorAt = 0; terminatorAt <= kLongest; ++terminatorAt) {
      std::string line;
      while (line.size() < terminatorAt) line += filler;
      line.resize(terminatorAt);
      // After the terminator, more of the line and a second terminator, which must not be
      // reached; without a terminator, filler well past every limit.
      std::string bytes = line;
      if (c.terminator != kNoTerminator) {
        bytes += static_cast<char>(c.terminator);
        bytes += filler + filler + static_cast<char>(c.terminator);
      }
      while (bytes.size() < 4 * kLongest) bytes += filler;
      // Where the model says a scan of them stops, short of its limit: the first byte that
      // ends a line, whichever of them the row meant it to be.
      const size_t firstEnd = static_cast<size_t>(
          std::find_if(bytes.begin(), bytes.end(), ModelEndsLine) - bytes.begin());

      // The source at every offset from a block boundary; a rotated line, which runs many
      // more times, on a boundary and one byte past it. Each scan is given its limit's
      // bytes alone.
      for (size_t alignment = 0; alignment < (c.rotated ? 2 : step.block); ++alignment) {
        for (uint32_t limit : Limits(terminatorAt)) {
          if (limit > bytes.size()) continue;
          const ScanSource source(alignment, bytes.substr(0, limit));
          const uint32_t expected = static_cast<uint32_t>(std::min<size_t>(limit, firstEnd));
          // Described only when a check fails: there are millions of these.
          auto describe = [&] {
            return std::string(c.what) + ", " + step.name + ": line from byte " +
                   std::to_string(start) + " of the filler, terminator " +
                   (c.terminator == kNoTerminator
                        ? std::string("none")
                        : Hex(static_cast<uint64_t>(c.terminator)) + " at offset " +
                              std::to_string(terminatorAt)) +
                   ", limit " + std::to_string(limit) + ", source " + std::to_string(alignment) +
                   " bytes past a block boundary, bytes [" + Printable(bytes.substr(0, limit)) +
                   "]";
          };
          std::vector<unsigned char> destination(kGuardBytes + limit + kGuardBytes, kGuard);
          const uint32_t count = step.scan(source.data(), destination.data() + kGuardBytes, limit);
          ASSERT_EQ(count, expected) << describe();
          ASSERT_EQ(std::memcmp(destination.data() + kGuardBytes, bytes.data(), count), 0)
              << describe() << ": copied ["
              << Printable(std::string(destination.begin() + kGuardBytes,
                                       destination.begin() + kGuardBytes + count))
              << "]";
          // Nothing written before the copy, nor after it.
          for (size_t i = 0; i < destination.size(); ++i) {
            if (i >= kGuardBytes && i < kGuardBytes + count) continue;
            ASSERT_EQ(destination[i], kGuard)
                << describe() << ": byte " << static_cast<long>(i - kGuardBytes)
                << " of the destination written";
          }
        }
      }
    }
  }
}

// Every byte value once, in the middle of a line and at every offset of a block: the scan
// stops at it where the model of a run ends a line, and nowhere else.
void CheckEveryByte(const ScanStep& step) {
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    for (size_t at = 0; at < 2 * kWidestBlock; ++at) {
      std::string bytes(2 * kWidestBlock + 1, 'a');
      bytes[at] = byte;
      const ScanSource source(0, bytes);
      std::vector<unsigned char> destination(bytes.size());
      const uint32_t count =
          step.scan(source.data(), destination.data(), static_cast<uint32_t>(bytes.size()));
      const uint32_t expected =
          ModelEndsLine(byte) ? static_cast<uint32_t>(at) : static_cast<uint32_t>(bytes.size());
      ASSERT_EQ(count, expected) << step.name << ": byte " << Hex(static_cast<uint8_t>(value))
                                 << " at offset " << at;
    }
  }
}

void CheckStep(const ScanStep& step) {
  CheckEveryByte(step);
  if (::testing::Test::HasFatalFailure()) return;
  for (const ScanCase& c : kScanCases) {
    CheckScan(step, c);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(CopyLineRun, StopsAtTheTerminatorOrTheLimitWithFourByteWords) { CheckStep(kSteps[0]); }

TEST(CopyLineRun, StopsAtTheTerminatorOrTheLimitWithEightByteWords) { CheckStep(kSteps[1]); }

TEST(CopyLineRun, StopsAtTheTerminatorOrTheLimitWithSse2) { CheckStep(kSteps[2]); }

// The reader takes the word step as wide as a pointer: whichever width this build has, it
// is one of the two checked above.
static_assert(sizeof(uintptr_t) == sizeof(uint32_t) || sizeof(uintptr_t) == sizeof(uint64_t),
              "the scan is checked at 4 and 8 bytes only");

}  // namespace
