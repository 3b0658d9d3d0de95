/*
 * Builds two constant tables of firstline runs, each on the first call of its function and then
 * shared by reference for the rest of the process. A row joins the input that the model of calls
 * works from with the kind of scene behind the name. The model's kDevice covers pipes and
 * character devices alike, so the scene kind tells them apart and has to agree with the input.
 */
#include "tests/support/described_runs.h"

#include <string>

#include "tests/support/fault_sites.h"

namespace {

// The alphabet over and over, with no CR, LF, 0x1A or NUL to end or cut a line: 28 gives a to z,
// then ab; 0 gives an empty string.
std::string Letters(size_t length) {
  std::string letters;
  for (size_t i = 0; i < length; ++i) letters += static_cast<char>('a' + i % 26);
  return letters;
}

}  // namespace

// Lengths sit on the edges of the 128-byte record: 383 letters and a CR fill three records (384
// bytes), so the LF needs another read. The literals split after \x1A keep the letters that follow
// out of the hex escape, and the explicit length 7 carries the NUL.
const std::vector<DescribedRun>& DescribedRuns() {
  // clang-format off
  static const std::vector<DescribedRun> runs = {
      {"a disk file", {"notes.txt", Input::kDisk, "abc\r\ndef\r\n"}, SceneKind::kDisk},
      {"no tail", {"", Input::kNothing}, SceneKind::kNone},
      {"a wildcard", {"a.*", Input::kNothing}, SceneKind::kNone},
      {"a missing file", {"missing.txt", Input::kMissing}, SceneKind::kNone},
      {"a pipe", {"pipe", Input::kDevice, "through the pipe\r\nsecond\r\n"}, SceneKind::kPipe},
      {"a pipe closed before any CR", {"pipe", Input::kDevice, "closed"}, SceneKind::kPipe},
      {"a device with nothing to give", {"NUL", Input::kDevice, ""},
       SceneKind::kCharacterDevice},
      {"an empty file", {"empty.txt", Input::kDisk, ""}, SceneKind::kDisk},
      {"a file that begins with 0x1A", {"eof.txt", Input::kDisk, "\x1A" "abc"},
       SceneKind::kDisk},
      {"a file that begins with CR", {"cr.txt", Input::kDisk, "\r\nabc"}, SceneKind::kDisk},
      {"a line ended by 0x1A", {"mark.txt", Input::kDisk, "ab\x1A" "cd"}, SceneKind::kDisk},
      {"a NUL in the line", {"nul.txt", Input::kDisk, std::string("ab\0cd\r\n", 7)},
       SceneKind::kDisk},
      {"a CR at 127, its LF at 128", {"split.txt", Input::kDisk,
       Letters(127) + "\r\nnext"}, SceneKind::kDisk},
      {"a whole file of 256 bytes", {"whole.txt", Input::kDisk, Letters(256)},
       SceneKind::kDisk},
      {"a first line of 300 bytes", {"long.txt", Input::kDisk,
       Letters(300) + "\r\nsecond line\r\n"}, SceneKind::kDisk},
      {"a first line of 383 bytes, its CR ending a record", {"long.txt", Input::kDisk,
       Letters(383) + "\r\nsecond line\r\n"}, SceneKind::kDisk},
      {"a whole file of 1,100 bytes", {"whole.txt", Input::kDisk, Letters(1100)},
       SceneKind::kDisk},
      {"a name of 300 bytes, cut to 255", {Letters(300), Input::kDisk, "cut\r\n"},
       SceneKind::kDisk},
  };
  // clang-format on
  return runs;
}

const std::vector<DescribedRun>& SweepScenes() {
  // A device is read one byte a call, so "ab\r\n" takes three reads and its LF stays unread.
  static const std::vector<DescribedRun> scenes = {
      {"the fault table's disk file",
       {kSweepFileName, Input::kDisk, SweepFile()},
       SceneKind::kDisk},
      {"a pipe", {"pipe", Input::kDevice, "through the pipe\r\nsecond line\r\n"}, SceneKind::kPipe},
      {"a character device", {"COM9", Input::kDevice, "ab\r\n"}, SceneKind::kCharacterDevice},
  };
  return scenes;
}
