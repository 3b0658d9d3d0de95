// Finding and driving a message box that another process shows.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The window class of every message box: the system's dialog class.
inline constexpr char kDialogClass[] = "#32770";

struct TopLevelWindow {
  HWND window;
  std::string className;
};

// The visible top-level windows of the process `processId`, topmost first.
std::vector<TopLevelWindow> VisibleWindowsOf(DWORD processId);

// What a message box shows, read through WM_GETTEXT.
struct MessageBoxView {
  HWND window = nullptr;
  std::string title;
  std::string text;       // of the box's text item, dialog item 0xFFFF
  bool textRead = false;  // the item was there and answered WM_GETTEXT
  RECT frame{};           // in screen coordinates
  // Every visible top-level window of the process when the box was found, the box
  // included, as "class" strings.
  std::vector<std::string> visibleWindowClasses;
};

// Waits for `process` to show a visible top-level window of the dialog class
// and reads it, until its title and text answer. False when the process ends first or
// `timeoutMs` passes with no box; a box that never answered gives true with the view
// as far as it could be read.
bool WaitForMessageBox(HANDLE process, DWORD processId, DWORD timeoutMs, MessageBoxView& view);

// The bytes that WM_GETTEXT gives for `window` (ANSI), without the terminating NUL.
// False when the window does not answer.
bool ReadWindowText(HWND window, std::string& text);

// Presses the box's OK button the way the button itself does: WM_COMMAND with IDOK.
void PressOk(HWND box);
