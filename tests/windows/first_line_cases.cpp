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
#include "tests/support/end_to_end_rows.h"
#include "tests/support/run_model.h"

namespace {

// Every box has the model's title.
constexpr const char* kTitle = kModelTitle;
// A first start in a new Wine prefix, or of an emulated 32-bit program, takes seconds; a
// box that does not come in this time will not come.
constexpr DWORD kBoxTimeoutMs = 30000;
constexpr DWORD kExitTimeoutMs = 10000;
constexpr UINT kWesternCodePage = 1252;

using EndToEndCase = EndToEndRow;
using Source = RowSource;
using Place = RowPlace;
using FixtureFile = RowFile;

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
  judge(box.title == kTitle, "box title " + Shown(box.title), Shown(std::string(kTitle)));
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
  for (EndToEndCase& row : EndToEndRows()) {
    std::string theme = row.theme;
    std::string name = row.name;
    cases.push_back(
        {theme, name, [row = std::move(row)](const CheckSettings& settings, CaseOutcome& outcome) {
           RunRow(row, settings, outcome);
         }});
  }
  return cases;
}
