// firstline.exe end to end: started by CreateProcessA with a command line of the case's
// own to the last byte, in a folder of the case's own; its box found and read through the
// window system, the file checked to be free while the box is up, OK pressed, the exit
// code checked. One table, rows grouped by theme, one runner.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "case_files.h"
#include "child_process.h"
#include "driver_settings.h"
#include "message_box_window.h"
#include "pipe_server.h"

namespace {

constexpr char kTitle[] = "Corvantide";
constexpr char kDialogClass[] = "#32770";
constexpr char kPipeToken[] = "{pipe}";
// A first start in a new prefix takes seconds; a box that does not come in this time
// will not come.
constexpr DWORD kBoxTimeoutMs = 30000;
constexpr DWORD kExitTimeoutMs = 10000;

// Where the program's input comes from.
enum class Source {
  kFiles,               // the case's files and folders, in the working directory
  kPipeKeptOpen,        // a pipe served by the driver, named by {pipe} in the command line
  kPipeClosedByWriter,  // the same, closed by the driver once its bytes have been read
};

// The working directory.
enum class Place {
  kCaseFolder,  // a folder of the case's own under the driver's scratch folder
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
  std::string heldFile = {};     // held open for reading by the driver while the program runs
  DWORD heldSharing = 0;         // the share mode the driver holds it with
  Place place = Place::kCaseFolder;
  std::optional<std::string> text = {};  // what the box says; nullopt: left out, see note
  // Opened with no sharing while the box is up; {pipe} stands for the case's pipe.
  std::string reopenFile = {};
  std::string note = {};  // why a check is left out, and where Wine and Windows differ
};

// Bytes as C would write them, long runs cut short, so that a failure names its input.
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

void PrintTo(const EndToEndCase& row, std::ostream* out) {
  *out << row.theme << "/" << row.name << ": command line " << Shown(row.commandLine);
  for (const FixtureFile& file : row.files) {
    *out << "; file " << Shown(file.name) << " = " << Shown(file.bytes);
  }
  for (const std::string& folder : row.folders) *out << "; folder " << Shown(folder);
  if (row.source == Source::kPipeKeptOpen) *out << "; pipe kept open, bytes ";
  if (row.source == Source::kPipeClosedByWriter) *out << "; pipe closed by its writer, bytes ";
  if (row.source != Source::kFiles) {
    *out << Shown(row.pipeBytes) << ", name ending " << Shown(row.pipeNameEnd);
  }
  if (!row.heldFile.empty()) {
    *out << "; held open by the driver: " << Shown(row.heldFile) << " with share mode "
         << row.heldSharing;
  }
  *out << "; working directory: "
       << (row.place == Place::kShortRoot ? "short drive root" : "case folder");
  *out << "; box text " << (row.text ? Shown(*row.text) : std::string("not checked"));
  *out << "; reopened while the box is up: "
       << (row.reopenFile.empty() ? std::string("none") : Shown(row.reopenFile));
  if (!row.note.empty()) *out << "; note: " << row.note;
}

// Line bytes that never repeat within 62, so that a byte out of place shows.
std::string Pattern(size_t length) {
  static const char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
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
       .note = "no reopen check: the driver itself holds the file for the whole run"},
      // The holder lets others read: only an open that itself shares nothing is refused.
      {.theme = "situation", .name = "held_open_sharing_reads", .commandLine = Run("a.txt"),
       .files = {kAbc}, .heldFile = "a.txt", .heldSharing = FILE_SHARE_READ, .text = "",
       .note = "no reopen check: the driver itself holds the file for the whole run"},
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
}

std::vector<EndToEndCase> Contents() {
  std::string nulLine("before\0after", 12);
  return {
      {.theme = "content", .name = "LF_line_ends_make_one_line", .commandLine = Run("lf.txt"),
       .files = {{"lf.txt", "one\ntwo\nthree\n"}}, .text = "one\ntwo\nthree\n",
       .reopenFile = "lf.txt"},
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
}

std::vector<EndToEndCase> CommandLines() {
  std::string highName = HighBytes() + ".txt";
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
       .reopenFile = "a.txt"},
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
       .text = "high name", .reopenFile = highName,
       .note = "names round-trip through the ANSI code page, which is 1252 here"},
  };
}

std::vector<EndToEndCase> LineLengths() {
  std::vector<EndToEndCase> rows = {
      // The CR ends the first 128-byte load; its LF comes with the refill.
      {.theme = "line_length", .name = "CR_at_127_LF_at_128", .commandLine = Run("split.txt"),
       .files = {{"split.txt", Pattern(127) + "\r\nsecond line\r\n"}}, .text = Pattern(127),
       .reopenFile = "split.txt"},
      {.theme = "line_length", .name = "bytes_80_to_FF", .commandLine = Run("high.txt"),
       .files = {{"high.txt", HighBytes() + "\r\n"}}, .text = HighBytes(),
       .reopenFile = "high.txt"},
      // The longest text that Wine 8's message box shows intact.
      {.theme = "line_length", .name = "line_of_32766_bytes", .commandLine = Run("long.txt"),
       .files = {{"long.txt", Pattern(32766) + "\r\nsecond line\r\n"}}, .text = Pattern(32766),
       .reopenFile = "long.txt"},
      {.theme = "line_length", .name = "line_of_100_KB", .commandLine = Run("long.txt"),
       .files = {{"long.txt", Pattern(100 * 1024) + "\r\nsecond line\r\n"}},
       .reopenFile = "long.txt",
       .note = "text not checked: Wine 8's MessageBoxA garbles texts of 32,767 bytes or "
               "more, Windows shows them; the box and the exit code are checked"},
  };
  for (size_t length : {127, 128, 129, 255, 256, 257, 600}) {
    std::string count = std::to_string(length);
    rows.push_back({.theme = "line_length", .name = "whole_file_of_" + count,
                    .commandLine = Run("whole.txt"), .files = {{"whole.txt", Pattern(length)}},
                    .text = Pattern(length), .reopenFile = "whole.txt"});
    rows.push_back({.theme = "line_length", .name = "CR_LF_after_" + count,
                    .commandLine = Run("line.txt"),
                    .files = {{"line.txt", Pattern(length) + "\r\nsecond line\r\n"}},
                    .text = Pattern(length), .reopenFile = "line.txt"});
  }
  return rows;
}

std::vector<EndToEndCase> Devices() {
  return {
      {.theme = "device", .name = "null_device", .commandLine = Run("NUL"), .text = "",
       .note = "no reopen check: a device, not a file"},
      {.theme = "device", .name = "pipe_line_with_CR_LF", .commandLine = Run(kPipeToken),
       .source = Source::kPipeKeptOpen, .pipeBytes = "through the pipe\r\nsecond line\r\n",
       .text = "through the pipe", .note = "no reopen check: a pipe, not a file"},
      {.theme = "device", .name = "pipe_closed_before_any_CR", .commandLine = Run(kPipeToken),
       .source = Source::kPipeClosedByWriter, .pipeBytes = "the writer closed here",
       .text = "the writer closed here", .note = "no reopen check: a pipe, not a file"},
      // The system opens pipe names with wildcards (the driver's own open of it while the
      // box is up shows it), so only the program's refusal leaves the box empty.
      {.theme = "device", .name = "pipe_name_with_question_mark",
       .commandLine = Run(kPipeToken), .source = Source::kPipeKeptOpen,
       .pipeBytes = "served to anyone\r\n", .pipeNameEnd = "-what?", .text = "",
       .reopenFile = kPipeToken},
      {.theme = "device", .name = "pipe_name_with_asterisk", .commandLine = Run(kPipeToken),
       .source = Source::kPipeKeptOpen, .pipeBytes = "served to anyone\r\n",
       .pipeNameEnd = "-all*", .text = "", .reopenFile = kPipeToken},
  };
}

// At the root of the short drive, "S:\" and a 255-byte name make 258 characters: within
// the 259 that Windows allows a full path. Wine allows longer ones, so these rows would
// pass under Wine in any folder, but not on Windows.
std::vector<EndToEndCase> LongNames() {
  std::string name255 = std::string(1, 'L') + Pattern(254);
  std::string name300Cut = std::string(1, 'M') + Pattern(254);
  // A wildcard past the 255th byte goes unnoticed, like every byte there.
  std::string name300 = name300Cut + "*" + Pattern(44);
  const char* windowsNote =
      "run at the root of a short drive: Windows refuses full paths over 259 characters, "
      "Wine does not";
  return {
      {.theme = "long_name", .name = "exactly_255_bytes", .commandLine = Run(name255),
       .files = {{name255, "all 255 bytes\r\n"},
                 {name255.substr(0, 254), "one byte short\r\n"}},
       .place = Place::kShortRoot, .text = "all 255 bytes", .reopenFile = name255,
       .note = windowsNote},
      {.theme = "long_name", .name = "300_bytes_cut_to_255", .commandLine = Run(name300),
       .files = {{name300Cut, "the first 255 bytes\r\n"}}, .place = Place::kShortRoot,
       .text = "the first 255 bytes", .reopenFile = name300Cut, .note = windowsNote},
  };
}

std::vector<EndToEndCase> AllCases() {
  std::vector<EndToEndCase> rows;
  for (auto group : {Situations, Contents, CommandLines, LineLengths, Devices, LongNames}) {
    for (EndToEndCase& row : group()) rows.push_back(std::move(row));
  }
  return rows;
}

// A file the driver keeps open for reading for the length of a case.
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

class FirstLineBox : public testing::TestWithParam<EndToEndCase> {};

TEST_P(FirstLineBox, ShowsTheLineAndExitsWithZero) {
  const EndToEndCase& row = GetParam();
  ASSERT_TRUE(!row.reopenFile.empty() || !row.note.empty())
      << "a row without a reopen check says why";
  ASSERT_TRUE(row.text.has_value() || !row.note.empty())
      << "a row without a text check says why";

  std::string folder;
  if (row.place == Place::kShortRoot) {
    if (driverSettings.shortRoot.empty()) GTEST_SKIP() << "no --short-root drive was given";
    folder = driverSettings.shortRoot;
  } else {
    folder = JoinPath(driverSettings.scratchRoot, row.theme + "-" + row.name);
  }
  ASSERT_TRUE(MakeEmptyFolder(folder)) << folder << ": error " << GetLastError();
  for (const std::string& sub : row.folders) {
    ASSERT_TRUE(CreateDirectoryA(JoinPath(folder, sub).c_str(), nullptr)) << sub;
  }
  for (const FixtureFile& file : row.files) {
    ASSERT_TRUE(WriteBytes(JoinPath(folder, file.name), file.bytes))
        << Shown(file.name) << ": error " << GetLastError();
  }

  std::string commandLine = row.commandLine;
  std::string reopenPath = row.reopenFile.empty() ? "" : JoinPath(folder, row.reopenFile);
  PipeServer pipe;
  if (row.source != Source::kFiles) {
    std::string pipeName = "\\\\.\\pipe\\firstline-e2e-" +
                           std::to_string(GetCurrentProcessId()) + "-" + row.name +
                           row.pipeNameEnd;
    commandLine.replace(commandLine.find(kPipeToken), sizeof kPipeToken - 1, pipeName);
    if (row.reopenFile == kPipeToken) reopenPath = pipeName;
    auto ending = row.source == Source::kPipeKeptOpen ? PipeServer::Ending::kKeptOpen
                                                      : PipeServer::Ending::kClosedAfterReading;
    ASSERT_EQ(pipe.Start(pipeName, row.pipeBytes, ending), 0u) << pipeName;
  }
  std::optional<HeldFile> held;
  if (!row.heldFile.empty()) {
    held.emplace(JoinPath(folder, row.heldFile), row.heldSharing);
    ASSERT_TRUE(held->held()) << row.heldFile << ": error " << GetLastError();
  }

  // Declared after the pipe and the held file, so that a program left running is ended
  // before they go.
  ChildProcess child;
  ASSERT_EQ(child.Start(driverSettings.programPath, commandLine, folder), 0u)
      << driverSettings.programPath;

  MessageBoxView box;
  if (!WaitForMessageBox(child.Handle(), child.Id(), kBoxTimeoutMs, box)) {
    if (child.WaitForExit(0)) {
      FAIL() << "ended with exit code " << child.ExitCode() << " and no box";
    }
    FAIL() << "no box after " << kBoxTimeoutMs << " ms";
  }
  EXPECT_EQ(box.title, kTitle);
  EXPECT_TRUE(box.textRead) << "the box has a text item that answers WM_GETTEXT";
  if (row.text) {
    EXPECT_EQ(box.text, *row.text) << "box text " << Shown(box.text);
  }
  EXPECT_EQ(box.visibleWindowClasses, std::vector<std::string>{kDialogClass})
      << "the box is the program's only visible window";

  if (!reopenPath.empty()) {
    // The program closes its file before the box goes up: an open that shares nothing
    // succeeds only if no other handle is left on the file. A pipe of one instance
    // opens only while no other client holds it.
    HANDLE again = CreateFileA(reopenPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE)
        << Shown(row.reopenFile) << " is not free while the box is up: error "
        << GetLastError();
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  }

  PressOk(box.window);
  ASSERT_TRUE(child.WaitForExit(kExitTimeoutMs)) << "still running after OK";
  EXPECT_EQ(child.ExitCode(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstLineBox, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<EndToEndCase>& info) {
                           return info.param.theme + "_" + info.param.name;
                         });

}  // namespace
