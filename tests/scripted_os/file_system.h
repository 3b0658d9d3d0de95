// The scripted system's files and the rules of opening them: what a file is (its bytes,
// its kind, how its reads give them), a handle on one, and what an open of an existing
// file gives, by the rules a real file system applies (names, folders, access and the
// sharing of every other holder). The model of a run asks these same rules what an open
// finds (tests/support/scripted_scene.h), so they are stated once, here.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/platform/system_api.h"

namespace scripted {

enum class FileKind { kDisk, kCharacterDevice, kPipe, kDirectory };

struct File {
  std::string bytes;
  FileKind kind = FileKind::kDisk;
  bool readable = true;  // false: opening for read is refused with ERROR_ACCESS_DENIED
  // A pipe that runs out of bytes: the last error its read then fails with
  // (ERROR_BROKEN_PIPE once the writer has closed); success reads 0 bytes.
  win32::ErrorCode endError = win32::kErrorBrokenPipe;
  // Short loads: the most bytes each read of a handle on the file gives, in turn and
  // then over again, however many are asked for and available. Each must be at least 1:
  // only the end of the file gives 0. None: as many as asked for and available.
  std::vector<uint32_t> loads;
};

struct Handle {
  std::string name;
  uint64_t position = 0;
  uint32_t access = 0;
  uint32_t shareMode = 0;
  bool ours = true;  // opened by the program, not held by the test
  int serial = 0;    // hN in a trace: the program's handles, counted from 1; 0 for the test's
  size_t reads = 0;  // the reads served, for the file's loads
};

// What an open of an existing file (OPEN_EXISTING) for `access` with `shareMode` gives:
// the last error it fails with, or success and the file it opens.
struct Opening {
  win32::ErrorCode lastError = win32::kErrorSuccess;
  File file;
};
Opening OpenExisting(const std::map<std::string, File>& files, const std::vector<Handle>& holders,
                     const std::string& name, uint32_t access, uint32_t shareMode);

// What a read at the end of `file` leaves as the last error: a pipe's end error, and
// success, a read of nothing, for every other file.
win32::ErrorCode EndError(const File& file);

}  // namespace scripted
