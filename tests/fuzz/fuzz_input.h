// What a fuzz input means, for the fuzz targets that run firstline over the scripted
// system (open_read_close_fuzz on the host build's run-time, shipped_bytes_fuzz on the
// shipped PE32's bytes): the file it sets up and the faults it injects. Both targets'
// inputs begin the same way:
//
//   byte 0  bits 0-1 the file's kind (0, 3 disk; 1 character device; 2 pipe)
//           bits 2-4 the last error a pipe's read gives at its end (kPipeEndErrors)
//           bit 5    another holder keeps the file open
//           bits 6-7 the target's own
//   byte 1  the name's shape (NameFor)
//   byte 2  the most bytes a read of the file gives (0: as many as asked for)
//   byte 3  how many times the file's bytes repeat, less one, so that long lines are
//           cheap to reach
//
// then the target's own bytes, then the faults (ReadInjections), then the file's bytes.
// The runs are judged by the one model of a run (tests/support/run_model.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "runtime/platform/win32_errors.h"
#include "tests/scripted_os/scripted_os.h"
#include "tests/support/printable.h"
#include "tests/support/run_model.h"

namespace fuzz {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr win32::ErrorCode kLargestCode{kAllOnes};

// What a pipe's read at its end gives, as an input picks it.
inline const win32::ErrorCode kPipeEndErrors[8] = {
    win32::kErrorBrokenPipe,    win32::kErrorHandleEof,
    win32::kErrorSuccess,       win32::kErrorNoData,
    win32::kErrorCrc,           win32::kErrorNotReady,
    win32::kErrorInvalidHandle, kLargestCode};
// The last errors an input can have a call leave.
inline const win32::ErrorCode kLastErrors[16] = {
    win32::kErrorSuccess,       win32::kErrorFileNotFound,
    win32::kErrorPathNotFound,  win32::kErrorAccessDenied,
    win32::kErrorInvalidHandle, win32::kErrorNotReady,
    win32::kErrorCrc,           win32::kErrorSharingViolation,
    win32::kErrorHandleEof,     win32::kErrorHandleDiskFull,
    win32::kErrorBrokenPipe,    win32::kErrorDiskFull,
    win32::kErrorInvalidName,   win32::kErrorAlreadyExists,
    win32::kErrorNoData,        kLargestCode};

inline std::string LongName() { return std::string(255, 'n'); }

// The name passed to the open, and the name the file is kept under.
struct Naming {
  std::string given;
  std::string fileName;
};

inline Naming NameFor(uint8_t choice) {
  std::string plain = "input.txt";
  size_t at = (choice / 9) % plain.size();
  switch (choice % 9) {
    case 0: return {plain, plain};
    case 1: return {"missing.txt", plain};
    case 2: return {"", plain};
    case 3: return {plain.substr(0, at) + "*" + plain.substr(at), plain};
    case 4: return {plain.substr(0, at) + "?" + plain.substr(at), plain};
    // Bytes past the 255th are ignored, wildcards included.
    case 5: return {LongName() + "*?" + plain, LongName()};
    case 6: return {LongName().substr(0, 254) + "?" + plain, LongName()};
    case 7: return {"\"" + plain + "\"", plain};
    default: return {"sub\\" + plain, plain};
  }
}

// Reads the input from the front; past its end every byte is 0.
class InputBytes {
 public:
  InputBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(data_) + at_, size_ - at_);
    at_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The file an input sets up, from the first four bytes; the bytes themselves come last.
struct FuzzFile {
  scripted::FileKind kind;
  win32::ErrorCode pipeEndError;
  bool held;
  uint8_t ownFlags;  // bits 6-7 of byte 0, shifted down
  Naming naming;
  std::vector<uint32_t> loads;
  int repeats;
  std::string bytes;
};

inline FuzzFile ReadFuzzFile(InputBytes& input) {
  FuzzFile file;
  const uint8_t flags = input.Byte();
  const scripted::FileKind kinds[4] = {scripted::FileKind::kDisk,
                                       scripted::FileKind::kCharacterDevice,
                                       scripted::FileKind::kPipe, scripted::FileKind::kDisk};
  file.kind = kinds[flags & 3];
  file.pipeEndError = kPipeEndErrors[(flags >> 2) & 7];
  file.held = (flags & 0x20) != 0;
  file.ownFlags = static_cast<uint8_t>(flags >> 6);
  file.naming = NameFor(input.Byte());
  if (uint8_t load = input.Byte()) file.loads = {load};
  file.repeats = input.Byte() + 1;
  return file;
}

// The most bytes `reads` reads take in, each asked for `asked` bytes and, where the file
// gives short loads, given no more than its shortest: the bound on a file that keeps a
// run to that many reads, so that a file in loads of one byte is no longer to run than
// one read a byte at a time.
inline size_t ReadsWorth(size_t reads, size_t asked, const std::vector<uint32_t>& loads) {
  size_t most = asked;
  for (uint32_t load : loads) most = std::min<size_t>(most, load);
  return reads * most;
}

// `bytes` over and over, `repeats` times at most and no longer than `longest`: long lines
// are cheap to reach.
inline std::string Repeated(const std::string& bytes, int repeats, size_t longest) {
  std::string repeated;
  for (int i = 0; i < repeats && repeated.size() < longest; ++i) repeated += bytes;
  if (repeated.size() > longest) repeated.resize(longest);
  return repeated;
}

// The faults an input asks for: a byte giving how many (0 to 4), then four bytes each:
// the function (of `functions`, by its place in the list), the call's number less one (0 to 7), the
// last error (kLastErrors) and, in bit 0, whether the call fails (1) or only leaves the last error
// (0); bits 1-3, for SetFilePointer doing its work, how far past the position asked it
// moves (0 to 7 bytes). A later fault for the same call replaces an earlier one, as in the
// system.
inline std::vector<InjectedFailure> ReadInjections(InputBytes& input,
                                                   const std::vector<Function>& functions) {
  std::map<std::pair<Function, int>, InjectedFailure> injections;
  const int faults = input.Byte() % 5;
  for (int i = 0; i < faults; ++i) {
    InjectedFailure failure;
    failure.function = functions[input.Byte() % functions.size()];
    failure.nth = input.Byte() % 8 + 1;
    failure.lastError = static_cast<uint32_t>(kLastErrors[input.Byte() % 16]);
    const uint8_t how = input.Byte();
    failure.fails = (how & 1) != 0;
    if (!failure.fails && failure.function == Function::kSetFilePointer)
      failure.movedBy = (how >> 1) & 7;
    injections[{failure.function, failure.nth}] = failure;
  }
  std::vector<InjectedFailure> failures;
  failures.reserve(injections.size());
  for (const auto& [call, failure] : injections) failures.push_back(failure);
  return failures;
}

// The file set up in the scripted system: its bytes, kind, end and loads, and the holder.
inline void StageFile(const FuzzFile& file) {
  scripted::ScriptedOs& system = scripted::Os();
  system.AddFile(file.naming.fileName, file.bytes, file.kind);
  scripted::File& staged = system.FileNamed(file.naming.fileName);
  if (file.kind == scripted::FileKind::kPipe) staged.endError = file.pipeEndError;
  staged.loads = file.loads;
  if (file.held) system.HoldOpen(file.naming.fileName);
}

// The file of an input, for a failure's message.
inline std::string DescribeFile(const FuzzFile& file) {
  const char* kinds[] = {"disk", "character device", "pipe", "directory"};
  std::string text =
      std::string(kinds[static_cast<int>(file.kind)]) + " of " + std::to_string(file.bytes.size()) +
      " bytes [" + Printable(file.bytes.substr(0, 300)) + (file.bytes.size() > 300 ? "...]" : "]");
  if (file.kind == scripted::FileKind::kPipe) {
    text += ", end error " + std::to_string(static_cast<uint32_t>(file.pipeEndError));
  }
  if (!file.loads.empty()) text += ", loads of " + std::to_string(file.loads[0]) + " bytes";
  text += ", kept as [" + Printable(file.naming.fileName) + "]";
  if (file.held) text += ", held by another";
  return text;
}

}  // namespace fuzz
