#include "tests/support/end_to_end_rows.h"

#include <utility>

std::string Pattern(size_t length) {
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string bytes;
  for (size_t i = 0; i < length; ++i) bytes += kAlphabet[i % (sizeof kAlphabet - 1)];
  return bytes;
}

std::string HighBytes() {
  std::string bytes;
  for (int byte = 0x80; byte <= 0xFF; ++byte) bytes += static_cast<char>(byte);
  return bytes;
}

namespace {

std::string Run(const std::string& tail) { return "firstline.exe " + tail; }

const RowFile kAbc{"a.txt", "abc\r\nsecond line\r\n"};

std::vector<EndToEndRow> Situations() {
  // clang-format off
  return {
      {.theme = "situation", .name = "readable_line", .commandLine = Run("a.txt"),
       .files = {kAbc}, .text = "abc", .reopenFile = "a.txt"},
      {.theme = "situation", .name = "no_tail", .commandLine = "firstline.exe",
       .files = {kAbc}, .text = "",
       .note = "no reopen check: the command line names no file"},
      {.theme = "situation", .name = "missing_file", .commandLine = Run("missing.txt"),
       .files = {kAbc}, .text = "", .note = "no reopen check: the file does not exist"},
      // The system refuses these names too; the pipe rows under "device" show that the
      // program refuses them itself.
      {.theme = "situation", .name = "question_mark_matching_a_file",
       .commandLine = Run("a.tx?"), .files = {kAbc}, .text = "", .reopenFile = "a.txt"},
      {.theme = "situation", .name = "asterisk_matching_a_file", .commandLine = Run("*.txt"),
       .files = {kAbc}, .text = "", .reopenFile = "a.txt"},
      {.theme = "situation", .name = "directory", .commandLine = Run("sub"),
       .folders = {"sub"}, .text = "",
       .note = "no reopen check: a folder does not open as a file"},
      {.theme = "situation", .name = "held_open_without_sharing", .commandLine = Run("a.txt"),
       .files = {kAbc}, .heldFile = "a.txt", .text = "",
       .note = "no reopen check: the check itself holds the file for the whole run"},
      // The holder lets others read: only an open that itself shares nothing is refused.
      {.theme = "situation", .name = "held_open_sharing_reads", .commandLine = Run("a.txt"),
       .files = {kAbc}, .heldFile = "a.txt", .heldSharing = kShareReads, .text = "",
       .note = "no reopen check: the check itself holds the file for the whole run"},
      {.theme = "situation", .name = "quoted_file_name", .commandLine = Run("\"a.txt\""),
       .files = {kAbc}, .text = "", .reopenFile = "a.txt"},
      {.theme = "situation", .name = "empty_file", .commandLine = Run("empty.txt"),
       .files = {{"empty.txt", ""}}, .text = "", .reopenFile = "empty.txt"},
      {.theme = "situation", .name = "begins_with_1A", .commandLine = Run("eof.txt"),
       .files = {{"eof.txt", "\x1A" "after the mark\r\n"}}, .text = "",
       .reopenFile = "eof.txt"},
      {.theme = "situation", .name = "begins_with_CR", .commandLine = Run("cr.txt"),
       .files = {{"cr.txt", "\r\nsecond line\r\n"}}, .text = "", .reopenFile = "cr.txt"},
  };
  // clang-format on
}

std::vector<EndToEndRow> Contents() {
  std::string nulLine("before\0after", 12);
  const std::string controlLine =
      "\x1B[1mbold\x1B[0m then DLE \x10, EM \x19 and US \x1F in the line";
  // clang-format off
  return {
      {.theme = "content", .name = "LF_line_ends_make_one_line", .commandLine = Run("lf.txt"),
       .files = {{"lf.txt", "one\ntwo\nthree\n"}}, .text = "one\ntwo\nthree\n",
       .reopenFile = "lf.txt"},
      // The CR ends the file: the look for its LF finds the end instead.
      {.theme = "content", .name = "CR_at_the_end_of_the_file", .commandLine = Run("cr.txt"),
       .files = {{"cr.txt", "abc\r"}}, .text = "abc", .reopenFile = "cr.txt"},
      {.theme = "content", .name = "CR_without_LF", .commandLine = Run("cr.txt"),
       .files = {{"cr.txt", "abc\rdef\r\n"}}, .text = "abc", .reopenFile = "cr.txt"},
      {.theme = "content", .name = "line_ended_by_1A", .commandLine = Run("mark.txt"),
       .files = {{"mark.txt", "up to the mark\x1A" "after\r\n"}}, .text = "up to the mark",
       .reopenFile = "mark.txt"},
      // Not "nul.txt": up to Windows 10 that names the null device, and so it does in Wine.
      {.theme = "content", .name = "NUL_in_the_line", .commandLine = Run("zero.txt"),
       .files = {{"zero.txt", nulLine + "\r\n"}}, .text = "before", .reopenFile = "zero.txt"},
      // Escape sequences and the other controls from 0x10 up belong to the line, as an LF
      // does; the word scan tests them byte by byte, and goes on after them.
      {.theme = "content", .name = "control_bytes_in_the_line", .commandLine = Run("esc.txt"),
       .files = {{"esc.txt", controlLine + "\r\nsecond line\r\n"}}, .text = controlLine,
       .reopenFile = "esc.txt"},
      {.theme = "content", .name = "name_with_spaces_unquoted",
       .commandLine = Run("my first notes.txt"),
       .files = {{"my first notes.txt", "spaces are part of the name\r\n"}, kAbc},
       .text = "spaces are part of the name", .reopenFile = "my first notes.txt"},
  };
  // clang-format on
}

std::vector<EndToEndRow> CommandLines() {
  std::string highName = HighBytes() + ".txt";
  // clang-format off
  return {
      {.theme = "command_line", .name = "quoted_program_two_spaces",
       .commandLine = "\"firstline.exe\"  a.txt", .files = {kAbc}, .text = "abc",
       .reopenFile = "a.txt"},
      {.theme = "command_line", .name = "quoted_program_no_space",
       .commandLine = "\"firstline.exe\"a.txt", .files = {kAbc}, .text = "abc",
       .reopenFile = "a.txt"},
      // The tail is "\ta.txt": a.txt is there, but the name with the tab is not.
      {.theme = "command_line", .name = "quoted_program_tab",
       .commandLine = "\"firstline.exe\"\ta.txt", .files = {kAbc}, .text = "",
       .reopenFile = "a.txt"},
      {.theme = "command_line", .name = "unquoted_program_tab",
       .commandLine = "firstline.exe\ta.txt", .files = {kAbc}, .text = "",
       .reopenFile = "a.txt"},
      {.theme = "command_line", .name = "tab_first_belongs_to_program_name",
       .commandLine = "\tfirstline.exe a.txt", .files = {kAbc}, .text = "abc",
       .reopenFile = "a.txt"},
      {.theme = "command_line", .name = "program_name_with_bytes_80_to_FF",
       .commandLine = "first\x80line\xE9\xFF.exe a.txt", .files = {kAbc}, .text = "abc",
       .needsWesternCodePage = true, .reopenFile = "a.txt"},
      // Not even the program's name: the command line is empty.
      {.theme = "command_line", .name = "empty_command_line", .commandLine = "",
       .files = {kAbc}, .text = "",
       .note = "no reopen check: the command line names no file; Wine gives a program "
               "started so its own name as its command line (fault/empty_command_line "
               "hands it the empty one)"},
      {.theme = "command_line", .name = "program_name_then_spaces_only",
       .commandLine = "firstline.exe    ", .files = {kAbc}, .text = "",
       .note = "no reopen check: the command line names no file"},
      // The tail keeps its two spaces; the system drops trailing spaces of the last path
      // component when it opens the file.
      {.theme = "command_line", .name = "trailing_spaces", .commandLine = Run("a.txt  "),
       .files = {kAbc}, .text = "abc", .reopenFile = "a.txt",
       .note = "Windows drops trailing spaces of the last component, so a.txt opens; "
               "Wine does the same",
       .notEmulated = "the scripted file system keeps a name as it is given: it does not drop "
                      "trailing spaces as the system does"},
      // No program name: the tail is everything from the first byte that is not a space.
      {.theme = "command_line", .name = "leading_spaces", .commandLine = "  firstline.exe a.txt",
       .files = {kAbc, {"firstline.exe a.txt", "the program's name is part of the tail\r\n"}},
       .text = "the program's name is part of the tail", .reopenFile = "firstline.exe a.txt"},
      {.theme = "command_line", .name = "quote_never_closed",
       .commandLine = "\"firstline.exe a.txt", .files = {kAbc}, .text = "",
       .reopenFile = "a.txt"},
      {.theme = "command_line", .name = "file_name_with_bytes_80_to_FF",
       .commandLine = Run(highName), .files = {{highName, "high name\r\n"}, kAbc},
       .text = "high name", .needsWesternCodePage = true, .reopenFile = highName},
  };
  // clang-format on
}

std::vector<EndToEndRow> LineLengths() {
  // clang-format off
  std::vector<EndToEndRow> rows = {
      // The CR ends the first 128-byte load; its LF comes with the refill.
      {.theme = "line_length", .name = "CR_at_127_LF_at_128", .commandLine = Run("split.txt"),
       .files = {{"split.txt", Pattern(127) + "\r\nsecond line\r\n"}}, .text = Pattern(127),
       .reopenFile = "split.txt"},
      {.theme = "line_length", .name = "bytes_80_to_FF", .commandLine = Run("high.txt"),
       .files = {{"high.txt", HighBytes() + "\r\n"}}, .text = HighBytes(),
       .needsWesternCodePage = true, .reopenFile = "high.txt"},
      // The longest text that Wine 8's message box shows intact.
      {.theme = "line_length", .name = "line_of_32766_bytes", .commandLine = Run("long.txt"),
       .files = {{"long.txt", Pattern(32766) + "\r\nsecond line\r\n"}}, .text = Pattern(32766),
       .reopenFile = "long.txt"},
      {.theme = "line_length", .name = "line_of_100_KB", .commandLine = Run("long.txt"),
       .files = {{"long.txt", Pattern(size_t{100} * 1024) + "\r\nsecond line\r\n"}},
       .reopenFile = "long.txt",
       .note = "the box and the exit code are recorded, not checked: what Windows does "
               "with a text of 32,767 bytes or more is not known to us, and Wine 8's "
               "MessageBoxA fails to convert such a text and then frees a pointer it never "
               "set, so that what follows depends on what its caller left on the stack "
               "(a garbled box, no box, or a crash after OK); that the file is free while "
               "the box is up is checked"},
  };
  // clang-format on
  for (size_t length : {127, 128, 129, 255, 256, 257, 600}) {
    std::string count = std::to_string(length);
    rows.push_back({.theme = "line_length",
                    .name = "whole_file_of_" + count,
                    .commandLine = Run("whole.txt"),
                    .files = {{"whole.txt", Pattern(length)}},
                    .text = Pattern(length),
                    .reopenFile = "whole.txt"});
    rows.push_back({.theme = "line_length",
                    .name = "CR_LF_after_" + count,
                    .commandLine = Run("line.txt"),
                    .files = {{"line.txt", Pattern(length) + "\r\nsecond line\r\n"}},
                    .text = Pattern(length),
                    .reopenFile = "line.txt"});
  }
  return rows;
}

std::vector<EndToEndRow> Devices() {
  // clang-format off
  return {
      {.theme = "device", .name = "null_device", .commandLine = Run("NUL"), .text = "",
       .note = "no reopen check: a device, not a file"},
      {.theme = "device", .name = "pipe_line_with_CR_LF", .commandLine = Run(kPipeToken),
       .source = RowSource::kPipeKeptOpen, .pipeBytes = "through the pipe\r\nsecond line\r\n",
       .text = "through the pipe", .note = "no reopen check: a pipe, not a file"},
      {.theme = "device", .name = "pipe_closed_before_any_CR", .commandLine = Run(kPipeToken),
       .source = RowSource::kPipeClosedByWriter, .pipeBytes = "the writer closed here",
       .text = "the writer closed here", .note = "no reopen check: a pipe, not a file"},
      // The system opens pipe names with wildcards (the check's own open of it while the
      // box is up shows it), so only the program's refusal leaves the box empty.
      {.theme = "device", .name = "pipe_name_with_question_mark",
       .commandLine = Run(kPipeToken), .source = RowSource::kPipeKeptOpen,
       .pipeBytes = "served to anyone\r\n", .pipeNameEnd = "-what?", .text = "",
       .reopenFile = kPipeToken},
      {.theme = "device", .name = "pipe_name_with_asterisk", .commandLine = Run(kPipeToken),
       .source = RowSource::kPipeKeptOpen, .pipeBytes = "served to anyone\r\n",
       .pipeNameEnd = "-all*", .text = "", .reopenFile = kPipeToken},
  };
  // clang-format on
}

// At the root of the short drive, "R:\" and a 255-byte name make 258 characters: within
// the 259 that Windows allows a full path.
std::vector<EndToEndRow> LongNames() {
  std::string name255 = std::string(1, 'L') + Pattern(254);
  std::string name300Cut = std::string(1, 'M') + Pattern(254);
  // A wildcard past the 255th byte goes unnoticed, like every byte there.
  std::string name300 = name300Cut + "*" + Pattern(44);
  // clang-format off
  return {
      {.theme = "long_name", .name = "exactly_255_bytes", .commandLine = Run(name255),
       .files = {{name255, "all 255 bytes\r\n"},
                 {name255.substr(0, 254), "one byte short\r\n"}},
       .place = RowPlace::kShortRoot, .text = "all 255 bytes", .reopenFile = name255},
      {.theme = "long_name", .name = "300_bytes_cut_to_255", .commandLine = Run(name300),
       .files = {{name300Cut, "the first 255 bytes\r\n"}}, .place = RowPlace::kShortRoot,
       .text = "the first 255 bytes", .reopenFile = name300Cut},
  };
  // clang-format on
}

}  // namespace

std::vector<EndToEndRow> EndToEndRows() {
  std::vector<EndToEndRow> rows;
  for (auto group : {Situations, Contents, CommandLines, LineLengths, Devices, LongNames}) {
    for (EndToEndRow& row : group()) rows.push_back(std::move(row));
  }
  return rows;
}
