// A described run's scene put into the scripted system: the file, pipe or device that
// its command line names, under the name the program opens (the first 255 bytes).
#pragma once

#include "tests/scripted_os/scripted_os.h"
#include "tests/support/described_runs.h"

inline void StageScene(const DescribedRun& described) {
  if (described.kind == SceneKind::kNone) return;
  const scripted::FileKind kinds[] = {scripted::FileKind::kDisk, scripted::FileKind::kDisk,
                                      scripted::FileKind::kPipe,
                                      scripted::FileKind::kCharacterDevice};
  scripted::Os().AddFile(described.run.tail.substr(0, 255), described.run.bytes,
                         kinds[static_cast<int>(described.kind)]);
}
