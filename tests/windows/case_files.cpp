/*
 * Builds, fills and clears the folders and files that cases work in, reporting failure as false.
 * Emptying recurses: each level enters its folder through CurrentFolderScope, deletes entries by
 * bare name and steps back out before its caller removes the folder itself. The current folder
 * belongs to the whole process, so scopes must nest, and relative paths mean something else while
 * one is alive.
 */
#include "case_files.h"

#include <windows.h>

namespace {

// Works inside the folder by relative names: a name of 255 bytes in it may make a full
// path longer than the system takes.
bool EmptyFolder(const std::string& path) {
  CurrentFolderScope inside(path);
  if (!inside.entered()) return false;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA("*", &entry);
  // An empty drive root has no "." entry, so finding nothing there counts as already emptied.
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool emptied = true;
  do {
    std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // `&=` still evaluates its right side after a failure, so one stuck entry doesn't spare the
      // rest.
      emptied &= EmptyFolder(name) && RemoveDirectoryA(name.c_str());
    } else {
      // DeleteFileA refuses read-only files.
      SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
      emptied &= DeleteFileA(name.c_str()) != 0;
    }
  } while (FindNextFileA(search, &entry));
  // An open search handle would keep the caller from removing this folder.
  FindClose(search);
  return emptied;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '\\') return folder + name;
  // An empty `folder` gives "\name", a path from the current drive's root.
  return folder + "\\" + name;
}

bool MakeEmptyFolder(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  // A drive's root is no folder that can be made, but it can be emptied.
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         EmptyFolder(path);
}

bool RemoveFolder(const std::string& path) {
  return EmptyFolder(path) && RemoveDirectoryA(path.c_str());
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

CurrentFolderScope::CurrentFolderScope(const std::string& folder) {
  char path[MAX_PATH] = {};
  DWORD length = GetCurrentDirectoryA(MAX_PATH, path);
  // A length of MAX_PATH or more is the size needed, with no usable path to return to, so the
  // folder isn't changed.
  if (length == 0 || length >= MAX_PATH) return;
  previous_.assign(path, length);
  entered_ = SetCurrentDirectoryA(folder.c_str()) != 0;
}

CurrentFolderScope::~CurrentFolderScope() {
  if (entered_) SetCurrentDirectoryA(previous_.c_str());
}
