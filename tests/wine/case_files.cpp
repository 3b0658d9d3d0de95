/*
 * Prepares a case's folders and files through the ANSI Win32 calls. MakeEmptyFolder creates a
 * folder or has EmptyFolder clear an existing one, depth first. When that fails it returns false,
 * and what was already deleted stays deleted.
 */
#include "case_files.h"

#include <windows.h>

namespace {

bool EmptyFolder(const std::string& path) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(JoinPath(path, "*").c_str(), &entry);
  // An empty drive root has no "." or ".." to find, and counts as emptied.
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool emptied = true;
  do {
    std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    std::string child = JoinPath(path, name);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // RemoveDirectoryA needs the child emptied first; after a failure the loop still tries the
      // siblings.
      emptied &= EmptyFolder(child) && RemoveDirectoryA(child.c_str());
    } else {
      // DeleteFileA refuses a read-only file.
      SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      emptied &= DeleteFileA(child.c_str()) != 0;
    }
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  return emptied;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '\\') return folder + name;
  return folder + "\\" + name;
}

bool MakeEmptyFolder(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  // A drive's root is no folder that can be made, but it can be emptied.
  DWORD attributes = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so the directory test alone would accept it.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         EmptyFolder(path);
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

std::string CurrentFolder() {
  char path[MAX_PATH] = {};
  DWORD length = GetCurrentDirectoryA(MAX_PATH, path);
  std::string folder(path, length);
  // Three characters are a root such as "C:\", which needs its backslash.
  if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return folder;
}
