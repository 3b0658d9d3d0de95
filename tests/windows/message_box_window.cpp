#include "message_box_window.h"

namespace {

constexpr int kMessageTextItem = 0xFFFF;
constexpr DWORD kPollMs = 10;
// A box that is up answers at once; this only keeps a hung one from hanging the driver.
constexpr UINT kAnswerMs = 10000;

struct Search {
  DWORD processId;
  std::vector<TopLevelWindow> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM searchAddress) {
  Search& search = *reinterpret_cast<Search*>(searchAddress);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search.processId && IsWindowVisible(window)) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    search.found.push_back({window, name});
  }
  return TRUE;
}

}  // namespace

std::vector<TopLevelWindow> VisibleWindowsOf(DWORD processId) {
  Search search{processId, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool ReadWindowText(HWND window, std::string& text) {
  text.clear();
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &length)) {
    return false;
  }
  // WM_GETTEXTLENGTH may overstate, never understate; what WM_GETTEXT copies counts.
  text.assign(length + 1, '\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]),
                           SMTO_ABORTIFHUNG, kAnswerMs, &copied)) {
    text.clear();
    return false;
  }
  text.resize(copied);
  return true;
}

bool WaitForMessageBox(HANDLE process, DWORD processId, DWORD timeoutMs, MessageBoxView& view) {
  DWORD start = GetTickCount();
  bool found = false;
  for (;;) {
    std::vector<TopLevelWindow> windows = VisibleWindowsOf(processId);
    for (const TopLevelWindow& candidate : windows) {
      if (candidate.className != kDialogClass) continue;
      found = true;
      view.window = candidate.window;
      bool titleRead = ReadWindowText(candidate.window, view.title);
      HWND textItem = GetDlgItem(candidate.window, kMessageTextItem);
      view.textRead = textItem != nullptr && ReadWindowText(textItem, view.text);
      GetWindowRect(candidate.window, &view.frame);
      view.visibleWindowClasses.clear();
      for (const TopLevelWindow& each : windows) {
        view.visibleWindowClasses.push_back(each.className);
      }
      // A box can be visible before its thread answers messages: a program whose code
      // is emulated may still be busy, and the system then reports it as hung at once.
      if (titleRead && view.textRead) return true;
      break;
    }
    if (WaitForSingleObject(process, kPollMs) == WAIT_OBJECT_0) return false;
    if (GetTickCount() - start > timeoutMs) return found;
  }
}

void PressOk(HWND box) { PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }
