// The files and folders a case stands on.
#pragma once

#include <string>

// `folder` followed by a backslash (unless it already ends in one) and `name`.
std::string JoinPath(const std::string& folder, const std::string& name);

// Makes `path` an empty folder: made when missing, emptied when not. False when that
// cannot be done.
bool MakeEmptyFolder(const std::string& path);

// Writes `bytes` as the whole content of the file `path`, replacing any older one.
bool WriteBytes(const std::string& path, const std::string& bytes);

// The folder the process started in, without a trailing backslash.
std::string CurrentFolder();
