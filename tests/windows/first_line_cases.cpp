// firstline.exe end to end: started by CreateProcessA with a command line of the case's
// own to the last byte, in a folder of the case's own; its box found and read through the
// window system, the file checked to be free while the box is up, OK pressed, the exit
// code checked. One table, rows grouped by theme, one runner.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "case_files.h"
#include "check_case.h"
#include "child_process.h"
#include "message_box_window.h"
#include "pipe_server.h"

namespace {

constexpr char kTitle[] = "Corvantide";
constexpr char kDialogClass[] = "#32770";
constexpr char kPipeToken[] = "{pipe}";
// A first start in a new Wine prefix, or of an emulated 32-bit program, takes seconds; a
// box that does not come in this time will not come.
constexpr DWORD kBoxTimeoutMs = 30000;
constexpr DWORD kExitTimeoutMs = 10000;
constexpr UINT kWesternCodePage = 1252;

// Where the program's input comes from.
enum class Source {
  kFiles,               // the case's files and folders, in the working directory
  kPipeKeptOpen,        // a pipe served by the check, named by {pipe} in the command line
  kPipeClosedByWriter,  // the same, closed by the check once its bytes have been read
};

// The working directory.
enum class Place {
  kCaseFolder,  // a folder of the case's own in the run's scratch folder
  kShortRoot,   // the root of the short drive, emptied first
};

struct FixtureFile {
  std::string name;
  std::string bytes;
};

struct EndToEndCase {
  std::string theme;
  std::string name;
  std::string commandLine;  // exact; {pipe} stands for the case's pipe
  std::vector<FixtureFile> files = {};
  std::vector<std::string> folders = {};
  Source source = Source::kFiles;
  std::string pipeBytes = {};
  std::string pipeNameEnd = {};  // the pipe's name ends so
  std::string heldFile = {};     // held open for reading by the check while the program runs
  DWORD heldSharing = 0;         // the share mode the check holds it with
  Place place = Place::kCaseFolder;
  // What the box says. Without it nobody knows what the system does with the row's
  // text: the row records the box and the program's end as observations, and the note
  // says why.
  std::optional<std::string> text = {};
  // The row puts bytes 0x80 to 0xFF through the system's conversions between its ANSI
  // code page and Unicode, which keep them whole in code page 1252. Under any other code
  // page the row is recorded as an observation and not run.
  bool needsWesternCodePage = false;
  // Opened with no sharing while the box is up; {pipe} stands for the case's pipe.
  std::string reopenFile = {};
  std::string note = {};  // why a check is left out, and where Wine and Windows differ
};

std::string Describe(const EndToEndCase& row) {
  std::string text = "command line " + Shown(row.commandLine);
  for (const FixtureFile& file : row.files) {
    text += "; file " + Shown(file.name) + " = " + Shown(file.bytes);
  }
  for (const std::string& folder : row.folders) text += "; folder " + Shown(folder);
  if (row.source == Source::kPipeKeptOpen) text += "; pipe kept open, bytes ";
  if (row.source == Source::kPipeClosedByWriter) text += "; pipe closed by its writer, bytes ";
  if (row.source != Source::kFiles) {
    text += Shown(row.pipeBytes) + ", name ending " + Shown(row.pipeNameEnd);
  }
  if (!row.heldFile.empty()) {
    text += "; held open by the check: " + Shown(row.heldFile) + " with share mode " +
            std::to_string(row.heldSharing);
  }
  return text;
}

// Line bytes that never repeat within 62, so that a byte out of place shows.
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

std::string Run(const std::string& tail) { return "firstline.exe " + tail; }

const FixtureFile kAbc{"a.txt", "abc\r\nsecond line\r\n"};

std::vector<EndToEndCase> Situations() {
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
       .files = {kAbc}, .heldFile = "a.txt", .heldSharing = FILE_SHARE_READ, .text = "",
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

std::vector<EndToEndCase> Contents() {
  std::string nulLine("before\0after", 12);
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
      {.theme = "content", .name = "name_with_spaces_unquoted",
       .commandLine = Run("my first notes.txt"),
       .files = {{"my first notes.txt", "spaces are part of the name\r\n"}, kAbc},
       .text = "spaces are part of the name", .reopenFile = "my first notes.txt"},
  };
  // clang-format on
}

std::vector<EndToEndCase> CommandLines() {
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
               "Wine does the same"},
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

std::vector<EndToEndCase> LineLengths() {
  // clang-format off
  std::vector<EndToEndCase> rows = {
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
       .files = {{"long.txt", Pattern(100 * 1024) + "\r\nsecond line\r\n"}},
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

std::vector<EndToEndCase> Devices() {
  // clang-format off
  return {
      {.theme = "device", .name = "null_device", .commandLine = Run("NUL"), .text = "",
       .note = "no reopen check: a device, not a file"},
      {.theme = "device", .name = "pipe_line_with_CR_LF", .commandLine = Run(kPipeToken),
       .source = Source::kPipeKeptOpen, .pipeBytes = "through the pipe\r\nsecond line\r\n",
       .text = "through the pipe", .note = "no reopen check: a pipe, not a file"},
      {.theme = "device", .name = "pipe_closed_before_any_CR", .commandLine = Run(kPipeToken),
       .source = Source::kPipeClosedByWriter, .pipeBytes = "the writer closed here",
       .text = "the writer closed here", .note = "no reopen check: a pipe, not a file"},
      // The system opens pipe names with wildcards (the check's own open of it while the
      // box is up shows it), so only the program's refusal leaves the box empty.
      {.theme = "device", .name = "pipe_name_with_question_mark",
       .commandLine = Run(kPipeToken), .source = Source::kPipeKeptOpen,
       .pipeBytes = "served to anyone\r\n", .pipeNameEnd = "-what?", .text = "",
       .reopenFile = kPipeToken},
      {.theme = "device", .name = "pipe_name_with_asterisk", .commandLine = Run(kPipeToken),
       .source = Source::kPipeKeptOpen, .pipeBytes = "served to anyone\r\n",
       .pipeNameEnd = "-all*", .text = "", .reopenFile = kPipeToken},
  };
  // clang-format on
}

// At the root of the short drive, "R:\" and a 255-byte name make 258 characters: within
// the 259 that Windows allows a full path.
std::vector<EndToEndCase> LongNames() {
  std::string name255 = std::string(1, 'L') + Pattern(254);
  std::string name300Cut = std::string(1, 'M') + Pattern(254);
  // A wildcard past the 255th byte goes unnoticed, like every byte there.
  std::string name300 = name300Cut + "*" + Pattern(44);
  // clang-format off
  return {
      {.theme = "long_name", .name = "exactly_255_bytes", .commandLine = Run(name255),
       .files = {{name255, "all 255 bytes\r\n"},
                 {name255.substr(0, 254), "one byte short\r\n"}},
       .place = Place::kShortRoot, .text = "all 255 bytes", .reopenFile = name255},
      {.theme = "long_name", .name = "300_bytes_cut_to_255", .commandLine = Run(name300),
       .files = {{name300Cut, "the first 255 bytes\r\n"}}, .place = Place::kShortRoot,
       .text = "the first 255 bytes", .reopenFile = name300Cut},
  };
  // clang-format on
}

// A file the check keeps open for reading for the length of a case.
class HeldFile {
 public:
  HeldFile(const std::string& path, DWORD shareMode)
      : handle_(CreateFileA(path.c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

std::string ErrorText(DWORD error) { return "error " + std::to_string(error); }

// The working folder of a row, or empty when it cannot be had (the reason is recorded).
std::string WorkingFolder(const EndToEndCase& row, const CheckSettings& settings,
                          CaseOutcome& outcome) {
  std::string caseFolder = JoinPath(settings.scratchRoot, row.theme + "-" + row.name);
  if (row.place == Place::kCaseFolder) return caseFolder;
  if (!settings.shortRoot.empty()) {
    outcome.Note("run at the root of " + settings.shortRoot + ": " + settings.shortRootNote);
    return settings.shortRoot;
  }
  if (settings.longRelativeNamesOpen) {
    // What the row checks is the program's handling of the name, which a longer folder
    // does not change where the system takes full paths of any length.
    outcome.Note("run in its own folder: no short drive (" + settings.shortRootNote +
                 "), and this system opens full paths over 259 characters");
    return caseFolder;
  }
  outcome.Fail("no short drive for a name of 255 bytes: " + settings.shortRootNote);
  return "";
}

void RunRow(const EndToEndCase& row, const CheckSettings& settings, CaseOutcome& outcome) {
  outcome.Note(Describe(row));
  if (!row.note.empty()) outcome.Note(row.note);
  if (!outcome.Expect(!row.reopenFile.empty() || !row.note.empty(),
                      "the row has no reopen check and does not say why") ||
      !outcome.Expect(row.text.has_value() || !row.note.empty(),
                      "the row has no text check and does not say why")) {
    return;
  }
  if (row.needsWesternCodePage && settings.ansiCodePage != kWesternCodePage) {
    outcome.Observe("not run: the row holds for ANSI code page 1252, and this system's is " +
                    std::to_string(settings.ansiCodePage));
    return;
  }
  std::string folder = WorkingFolder(row, settings, outcome);
  if (folder.empty()) return;
  if (!outcome.Expect(MakeEmptyFolder(folder), folder + ": " + ErrorText(GetLastError()))) {
    return;
  }
  // The fixtures are made, held and reopened by names relative to the folder, as the
  // program opens them: a full path may be longer than the system takes.
  CurrentFolderScope inFolder(folder);
  if (!outcome.Expect(inFolder.entered(),
                      "cannot enter " + folder + ": " + ErrorText(GetLastError()))) {
    return;
  }
  for (const std::string& sub : row.folders) {
    if (!outcome.Expect(CreateDirectoryA(sub.c_str(), nullptr) != 0,
                        "folder " + Shown(sub) + ": " + ErrorText(GetLastError()))) {
      return;
    }
  }
  for (const FixtureFile& file : row.files) {
    if (!outcome.Expect(WriteBytes(file.name, file.bytes),
                        "file " + Shown(file.name) + ": " + ErrorText(GetLastError()))) {
      return;
    }
  }

  std::string commandLine = row.commandLine;
  std::string reopenName = row.reopenFile;
  PipeServer pipe;
  if (row.source != Source::kFiles) {
    std::string pipeName = PipeServer::NameFor(row.name + row.pipeNameEnd);
    commandLine.replace(commandLine.find(kPipeToken), sizeof kPipeToken - 1, pipeName);
    if (row.reopenFile == kPipeToken) reopenName = pipeName;
    auto ending = row.source == Source::kPipeKeptOpen ? PipeServer::Ending::kKeptOpen
                                                      : PipeServer::Ending::kClosedAfterReading;
    DWORD error = pipe.Start(pipeName, row.pipeBytes, ending);
    if (!outcome.Expect(error == 0, "pipe " + Shown(pipeName) + ": " + ErrorText(error))) return;
  }
  std::optional<HeldFile> held;
  if (!row.heldFile.empty()) {
    held.emplace(row.heldFile, row.heldSharing);
    if (!outcome.Expect(held->held(),
                        "holding " + Shown(row.heldFile) + ": " + ErrorText(GetLastError()))) {
      return;
    }
  }

  // Declared after the pipe and the held file, so that a program left running is ended
  // before they go.
  ChildProcess child;
  DWORD started = child.Start(settings.programPath, commandLine, folder);
  if (!outcome.Expect(started == 0,
                      "cannot start " + settings.programPath + ": " + ErrorText(started))) {
    return;
  }

  MessageBoxView box;
  // A row without a text is one whose box nobody knows on every system: what the box
  // and the program's end look like is recorded, not judged. What the program does
  // before the box (closing its file) is judged all the same.
  const bool boxKnown = row.text.has_value();
  auto judge = [&](bool holds, const std::string& seen, const std::string& wanted) {
    if (boxKnown) return outcome.Expect(holds, seen + (wanted.empty() ? "" : ", want " + wanted));
    outcome.Observe(seen);
    return true;
  };
  if (!WaitForMessageBox(child.Handle(), child.Id(), kBoxTimeoutMs, box)) {
    if (settings.stopRequested != nullptr && *settings.stopRequested) {
      outcome.Fail("stopped by the user");
    } else if (child.WaitForExit(0)) {
      judge(false, "ended with exit code " + std::to_string(child.ExitCode()) + " and no box", "");
    } else {
      judge(false, "no box after " + std::to_string(kBoxTimeoutMs) + " ms", "");
    }
    return;
  }
  judge(box.title == kTitle, "box title " + Shown(box.title), Shown(kTitle));
  judge(box.textRead,
        box.textRead ? "box text " + Shown(box.text)
                     : "the box has no text item that answers WM_GETTEXT",
        "");
  if (boxKnown) {
    outcome.Expect(box.text == *row.text,
                   "box text " + Shown(box.text) + ", want " + Shown(*row.text));
  }
  outcome.Expect(box.visibleWindowClasses == std::vector<std::string>{kDialogClass},
                 "the box is not the program's only visible window");

  if (!reopenName.empty()) {
    // The program closes its file before the box goes up: an open that shares nothing
    // succeeds only if no other handle is left on the file. A pipe of one instance
    // opens only while no other client holds it.
    HANDLE again = CreateFileA(reopenName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    outcome.Expect(
        again != INVALID_HANDLE_VALUE,
        Shown(row.reopenFile) + " is not free while the box is up: " + ErrorText(GetLastError()));
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  }

  PressOk(box.window);
  if (!child.WaitForExit(kExitTimeoutMs)) {
    judge(false, "still running after OK", "");
    return;  // ended by the check
  }
  judge(child.ExitCode() == 0, "exit code " + std::to_string(child.ExitCode()), "0");
}

}  // namespace

std::string Shown(const std::string& bytes) {
  constexpr size_t kShownBytes = 96;
  std::string shown = "\"";
  for (size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '"' || byte == '\\') {
      shown += '\\';
      shown += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += static_cast<char>(byte);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    }
  }
  shown += '"';
  if (bytes.size() > kShownBytes) shown += "... (" + std::to_string(bytes.size()) + " bytes)";
  return shown;
}

std::vector<CheckCase> FirstLineCases() {
  std::vector<CheckCase> cases;
  for (auto group : {Situations, Contents, CommandLines, LineLengths, Devices, LongNames}) {
    for (EndToEndCase& row : group()) {
      std::string theme = row.theme;
      std::string name = row.name;
      cases.push_back({theme, name,
                       [row = std::move(row)](const CheckSettings& settings, CaseOutcome& outcome) {
                         RunRow(row, settings, outcome);
                       }});
    }
  }
  return cases;
}
