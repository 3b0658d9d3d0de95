// Where a run of the check makes its fixtures: a fresh folder under the user's temporary
// folder, and a drive letter mapped onto a folder in it, so that a name of 255 bytes at
// the drive's root stays within the 259 characters Windows allows a full path. Both go
// again when the run ends, however it ends.
#pragma once

#include <string>
#include <vector>

class ScratchSpace {
 public:
  ScratchSpace() = default;
  ~ScratchSpace() { Remove(); }
  ScratchSpace(const ScratchSpace&) = delete;
  ScratchSpace& operator=(const ScratchSpace&) = delete;

  // Makes the fresh folder; false, with `error` set, when it cannot.
  bool Create(std::string& error);
  // Maps the first free drive letter from Z: down onto a folder in the scratch folder
  // with DefineDosDevice, and proves it by writing a file through it. Afterwards
  // shortRoot() is the drive's root ("R:\"), or empty, and shortRootNote() says how it
  // was had or why not.
  void MapShortDrive();
  // Whether this system opens a name relative to the current folder whose full path is
  // over 259 characters, as the program opens its file (Wine does; Windows does not for
  // programs that do not declare themselves long-path aware).
  bool OpensLongRelativeNames() const;

  const std::string& folder() const { return folder_; }
  const std::string& shortRoot() const { return shortRoot_; }
  const std::string& shortRootNote() const { return shortRootNote_; }

  // Takes the drive mapping away and removes the folder. Gives what it could not
  // remove, each as a sentence; empty when nothing of the run is left.
  std::vector<std::string> Remove();

 private:
  bool Unmap();

  std::string folder_;
  std::string driveTarget_;  // the folder the drive maps onto
  std::string drive_;        // "R:" while mapped
  std::string shortRoot_;
  std::string shortRootNote_;
};
