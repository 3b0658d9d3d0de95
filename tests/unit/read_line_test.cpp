#include "tests/unit/channel_fixture.h"

using ReadLineTest = RunTimeTest;

namespace {

std::string Letters(size_t count) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}

std::string HighBytes() {
  std::string bytes;
  for (int b = 0x80; b <= 0xFF; ++b) bytes += static_cast<char>(b);
  return bytes;
}

enum class Source { kDisk, kPipe };

struct LineCase {
  const char* what;
  std::string input;
  std::string line;
  ErrorNumber error;
  size_t nextOnDisk;  // offset of the next unread byte afterwards
  size_t nextOnPipe;  // the same for a pipe, which never gives a byte back
};

std::vector<LineCase> LineCases() {
  std::string odd = std::string("a\0b\tc", 5) + HighBytes() + "\n";
  // clang-format off
  return {
      // Line ends.
      {"CR LF", "abc\r\ndef", "abc", kNoError, 5, 4},
      {"CR at the end of the file", "abc\r", "abc", kNoError, 4, 4},
      {"CR then CR LF", "abc\r\r\n", "abc", kNoError, 4, 4},
      {"LF without CR belongs to the line", "ab\ncd\r\nx", "ab\ncd", kNoError, 7, 6},
      {"LF-only line ends: one line", "abc\ndef\n", "abc\ndef\n", kNoError, 8, 8},
      {"leading CR", "\rabc", "", kNoError, 1, 1},
      {"leading CR LF", "\r\nabc", "", kNoError, 2, 1},
      {"CR alone", "\r", "", kNoError, 1, 1},
      {"CR at offset 127, LF at 128", Letters(127) + "\r\nrest", Letters(127), kNoError, 129,
       128},
      {"CR at offset 255, LF at 256", Letters(255) + "\r\nrest", Letters(255), kNoError, 257,
       256},
      // The end of the input and 0x1A.
      {"empty", "", "", kEndOfInput, 0, 0},
      {"0x1A first", "\x1A" "abc", "", kEndOfInput, 0, 1},
      {"line ended by 0x1A", "abc\x1A" "def", "abc", kNoError, 3, 4},
      {"0x1A after CR", "abc\r\x1A", "abc", kNoError, 4, 4},
      // Bytes of every kind inside a line.
      {"NUL, TAB and 0x80 to 0xFF", odd + "\r\n", odd, kNoError, odd.size() + 2,
       odd.size() + 1},
      // Lengths around the record and the chunk, without CR.
      {"127 bytes", Letters(127), Letters(127), kNoError, 127, 127},
      {"128 bytes", Letters(128), Letters(128), kNoError, 128, 128},
      {"129 bytes", Letters(129), Letters(129), kNoError, 129, 129},
      {"255 bytes", Letters(255), Letters(255), kNoError, 255, 255},
      {"256 bytes", Letters(256), Letters(256), kNoError, 256, 256},
      {"257 bytes", Letters(257), Letters(257), kNoError, 257, 257},
      {"600 bytes", Letters(600), Letters(600), kNoError, 600, 600},
      {"256 bytes then CR LF", Letters(256) + "\r\n", Letters(256), kNoError, 258, 257},
      {"513 bytes then 0x1A", Letters(513) + "\x1A", Letters(513), kNoError, 513, 514},
  };
  // clang-format on
}

// Where the next unread byte stands: on disk from the channel's buffer fields, on a pipe
// from what the source still holds.
size_t NextUnread(Source source, Channel* channel, const std::string& input) {
  if (source == Source::kDisk) return channel->bufferPos.Value() + channel->bufferIndex;
  return input.size() - scripted::Os().Unread("source").size();
}

}  // namespace

// A disk file's loads as the system serves them: whole records, or fewer bytes than asked,
// which is no end of the file.
struct LoadShape {
  const char* what;
  std::vector<uint32_t> loads;
};
const LoadShape kLoadShapes[] = {
    {"whole loads", {}}, {"loads of 1 byte", {1}}, {"loads of 5, 1 and 100 bytes", {5, 1, 100}}};

TEST_F(ReadLineTest, ReadsTheFirstLineOfEveryShapeOfInput) {
  for (const LineCase& c : LineCases()) {
    for (Source source : {Source::kDisk, Source::kPipe}) {
      for (const LoadShape& shape : kLoadShapes) {
        // A pipe is read a byte at a time whatever its loads.
        if (source == Source::kPipe && !shape.loads.empty()) continue;
        for (int32_t recordLength : {1, 2, 3, 127, 128, 4096}) {
          for (const ScanChoice& scan : kScanChoices) {
            scripted::ResetOs();
            processState.scanWithSse2 = scan.sse2;
            SCOPED_TRACE(std::string(c.what) + (source == Source::kDisk ? ", disk" : ", pipe") +
                         ", " + shape.what + ", record length " + std::to_string(recordLength) +
                         ", " + scan.name + ", input [" + Printable(c.input) + "]");
            Os().AddFile(
                "source", c.input,
                source == Source::kDisk ? scripted::FileKind::kDisk : scripted::FileKind::kPipe);
            Os().FileNamed("source").loads = shape.loads;
            // A pipe's end here is a read of no bytes, as a disk file's is: how the errors
            // a pipe may end in end a line is EndsAPipeAtItsEnd's, whatever the rule.
            Os().FileNamed("source").endError = win32::kErrorSuccess;
            ASSERT_EQ(Open(1, "source", recordLength), kNoError);
            Channel* channel = Listed(1);
            Text line{};
            EXPECT_EQ(ReadLine(1, line), c.error);
            EXPECT_EQ(Printable(Bytes(line)), Printable(c.line));
            if (line.bytes() != nullptr) {
              EXPECT_EQ(line.bytes()[line.length()], 0);
            }
            EXPECT_EQ(NextUnread(source, channel, c.input),
                      source == Source::kDisk ? c.nextOnDisk : c.nextOnPipe);
            if (source == Source::kDisk) {
              EXPECT_LE(channel->bufferIndex, channel->bufferCount);
              EXPECT_LE(channel->bufferCount, static_cast<uint32_t>(recordLength));
            } else {
              EXPECT_EQ(channel->bufferIndex, 0u);
            }
            ExpectLocksFree();
            line.Release();
            EXPECT_EQ(CloseChannel(1), kNoError);
            ExpectNothingHeld();
          }
        }
      }
    }
  }
}

// The scan takes whole blocks (16 bytes with SSE2, or pairs of 4- or 8-byte words, as wide
// as a pointer) while none of their bytes can end the line. A terminator at any offset of a
// block, in its first or last byte, in a block that spans two loads or sits at the start of
// the 256-byte chunk, must stop it, whichever step the reader takes; so must one right
// after bytes that a word's first test flags without their ending the line (an LF, 0x1B,
// 0x19, 0x0C, 0x0E, NUL) or that have the top bit set. Record lengths of 13 and 16 put
// record edges at every offset of a block.
TEST_F(ReadLineTest, StopsAtATerminatorAtEveryOffsetOfAWord) {
  struct Filler {
    const char* what;
    std::string bytes;  // repeated to make the line
  };
  const Filler fillers[] = {
      {"letters", Letters(26)},
      {"bytes around the bound", std::string("\x1B\x19\x0C\x0E\x0A\x00\x1B\x1F\x1C", 9)},
      {"bytes with the top bit set", "\x80\xFF\x9A\x8D\xE0\xFE\x9B"},
      {"letters and an LF", Letters(16) + "\n"},
      {"letters and a NUL, 0x1B and 0xFF",
       Letters(5) + std::string("\0", 1) + Letters(5) + "\x1B" + Letters(5) + "\xFF"},
  };
  const char terminators[] = {'\r', '\x1A'};
  const size_t kLongest = 2 * 128 + 3 * 16;  // past two loads and the first chunk
  for (const ScanChoice& scan : kScanChoices) {
    for (const Filler& filler : fillers) {
      std::string line;
      while (line.size() < kLongest) line += filler.bytes;
      for (char terminator : terminators) {
        for (int32_t recordLength : {13, 16, 128}) {
          for (size_t offset = 0; offset <= kLongest; ++offset) {
            std::string input = line.substr(0, offset) + terminator + line + "\r\n";
            scripted::ResetOs();
            processState.scanWithSse2 = scan.sse2;
            SCOPED_TRACE(std::string(filler.what) + ", terminator " +
                         (terminator == '\r' ? "CR" : "0x1A") + " at offset " +
                         std::to_string(offset) + ", record length " +
                         std::to_string(recordLength) + ", " + scan.name);
            Os().AddFile("disk", input);
            ASSERT_EQ(Open(1, "disk", recordLength), kNoError);
            Channel* channel = Listed(1);
            Text text{};
            bool emptyAtMark = offset == 0 && terminator == '\x1A';
            ASSERT_EQ(ReadLine(1, text), emptyAtMark ? kEndOfInput : kNoError);
            ASSERT_EQ(Printable(Bytes(text)), Printable(line.substr(0, offset)));
            // A CR is consumed; the 0x1A stays the next unread byte.
            ASSERT_EQ(channel->bufferPos.Value() + channel->bufferIndex,
                      offset + (terminator == '\r' ? 1 : 0));
            text.Release();
            CloseChannel(1);
          }
        }
      }
    }
  }
  ExpectNothingHeld();
}

TEST_F(ReadLineTest, ReadsADiskFileARecordAtATimeAndAPipeAByteAtATime) {
  Os().AddFile("disk", Letters(300));
  ASSERT_EQ(Open(1, "disk"), kNoError);
  Text line{};
  ASSERT_EQ(ReadLine(1, line), kNoError);
  EXPECT_EQ(line.length(), 300u);
  // Positioned before every refill, also where the file pointer already stands.
  EXPECT_EQ(Os().CallsOf({"SetFilePointer", "ReadFile"}),
            (Calls{"SetFilePointer(h1, 0, &0, 0)", ReadFileCall("mem1", 128),
                   "SetFilePointer(h1, 128, &0, 0)", ReadFileCall("mem1", 128),
                   "SetFilePointer(h1, 256, &0, 0)", ReadFileCall("mem1", 128),
                   "SetFilePointer(h1, 300, &0, 0)", ReadFileCall("mem1", 128)}));
  line.Release();
  CloseChannel(1);

  scripted::ResetOs();
  Os().AddFile("pipe", "ab\r\n", scripted::FileKind::kPipe);
  ASSERT_EQ(Open(1, "pipe"), kNoError);
  ASSERT_EQ(ReadLine(1, line), kNoError);
  EXPECT_EQ(Bytes(line), "ab");
  EXPECT_EQ(Os().CallsOf({"SetFilePointer", "ReadFile"}),
            (Calls{ReadFileCall("mem1", 1), ReadFileCall("mem1", 1), ReadFileCall("mem1", 1)}));
  line.Release();
  CloseChannel(1);
  ExpectNothingHeld();
}

TEST_F(ReadLineTest, ReadsLineAfterLineFromWhereTheLastEnded) {
  for (Source source : {Source::kDisk, Source::kPipe}) {
    scripted::ResetOs();
    SCOPED_TRACE(source == Source::kDisk ? "disk" : "pipe");
    Os().AddFile("source", "one\r\ntwo\rthree\x1A",
                 source == Source::kDisk ? scripted::FileKind::kDisk : scripted::FileKind::kPipe);
    ASSERT_EQ(Open(1, "source", 3), kNoError);
    std::vector<std::string> lines;
    std::vector<ErrorNumber> errors;
    for (int i = 0; i < 5; ++i) {
      Text line{};
      errors.push_back(ReadLine(1, line));
      lines.push_back(Bytes(line));
      line.Release();
    }
    if (source == Source::kDisk) {
      // The 0x1A stays unread, so every later read meets it at once.
      EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "", ""}));
      EXPECT_EQ(errors,
                (std::vector<ErrorNumber>{kNoError, kNoError, kNoError, kEndOfInput, kEndOfInput}));
    } else {
      // A pipe leaves the LF in the source and has consumed the 0x1A.
      EXPECT_EQ(lines, (std::vector<std::string>{"one", "\ntwo", "three", "", ""}));
      EXPECT_EQ(errors,
                (std::vector<ErrorNumber>{kNoError, kNoError, kNoError, kEndOfInput, kEndOfInput}));
    }
    CloseChannel(1);
    ExpectNothingHeld();
  }
}

TEST_F(ReadLineTest, EndsAPipeAtItsEnd) {
  struct Case {
    const char* what;
    std::string bytes;
    win32::ErrorCode endError;
    std::string line;
    ErrorNumber error;
    // clang-format off
  } const cases[] = {
      {"writer closed after some bytes", "partial", win32::kErrorBrokenPipe, "partial",
       kNoError},
      {"writer closed before any byte", "", win32::kErrorBrokenPipe, "", kEndOfInput},
      {"end of file after some bytes", "partial", win32::kErrorHandleEof, "partial", kNoError},
      {"end of file before any byte", "", win32::kErrorHandleEof, "", kEndOfInput},
      {"a read of no bytes", "partial", win32::kErrorSuccess, "partial", kNoError},
      {"any other failure drops the bytes", "partial", win32::kErrorNoData, "",
       kOtherSystemFailure},
      {"a device error", "partial", win32::kErrorCrc, "", kMediumFault},
  };
  // clang-format on
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(c.what);
    Os().AddFile("pipe", c.bytes, scripted::FileKind::kPipe);
    Os().FileNamed("pipe").endError = c.endError;
    ASSERT_EQ(Open(1, "pipe"), kNoError);
    Text line{};
    EXPECT_EQ(ReadLine(1, line), c.error);
    EXPECT_EQ(Bytes(line), c.line);
    line.Release();
    EXPECT_EQ(CloseChannel(1), kNoError);
    ExpectNothingHeld();
  }
}

TEST_F(ReadLineTest, FindsNothingOnTheNullDevice) {
  Os().AddFile("NUL", "", scripted::FileKind::kCharacterDevice);
  ASSERT_EQ(Open(1, "NUL"), kNoError);
  Text line{};
  EXPECT_EQ(ReadLine(1, line), kEndOfInput);
  EXPECT_EQ(line.bytes(), nullptr);
  EXPECT_EQ(Os().CallsOf({"ReadFile"}), Calls{ReadFileCall("mem1", 1)});
  CloseChannel(1);
  ExpectNothingHeld();
}

TEST_F(ReadLineTest, DropsTheLineWhenARefillFails) {
  // The open makes the first positioning and load; the read's refills come after, so the
  // read's first refill is call 2 of each function.
  struct Case {
    const char* what;
    std::string input;
    std::string function;
    int nth;  // the call of `function` that fails, counted from the open's
    win32::ErrorCode lastError;
    ErrorNumber error;
    // clang-format off
  } const cases[] = {
      {"positioning, medium not ready", Letters(300), "SetFilePointer", 2,
       win32::kErrorNotReady, kMediumNotReady},
      {"reading, bad CRC", Letters(300), "ReadFile", 2, win32::kErrorCrc, kMediumFault},
      {"reading, not ready, while looking for the LF", Letters(127) + "\r\n", "ReadFile", 2,
       win32::kErrorNotReady, kMediumNotReady},
      {"positioning, while looking for the LF", Letters(127) + "\r\n", "SetFilePointer", 2,
       win32::kErrorCrc, kMediumFault},
      {"the second refill", Letters(300), "ReadFile", 3, win32::kErrorNotReady,
       kMediumNotReady},
  };
  // clang-format on
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(std::string(c.what) + ": " + c.function + " #" + std::to_string(c.nth) +
                 " fails with last error " + win32::Decimal(c.lastError) + ", input of " +
                 std::to_string(c.input.size()) + " bytes");
    Os().AddFile("disk", c.input);
    Os().Inject(c.function, c.nth, c.lastError);
    ASSERT_EQ(Open(1, "disk"), kNoError);
    Text line{};
    EXPECT_EQ(ReadLine(1, line), c.error);
    EXPECT_EQ(line.bytes(), nullptr);
    EXPECT_EQ(line.length(), 0u);
    EXPECT_EQ(Listed(1)->bufferCount, 0u);
    EXPECT_EQ(Os().LiveAllocations(), 2);  // only the channel's block and name
    EXPECT_EQ(CloseChannel(1), kNoError);
    ExpectNothingHeld();
  }
}

TEST_F(ReadLineTest, RetriesAFailedRefillFromTheSameOffset) {
  Os().AddFile("disk", Letters(130) + "\r\n");
  Os().Inject("SetFilePointer", 2, win32::kErrorNotReady);
  ASSERT_EQ(Open(1, "disk"), kNoError);
  Text line{};
  EXPECT_EQ(ReadLine(1, line), kMediumNotReady);
  // The channel still knows where it stood: the next read starts at offset 128.
  EXPECT_EQ(ReadLine(1, line), kNoError);
  EXPECT_EQ(Bytes(line), Letters(130).substr(128));
  EXPECT_EQ(Os().CallsOf({"SetFilePointer"}).back(), "SetFilePointer(h1, 128, &0, 0)");
  line.Release();
  CloseChannel(1);
  ExpectNothingHeld();
}

// Reads after the first on the same disk channel: each must start where the one before
// left off, also after a refill that found nothing or failed.
TEST_F(ReadLineTest, StartsTheNextReadWhereTheLastLeftOff) {
  struct Read {
    ErrorNumber error;
    std::string line;
    uint64_t nextOffset;  // bufferPos + bufferIndex afterwards
  };
  struct Case {
    const char* what;
    std::string input;
    int32_t recordLength;
    std::string function;  // fails its `nth` call with `lastError`; empty: nothing fails
    int nth;
    win32::ErrorCode lastError;
    std::vector<Read> reads;
    std::vector<uint64_t> positions;  // every SetFilePointer, the open's included
    // clang-format off
  } const cases[] = {
      // The second read ends at the file's last byte, a CR; the refill after it reads
      // nothing and leaves the last load's "\nxy\r" in the buffer. Its LF is not the
      // file's: the next read starts at the end of the file.
      {"a CR at the end of the file, a stale LF at the buffer's start", "ab\r\n\nxy\r", 4,
       "", 0, win32::kErrorSuccess,
       {{kNoError, "ab", 4}, {kNoError, "\nxy", 8}, {kEndOfInput, "", 8}},
       {0, 4, 8, 8}},
      // The refill for the LF after the CR is positioned but cannot read: the read fails,
      // and the next one reads that record again, from its first byte.
      {"the load for the LF after a CR fails", Letters(127) + "\r\nnext line\r\n", 128,
       "ReadFile", 2, win32::kErrorNotReady,
       {{kMediumNotReady, "", 128}, {kNoError, "\nnext line", 140}, {kEndOfInput, "", 140}},
       {0, 128, 128, 140}},
      // The positioning itself fails: bufferCount is 0, bufferIndex still marks the
      // next unread byte.
      {"the positioning for the next record fails", Letters(130) + "\r\n", 128,
       "SetFilePointer", 2, win32::kErrorNotReady,
       {{kMediumNotReady, "", 128}, {kNoError, Letters(130).substr(128), 132}},
       {0, 128, 128}},
  };
  // clang-format on
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(std::string(c.what) + ": input [" + Printable(c.input) + "], record length " +
                 std::to_string(c.recordLength) +
                 (c.function.empty()
                      ? std::string(", no fault")
                      : ", " + c.function + " #" + std::to_string(c.nth) +
                            " fails with last error " + win32::Decimal(c.lastError)));
    Os().AddFile("disk", c.input);
    if (!c.function.empty()) Os().Inject(c.function, c.nth, c.lastError);
    ASSERT_EQ(Open(1, "disk", c.recordLength), kNoError);
    Channel* channel = Listed(1);
    for (size_t i = 0; i < c.reads.size(); ++i) {
      SCOPED_TRACE("read " + std::to_string(i + 1));
      Text line;
      EXPECT_EQ(ReadLine(1, line), c.reads[i].error);
      EXPECT_EQ(Printable(Bytes(line)), Printable(c.reads[i].line));
      EXPECT_EQ(channel->bufferPos.Value() + channel->bufferIndex, c.reads[i].nextOffset);
    }
    Calls positions;
    for (uint64_t offset : c.positions) {
      positions.push_back("SetFilePointer(h1, " + std::to_string(offset) + ", &0, 0)");
    }
    EXPECT_EQ(Os().CallsOf({"SetFilePointer"}), positions);
    EXPECT_EQ(CloseChannel(1), kNoError);
    ExpectNothingHeld();
  }
}

// A refill positions at bufferPos + bufferIndex, a 64-bit offset that the PE32 adds half by
// half: the carry out of the low half must reach the high one, a high half that is not 0
// going in must come out whole, and a low half with its top bit set is no sign. The file
// need not be that big: the channel is set up as if that much had been read, its buffer
// used up, and the system's positioning reports where it stands, as the read past the
// file's end finds nothing.
TEST_F(ReadLineTest, CarriesThePositionIntoTheHighHalf) {
  struct Case {
    const char* what;
    FilePosition bufferPos;
    uint32_t bufferIndex;  // and bufferCount: the buffer is used up
    std::string positioning;
    FilePosition after;
    // clang-format off
  } const cases[] = {
      {"4 GiB - 128 read: the carry into the high half", {0xFFFFFF80u, 0}, 128,
       "SetFilePointer(h1, 0, &1, 0)", {0, 1}},
      {"4 GiB - 1 read, one byte of it taken", {0xFFFFFFFFu, 0}, 1,
       "SetFilePointer(h1, 0, &1, 0)", {0, 1}},
      {"just below 4 GiB, no carry", {0xFFFFFF00u, 0}, 128,
       "SetFilePointer(h1, -128, &0, 0)", {0xFFFFFF80u, 0}},
      {"2 GiB: the low half's top bit is no sign", {0x7FFFFF80u, 0}, 128,
       "SetFilePointer(h1, -2147483648, &0, 0)", {0x80000000u, 0}},
      {"past 4 GiB", {0x80u, 1}, 128, "SetFilePointer(h1, 256, &1, 0)", {0x100u, 1}},
      {"past 4 GiB, with a carry", {0xFFFFFF80u, 1}, 128, "SetFilePointer(h1, 0, &2, 0)",
       {0, 2}},
      {"far past 4 GiB, both halves' top bits set", {0xFFFFFF00u, 0x87654321u}, 128,
       "SetFilePointer(h1, -128, &-2023406815, 0)", {0xFFFFFF80u, 0x87654321u}},
  };
  // clang-format on
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(c.what);
    Os().AddFile("disk", "abc");
    ASSERT_EQ(Open(1, "disk"), kNoError);
    Channel* channel = Listed(1);
    channel->bufferPos = c.bufferPos;
    channel->bufferIndex = c.bufferIndex;
    channel->bufferCount = c.bufferIndex;
    Text line{};
    EXPECT_EQ(ReadLine(1, line), kEndOfInput);  // the scripted file ends long before
    EXPECT_EQ(Os().CallsOf({"SetFilePointer"}).back(), c.positioning);
    EXPECT_EQ(channel->bufferPos.low, c.after.low);
    EXPECT_EQ(channel->bufferPos.high, c.after.high);
    EXPECT_EQ(channel->bufferIndex, 0u);
    EXPECT_EQ(channel->bufferCount, 0u);
    EXPECT_EQ(CloseChannel(1), kNoError);
    ExpectNothingHeld();
  }
}

TEST_F(ReadLineTest, GivesSevenWhenTheLineCannotBeStored) {
  // Allocations: 1 the channel, 2 its name, then the line's storage: past its first 256
  // bytes, segments of 256 and 512 bytes for a line of 600, and last the line's Text.
  struct Case {
    const char* what;
    size_t length;
    int failingAllocation;
    // clang-format off
  } const cases[] = {
      {"a short line", 10, 3},
      {"the first segment past the chunk", 600, 3},
      {"the second segment", 600, 4},
      {"the line's Text at its end", 600, 5},
  };
  // clang-format on
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(c.what);
    Os().AddFile("disk", Letters(c.length) + "\r\n");
    Os().Inject("SysAllocStringByteLen", c.failingAllocation);
    ASSERT_EQ(Open(1, "disk"), kNoError);
    Text line{};
    EXPECT_EQ(ReadLine(1, line), kNoStorage);
    EXPECT_EQ(line.bytes(), nullptr);
    EXPECT_EQ(Os().LiveAllocations(), 2);
    CloseChannel(1);
    ExpectNothingHeld();
  }
}

TEST_F(ReadLineTest, GrowsALongLineWithLinearCopying) {
  const size_t length = 1 << 20;
  Os().AddFile("disk", Letters(length));
  ASSERT_EQ(Open(1, "disk"), kNoError);
  size_t before = Os().CallCount("SysAllocStringByteLen");
  Text line{};
  ASSERT_EQ(ReadLine(1, line), kNoError);
  EXPECT_EQ(line.length(), length);
  EXPECT_EQ(Bytes(line), Letters(length));
  EXPECT_EQ(line.bytes()[length], '\0');
  // Each segment of storage is as large as the line before it: a few dozen allocations,
  // not one per chunk.
  int allocations = Os().CallCount("SysAllocStringByteLen") - static_cast<int>(before);
  EXPECT_LT(allocations, 40);
  EXPECT_LE(Os().PeakAllocatedBytes(), 3 * length);
  line.Release();
  CloseChannel(1);
  ExpectNothingHeld();
}

TEST_F(ReadLineTest, HoldsALongLineAtMostTwiceAndGivesItExactStorage) {
  const size_t length = (8 << 20) + 77;
  const std::string bytes = Letters(length);
  Os().AddFile("disk", bytes + "\r\n");
  ASSERT_EQ(Open(1, "disk", 4096), kNoError);
  const size_t held = Os().AllocatedBytes();
  Text line{};
  ASSERT_EQ(ReadLine(1, line), kNoError);
  ASSERT_EQ(Bytes(line), bytes);
  EXPECT_EQ(line.bytes()[length], '\0');
  // What stays is the line's Text alone, of exactly its length (the allocator adds two
  // bytes to every string for a terminator of its own).
  EXPECT_EQ(Os().LiveAllocations(), 3);
  EXPECT_EQ(Os().AllocatedBytes() - held, length + 2);
  // At its peak the read holds the line twice, in its pieces and in its Text, and no
  // more than the unused end of one piece besides.
  EXPECT_LE(Os().PeakAllocatedBytes() - held, 2 * length + length / 4);
  line.Release();
  CloseChannel(1);
  ExpectNothingHeld();
}

// Every request for storage that a read makes, refused in turn: the read gives 7 and the
// empty Text, and holds nothing afterwards that it did not hold before.
TEST_F(ReadLineTest, GivesSevenWhicheverRequestForTheLineIsRefused) {
  struct Case {
    const char* what;
    std::string input;
    Source source;
    int32_t recordLength;
    // clang-format off
  } const cases[] = {
      {"within the first 256 bytes", Letters(10) + "\r\n", Source::kDisk, 128},
      {"exactly 256 bytes", Letters(256) + "\r\n", Source::kDisk, 128},
      {"one byte more", Letters(257) + "\r\n", Source::kDisk, 128},
      {"5000 bytes ended by 0x1A", Letters(5000) + "\x1A", Source::kDisk, 128},
      {"5000 bytes ended by the end of the file", Letters(5000), Source::kDisk, 7},
      {"1500 bytes from a pipe", Letters(1500) + "\r\n", Source::kPipe, 128},
      {"3 MiB", Letters((3 << 20) + 77) + "\r\n", Source::kDisk, 4096},
  };
  // clang-format on
  for (const Case& c : cases) {
    const scripted::FileKind kind =
        c.source == Source::kDisk ? scripted::FileKind::kDisk : scripted::FileKind::kPipe;
    // A clean read first, to count its requests.
    scripted::ResetOs();
    Os().AddFile("source", c.input, kind);
    ASSERT_EQ(Open(1, "source", c.recordLength), kNoError);
    const int before = Os().CallCount("SysAllocStringByteLen");
    Text line{};
    ASSERT_EQ(ReadLine(1, line), kNoError) << c.what;
    const int requests = Os().CallCount("SysAllocStringByteLen") - before;
    line.Release();
    CloseChannel(1);
    ASSERT_GE(requests, 1) << c.what;

    for (int nth = 1; nth <= requests; ++nth) {
      scripted::ResetOs();
      SCOPED_TRACE(std::string(c.what) + ": request " + std::to_string(nth) + " of " +
                   std::to_string(requests) + " refused");
      Os().AddFile("source", c.input, kind);
      Os().Inject("SysAllocStringByteLen", before + nth);
      ASSERT_EQ(Open(1, "source", c.recordLength), kNoError);
      const size_t held = Os().AllocatedBytes();
      EXPECT_EQ(ReadLine(1, line), kNoStorage);
      EXPECT_EQ(line.bytes(), nullptr);
      EXPECT_EQ(line.length(), 0u);
      EXPECT_EQ(Os().LiveAllocations(), 2);  // the channel's block and name
      EXPECT_EQ(Os().AllocatedBytes(), held);
      ExpectLocksFree();
      EXPECT_EQ(CloseChannel(1), kNoError);
      ExpectNothingHeld();
    }
  }
}

TEST_F(ReadLineTest, FindsNoChannelThatIsNotOpen) {
  Text line{};
  EXPECT_EQ(ReadLine(1, line), kNoSuchChannel);
  Os().AddFile("a.txt", "abc\r\n");
  ASSERT_EQ(Open(1, "a.txt"), kNoError);
  EXPECT_EQ(ReadLine(2, line), kNoSuchChannel);
  EXPECT_EQ(CloseChannel(1), kNoError);
  EXPECT_EQ(ReadLine(1, line), kNoSuchChannel);  // closed
  EXPECT_EQ(line.bytes(), nullptr);
  ExpectNothingHeld();
}

TEST_F(ReadLineTest, HoldsOnlyTheGateLockAroundItsCalls) {
  Os().AddFile("disk", Letters(300) + "\r\n");
  ASSERT_EQ(Open(1, "disk"), kNoError);
  size_t from = Os().Calls().size();
  Text line{};
  ASSERT_EQ(ReadLine(1, line), kNoError);
  const auto& trace = Os().Trace();
  for (size_t i = from; i < trace.size(); ++i) {
    SCOPED_TRACE(trace[i].call);
    EXPECT_EQ(trace[i].openLock, 0);
    EXPECT_EQ(trace[i].channelListLock, 0);
    bool gated =
        trace[i].function == Function::kSetFilePointer || trace[i].function == Function::kReadFile;
    if (gated) {
      EXPECT_EQ(trace[i].gateLock, -1);
    }
  }
  line.Release();
  CloseChannel(1);
}

// Whatever `line` held before the read is released, and the read's outcome takes its
// place: the line on success, the empty Text on failure. Nothing the read gathered may
// land in the old storage.
TEST_F(ReadLineTest, ReplacesWhatTheLineHeld) {
  struct Case {
    const char* what;
    std::string input;
    ChannelNumber number;  // the channel read: 1 is open, 2 is not
    std::string function;  // fails its second call; empty: nothing fails
    ErrorNumber error;
    std::string line;
    // clang-format off
  } const cases[] = {
      {"a read that fails after gathering a record", Letters(300), 1, "ReadFile",
       kMediumNotReady, ""},
      {"a read that succeeds", "abc\r\n", 1, "", kNoError, "abc"},
      {"a channel that is not open", "abc\r\n", 2, "", kNoSuchChannel, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(c.what);
    Os().AddFile("disk", c.input);
    if (!c.function.empty()) Os().Inject(c.function, 2, win32::kErrorNotReady);
    ASSERT_EQ(Open(1, "disk"), kNoError);
    Text line{};
    ASSERT_EQ(AllocateText(line, 2), kNoError);
    line.bytes()[0] = 'x';
    line.bytes()[1] = 'y';
    const Argument held = Os().Name(line.bytes());
    EXPECT_EQ(ReadLine(c.number, line), c.error);
    EXPECT_EQ(Bytes(line), c.line);
    EXPECT_EQ(Os().CallsOf({"SysFreeString"}), Calls{Call(Function::kSysFreeString).With(held)});
    line.Release();
    EXPECT_EQ(CloseChannel(1), kNoError);
    ExpectNothingHeld();
  }
}
