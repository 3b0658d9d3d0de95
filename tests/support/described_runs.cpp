#include "tests/support/described_runs.h"

#include <utility>

#include "runtime/platform/win32_errors.h"
#include "tests/support/fault_sites.h"

namespace {

// The alphabet over and over, with no CR, LF, 0x1A or NUL to end or cut a line: 28 gives a to z,
// then ab; 0 gives an empty string.
std::string Letters(size_t length) {
  std::string letters;
  for (size_t i = 0; i < length; ++i) letters += static_cast<char>('a' + i % 26);
  return letters;
}

FileBehind Disk(const std::string& bytes, std::vector<uint32_t> loads = {}) {
  return {Input::kDisk, bytes, 0, std::move(loads)};
}

constexpr size_t kMiB = size_t{1} << 20;

// A row that shows `box`.
DescribedRun Shows(DescribedRun run, const std::string& box) {
  run.boxText = box;
  return run;
}
// A row that shows `box` and that the check runs under Wine as `checkCase`.
DescribedRun Checked(DescribedRun run, const char* checkCase, const std::string& box) {
  run.underWine = checkCase;
  return Shows(std::move(run), box);
}
// The `nth` read fails with `lastError`.
std::vector<InjectedFailure> ReadFails(int nth, win32::ErrorCode lastError) {
  return {{Function::kReadFile, nth, static_cast<uint32_t>(lastError)}};
}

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
    const FileBehind keptOpen{Input::kPipe, "through the pipe\r\n"};
    // clang-format off
    std::vector<DescribedRun> rows = {
        Checked({"a disk file", "notes.txt", Disk("abc\r\ndef\r\n")}, "disk_file", "abc"),
        Checked({"no tail", "", {}, {}, {}, "firstline.exe"}, "no_tail", ""),
        Shows({"a wildcard", "a.*"}, ""),
        Checked({"a missing file", "missing.txt"}, "missing_file", ""),
        Checked({"a pipe", "pipe", pipe}, "pipe", "through the pipe"),
        // Its writer gone, the pipe's next read fails with ERROR_BROKEN_PIPE.
        Checked({"a pipe closed before any CR", "pipe",
                 {Input::kPipe, "closed", model_errors::kBrokenPipe}},
                "pipe_closed_before_any_CR", "closed"),
        {"a pipe at its end of file before any CR", "pipe",
         {Input::kPipe, "at its end", model_errors::kHandleEof}},
        Checked({"a device with nothing to give", "NUL", {Input::kCharacterDevice, ""}},
                "null_device", ""),
        Shows({"an empty file", "empty.txt", Disk("")}, ""),
        Shows({"a file that begins with 0x1A", "eof.txt", Disk("\x1A" "abc")}, ""),
        Shows({"a file that begins with CR", "cr.txt", Disk("\r\nabc")}, ""),
        Shows({"a line ended by 0x1A", "mark.txt", Disk("ab\x1A" "cd")}, "ab"),
        Shows({"a NUL in the line", "nul.txt", Disk(std::string("ab\0cd\r\n", 7))}, "ab"),
        Shows({"a CR at 127, its LF at 128", "split.txt", Disk(Letters(127) + "\r\nnext")},
              Letters(127)),
        {"a whole file of 256 bytes", "whole.txt", Disk(Letters(256))},
        Checked({"a first line of 300 bytes", "long.txt",
                 Disk(Letters(300) + "\r\nsecond line\r\n")},
                "first_line_of_300_bytes", Letters(300)),
        // The fault table's file: the reader refills twice for the line, once for the LF.
        Checked({"a first line of 383 bytes, its CR ending a record", "long.txt",
                 Disk(Letters(383) + "\r\nsecond line\r\n")},
                "CR_ending_a_record", Letters(383)),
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
        // Failures that only a device or a pipe meets, read a byte at a time: the third
        // read fails after "th" has come. A pipe whose writer has gone, or a read at the
        // end, ends the input, and the line is what came before.
        Checked({"a pipe whose third read fails with ERROR_NO_DATA", "pipe", keptOpen, {},
                 ReadFails(3, win32::kErrorNoData)},
                "pipe_read_fails_with_no_data", ""),
        Checked({"a pipe whose third read fails with ERROR_BROKEN_PIPE", "pipe", keptOpen, {},
                 ReadFails(3, win32::kErrorBrokenPipe)},
                "pipe_read_ends_at_broken_pipe", "th"),
        Checked({"a pipe whose third read fails with ERROR_HANDLE_EOF", "pipe", keptOpen, {},
                 ReadFails(3, win32::kErrorHandleEof)},
                "pipe_read_ends_at_end_of_file", "th"),
        Checked({"a device whose read fails with ERROR_CRC", "NUL", {Input::kCharacterDevice, ""},
                 {}, ReadFails(1, win32::kErrorCrc)},
                "device_read_fails_with_crc", ""),
        // A program started with an empty command line gets one on Windows; Wine gives it
        // its own name instead, so the check hands it the empty line itself: then there is
        // no tail at all.
        Checked({"an empty command line", "", {}, {}, {}, ""}, "empty_command_line", ""),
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

std::string CommandLineOf(const DescribedRun& run) {
  return run.commandLine ? *run.commandLine : "firstline.exe " + run.tail;
}
