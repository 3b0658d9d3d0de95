#include "tests/support/described_runs.h"

#include "tests/support/fault_sites.h"

namespace {

std::string Letters(size_t length) {
  std::string letters;
  for (size_t i = 0; i < length; ++i) letters += static_cast<char>('a' + i % 26);
  return letters;
}

FileBehind Disk(const std::string& bytes, std::vector<uint32_t> loads = {}) {
  return {Input::kDisk, bytes, 0, std::move(loads)};
}

constexpr size_t kMiB = size_t{1} << 20;

// The scan copies whole blocks while none of their bytes can end the line: on a CPU with
// SSE2 a turn of two 16-byte blocks, without it a pair of 4-byte words. A CR or a 0x1A at
// each offset of the first two turns, so at each offset of a pair too, must stop it; an
// LF there belongs to the line, which goes on to the CR after it.
void AddLineEndsAtEveryOffset(std::vector<DescribedRun>& runs) {
  constexpr size_t kTwoTurns = 64;
  const struct {
    const char* name;
    char byte;
  } ends[] = {{"CR", '\r'}, {"0x1A", '\x1A'}, {"LF", '\n'}};
  for (const auto& end : ends) {
    for (size_t offset = 0; offset < kTwoTurns; ++offset) {
      runs.push_back(
          {std::string("a line with ") + end.name + " at offset " + std::to_string(offset),
           "turn.txt", Disk(Letters(offset) + end.byte + Letters(70) + "\r\nnext\r\n")});
    }
  }
}

}  // namespace

const std::vector<DescribedRun>& DescribedRuns() {
  static const std::vector<DescribedRun> runs = [] {
    const FileBehind pipe{Input::kPipe, "through the pipe\r\nsecond\r\n",
                          model_errors::kBrokenPipe};
    // clang-format off
    std::vector<DescribedRun> rows = {
        {"a disk file", "notes.txt", Disk("abc\r\ndef\r\n")},
        {"no tail", ""},
        {"a wildcard", "a.*"},
        {"a missing file", "missing.txt"},
        {"a pipe", "pipe", pipe},
        {"a pipe closed before any CR", "pipe",
         {Input::kPipe, "closed", model_errors::kBrokenPipe}},
        {"a pipe at its end of file before any CR", "pipe",
         {Input::kPipe, "at its end", model_errors::kHandleEof}},
        {"a device with nothing to give", "NUL", {Input::kCharacterDevice, ""}},
        {"an empty file", "empty.txt", Disk("")},
        {"a file that begins with 0x1A", "eof.txt", Disk("\x1A" "abc")},
        {"a file that begins with CR", "cr.txt", Disk("\r\nabc")},
        {"a line ended by 0x1A", "mark.txt", Disk("ab\x1A" "cd")},
        {"a NUL in the line", "nul.txt", Disk(std::string("ab\0cd\r\n", 7))},
        {"a CR at 127, its LF at 128", "split.txt", Disk(Letters(127) + "\r\nnext")},
        {"a whole file of 256 bytes", "whole.txt", Disk(Letters(256))},
        {"a first line of 300 bytes", "long.txt", Disk(Letters(300) + "\r\nsecond line\r\n")},
        {"a first line of 383 bytes, its CR ending a record", "long.txt",
         Disk(Letters(383) + "\r\nsecond line\r\n")},
        {"a whole file of 1,100 bytes", "whole.txt", Disk(Letters(1100))},
        {"a name of 300 bytes, cut to 255", Letters(300), Disk("cut\r\n"), Letters(255)},
        // Past the largest segment: the line's storage grows by segments of 1 MiB.
        {"a first line of 2 MiB and 300 bytes", "huge.txt",
         Disk(Letters(2 * kMiB + 300) + "\r\nnext\r\n")},
        {"a whole file of 2 MiB and 77 bytes", "huge.txt", Disk(Letters(2 * kMiB + 77))},
        {"a first line of 3 MiB ended by 0x1A", "huge.txt", Disk(Letters(3 * kMiB) + "\x1A" "x")},
        // Loads shorter than asked are no end of the file: only a load of nothing is.
        {"a first line of 300 bytes in loads of 7", "short.txt",
         Disk(Letters(300) + "\r\nnext\r\n", {7})},
        {"a CR ending a short load, its LF in the next", "short.txt", Disk("abcd\r\nefg\r\n", {5})},
        {"loads of 1 byte", "short.txt", Disk("abc\r\ndef", {1})},
        {"loads of 100, 1 and 27 bytes in turn", "short.txt",
         Disk(Letters(600) + "\x1A" "after", {100, 1, 27})},
        {"an empty file in short loads", "short.txt", Disk("", {3})},
    };
    // clang-format on
    AddLineEndsAtEveryOffset(rows);
    return rows;
  }();
  return runs;
}

const std::vector<DescribedRun>& SweepScenes() {
  static const std::vector<DescribedRun> scenes = {
      {"the fault table's disk file", kSweepFileName, Disk(SweepFile())},
      {"the fault table's disk file in loads of 100 bytes", kSweepFileName,
       Disk(SweepFile(), {100})},
      {"a pipe",
       "pipe",
       {Input::kPipe, "through the pipe\r\nsecond line\r\n", model_errors::kBrokenPipe}},
      {"a character device", "COM9", {Input::kCharacterDevice, "ab\r\n"}},
  };
  return scenes;
}

std::vector<DescribedRun> PairSweepScenes() { return {SweepScenes()[0], SweepScenes()[2]}; }
