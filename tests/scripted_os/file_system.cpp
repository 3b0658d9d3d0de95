// The scripted system's file-system rules: what an open of an existing file finds, and
// what a read at a file's end leaves; the scripted CreateFileA and ReadFile and the model's
// world over the scripted system both ask these.
#include "tests/scripted_os/file_system.h"

// What the scripted system needs of the system's constants beyond the program's own.
namespace win32 {
namespace {
constexpr uint32_t kFileShareRead = 1;  // FILE_SHARE_READ
}  // namespace
}  // namespace win32

namespace scripted {

namespace {

bool NamesDirectoryPart(const std::string& name, std::string& directory) {
  size_t slash = name.find_last_of("\\/");
  if (slash == std::string::npos) return false;
  directory = name.substr(0, slash);
  return true;
}

}  // namespace

win32::ErrorCode EndError(const File& file) {
  return file.kind == FileKind::kPipe ? file.endError : win32::kErrorSuccess;
}

Opening OpenExisting(const std::map<std::string, File>& files, const std::vector<Handle>& holders,
                     const std::string& name, uint32_t access, uint32_t shareMode) {
  Opening opening;
  if (name.empty() || name.find_first_of("*?\"<>|") != std::string::npos) {
    opening.lastError = win32::kErrorInvalidName;
    return opening;
  }
  auto found = files.find(name);
  if (found == files.end()) {
    std::string directory;
    bool directoryMissing =
        NamesDirectoryPart(name, directory) &&
        (files.count(directory) == 0 || files.at(directory).kind != FileKind::kDirectory);
    opening.lastError = directoryMissing ? win32::kErrorPathNotFound : win32::kErrorFileNotFound;
    return opening;
  }
  const File& file = found->second;
  bool wantsRead = (access & win32::kGenericRead) != 0;
  if (file.kind == FileKind::kDirectory || (wantsRead && !file.readable)) {
    opening.lastError = win32::kErrorAccessDenied;
    return opening;
  }
  // Every holder must share what the new open wants, and the new open must share what
  // every holder has.
  for (const Handle& holder : holders) {
    if (holder.name != name) continue;
    bool holderReads = (holder.access & win32::kGenericRead) != 0;
    if ((wantsRead && (holder.shareMode & win32::kFileShareRead) == 0) ||
        (holderReads && (shareMode & win32::kFileShareRead) == 0)) {
      opening.lastError = win32::kErrorSharingViolation;
      return opening;
    }
  }
  opening.file = file;
  return opening;
}

}  // namespace scripted
