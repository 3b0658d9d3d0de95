/*
 * Moves a run's scene into the one scripted system and its facts back out in the model's terms. A
 * file staged after ScriptedWorld is called is missing from that world, so staging comes first;
 * the outcome is gathered once the program has run.
 */
#include "tests/support/scripted_scene.h"

#include <map>
#include <memory>
#include <utility>

void StageScene(const DescribedRun& described) {
  const FileBehind& file = described.file;
  if (file.input == Input::kMissing) return;
  // Indexed by Input's value, so the order must follow that enum: kPipe is 3 and picks the fourth
  // entry. The first entry only fills the place of kMissing, which has already returned.
  const scripted::FileKind kinds[] = {scripted::FileKind::kDisk, scripted::FileKind::kDisk,
                                      scripted::FileKind::kCharacterDevice,
                                      scripted::FileKind::kPipe};
  const std::string& name = described.fileName.empty() ? described.tail : described.fileName;
  scripted::Os().AddFile(name, file.bytes, kinds[static_cast<int>(file.input)]);
  scripted::File& staged = scripted::Os().FileNamed(name);
  if (file.input == Input::kPipe) staged.endError = win32::ErrorCode{file.endError};
  staged.loads = file.loads;
}

World ScriptedWorld() {
  struct Snapshot {
    std::map<std::string, scripted::File> files;
    std::vector<scripted::Handle> holders;
  };
  // Shared, so copies of the returned World use one snapshot, which lives as long as the last of
  // them.
  auto snapshot =
      std::make_shared<Snapshot>(Snapshot{scripted::Os().Files(), scripted::Os().Holders()});
  return [snapshot](const std::string& name, uint32_t access, uint32_t shareMode) {
    const scripted::Opening opening =
        scripted::OpenExisting(snapshot->files, snapshot->holders, name, access, shareMode);
    FileBehind behind;
    // Input keeps its default, kMissing, so the model takes this as a failed open with this error.
    if (opening.lastError != win32::kErrorSuccess) {
      behind.openError = static_cast<uint32_t>(opening.lastError);
      return behind;
    }
    const scripted::File& file = opening.file;
    switch (file.kind) {
      case scripted::FileKind::kDisk: behind.input = Input::kDisk; break;
      case scripted::FileKind::kCharacterDevice: behind.input = Input::kCharacterDevice; break;
      case scripted::FileKind::kPipe: behind.input = Input::kPipe; break;
      case scripted::FileKind::kDirectory: behind.input = Input::kDisk; break;
    }
    behind.bytes = file.bytes;
    behind.endError = static_cast<uint32_t>(scripted::EndError(file));
    behind.loads = file.loads;
    return behind;
  };
}

RunOutcome ObservedOnScriptedSystem(RunOutcome outcome) {
  const scripted::ScriptedOs& system = scripted::Os();
  // Cleared first, so boxes already in the outcome are replaced, not doubled.
  outcome.boxes.clear();
  for (size_t i = 0; i < system.Messages().size(); ++i) {
    outcome.boxes.push_back({system.Messages()[i], system.Titles()[i]});
  }
  outcome.held = system.exited ? system.heldAtExit : system.Held();
  outcome.handlesHeld = system.exited ? system.openHandlesAtExit : system.OpenHandles();
  outcome.badFrees = system.badFrees;
  return outcome;
}
