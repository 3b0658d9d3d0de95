/*
 * Makes a fresh folder, maps a free drive letter onto a folder inside it, and takes both away
 * again. Create has to succeed first, since the other steps build their paths from folder_. drive_
 * and driveTarget_ are set as soon as a mapping exists, so that Unmap can undo it, while
 * shortRoot_ waits until a probe file has opened through the drive. Remove undoes the mapping
 * before the folder and clears only what is really gone, so it can be called again.
 */
#include "scratch_space.h"

#include <windows.h>

#include "case_files.h"

namespace {

constexpr char kProbeName[] = "drive-probe.txt";
constexpr char kProbeBytes[] = "written through the mapped drive";

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ErrorText(DWORD error) { return "error " + std::to_string(error); }

}  // namespace

bool ScratchSpace::Create(std::string& error) {
  char temp[MAX_PATH + 1] = {};
  DWORD length = GetTempPathA(sizeof temp, temp);
  if (length == 0 || length > MAX_PATH) {
    error = "no temporary folder: " + ErrorText(GetLastError());
    return false;
  }
  // A name no earlier run used: the process and the time.
  std::string folder = JoinPath(temp, "firstline-check-" + std::to_string(GetCurrentProcessId()) +
                                          "-" + std::to_string(GetTickCount()));
  if (!CreateDirectoryA(folder.c_str(), nullptr)) {
    error = folder + ": " + ErrorText(GetLastError());
    return false;
  }
  // Set only once the folder was made here, so Remove never deletes one that was there before.
  folder_ = folder;
  return true;
}

void ScratchSpace::MapShortDrive() {
  std::string target = JoinPath(folder_, "short");
  if (!CreateDirectoryA(target.c_str(), nullptr)) {
    shortRootNote_ = target + ": " + ErrorText(GetLastError());
    return;
  }
  DWORD used = GetLogicalDrives();
  char letter = 0;
  for (char candidate = 'Z'; candidate >= 'D'; --candidate) {
    // Bit 0 stands for A:, so Z: is bit 25. With Z: taken, the next turn tests bit 24 for Y:.
    if ((used & (1u << (candidate - 'A'))) == 0) {
      letter = candidate;
      break;
    }
  }
  if (letter == 0) {
    shortRootNote_ = "every drive letter from D: to Z: is taken";
    return;
  }
  std::string drive = std::string(1, letter) + ":";
  if (!DefineDosDeviceA(0, drive.c_str(), target.c_str())) {
    shortRootNote_ = "DefineDosDevice " + drive + ": " + ErrorText(GetLastError());
    return;
  }
  drive_ = drive;
  driveTarget_ = target;
  // The mapping counts only when files open through it.
  std::string probe = drive + "\\" + kProbeName;
  bool written = WriteBytes(probe, kProbeBytes);
  // Taken at once, before the calls below can replace it.
  DWORD error = GetLastError();
  // Looked for in the folder itself, not through the drive, which shows that the drive leads
  // there.
  bool landed = Exists(JoinPath(target, kProbeName));
  DeleteFileA(JoinPath(target, kProbeName).c_str());
  if (!written || !landed) {
    shortRootNote_ = "DefineDosDevice made " + drive + ", but no file opens through it (" +
                     ErrorText(error) + ")";
    Unmap();
    return;
  }
  shortRoot_ = drive + "\\";
  shortRootNote_ = drive + " mapped onto " + target + " with DefineDosDevice";
}

bool ScratchSpace::OpensLongRelativeNames() const {
  // A name of 200 bytes in a folder of 150, both relative to the current folder as the
  // program's are: past the limit wherever the scratch folder is, with names that every
  // file system takes.
  std::string folder = JoinPath(folder_, std::string(150, 'p'));
  if (!CreateDirectoryA(folder.c_str(), nullptr)) return false;
  bool opened = false;
  {
    // The inner block ends this scope before RemoveDirectoryA, as Windows does not remove a folder
    // that is still a current one.
    CurrentFolderScope inside(folder);
    std::string name(200, 'q');
    opened = inside.entered() && WriteBytes(name, "long");
    DeleteFileA(name.c_str());
  }
  RemoveDirectoryA(folder.c_str());
  return opened;
}

bool ScratchSpace::Unmap() {
  if (drive_.empty()) return true;
  // The exact match removes only the definition with our target, not one that somebody else put on
  // the same letter.
  bool removed = DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive_.c_str(),
                                  driveTarget_.c_str()) != 0;
  char target[MAX_PATH];
  // A result of 0 means that the letter has no definition left; otherwise drive_ stays set and
  // Remove reports it.
  if (removed && QueryDosDeviceA(drive_.c_str(), target, sizeof target) == 0) {
    drive_.clear();
    shortRoot_.clear();
  }
  return drive_.empty();
}

std::vector<std::string> ScratchSpace::Remove() {
  std::vector<std::string> left;
  if (!Unmap()) {
    left.push_back("the drive " + drive_ + " still maps onto " + driveTarget_ + " (" +
                   ErrorText(GetLastError()) + ")");
  }
  if (!folder_.empty()) {
    if (!RemoveFolder(folder_) || Exists(folder_)) {
      left.push_back("the folder " + folder_ + " is still there (" + ErrorText(GetLastError()) +
                     ")");
    } else {
      folder_.clear();
    }
  }
  return left;
}
