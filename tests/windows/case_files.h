// The files and folders a case stands on.
#pragma once

#include <string>

// `folder` followed by a backslash (unless it already ends in one) and `name`.
std::string JoinPath(const std::string& folder, const std::string& name);

// Makes `path` an empty folder: made when missing, emptied when not. False when that
// cannot be done.
bool MakeEmptyFolder(const std::string& path);

// Removes the folder `path` with everything in it. False when something stays.
bool RemoveFolder(const std::string& path);

// Writes `bytes` as the whole content of the file `path`, replacing any older one.
bool WriteBytes(const std::string& path, const std::string& bytes);

// Makes `folder` the process's current folder for the life of the object, and the one
// before it current again afterwards, so that nothing keeps the folder open.
class CurrentFolderScope {
 public:
  explicit CurrentFolderScope(const std::string& folder);
  ~CurrentFolderScope();
  CurrentFolderScope(const CurrentFolderScope&) = delete;
  CurrentFolderScope& operator=(const CurrentFolderScope&) = delete;
  bool entered() const { return entered_; }

 private:
  std::string previous_;
  bool entered_ = false;
};
