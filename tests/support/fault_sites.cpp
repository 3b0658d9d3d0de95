#include "tests/support/fault_sites.h"

#include <algorithm>
#include <map>

namespace {

// A failed open is followed by the read's kNoSuchChannel; a failed load during the read
// drops the line. A handle of INVALID_HANDLE_VALUE with last error 0 gives
// kInvalidRequest, as recording a 0 would. The first of each list is the one that the
// check of the shipped file runs by default, chosen for the ways it takes through the
// program that no other run takes: an open that fails with no reason, ERROR_DISK_FULL
// and a code of 40 or more in the error map. (The check's runs on a missing file give
// the open's failure with a reason, and a code below 40.)
// clang-format off
const std::vector<FaultOutcome> kOpenFails = {
    {win32::kErrorSuccess, {kInvalidRequest, kNoSuchChannel}},
    {win32::kErrorFileNotFound, {kFileMissing, kNoSuchChannel}},
    {win32::kErrorPathNotFound, {kFolderMissing, kNoSuchChannel}},
    {win32::kErrorAccessDenied, {kAccessRefused, kNoSuchChannel}},
    {win32::kErrorSharingViolation, {kAccessRefused, kNoSuchChannel}},
    {win32::kErrorInvalidName, {kOtherSystemFailure, kNoSuchChannel}}};
const std::vector<FaultOutcome> kLoadFailsInOpen = {
    {win32::kErrorBrokenPipe, {kOtherSystemFailure, kNoSuchChannel}},
    {win32::kErrorNotReady, {kMediumNotReady, kNoSuchChannel}},
    {win32::kErrorCrc, {kMediumFault, kNoSuchChannel}},
    {win32::kErrorHandleEof, {kEndOfInput, kNoSuchChannel}},
    {win32::kErrorDiskFull, {kMediumFull, kNoSuchChannel}}};
const std::vector<FaultOutcome> kLoadFailsInRead = {
    {win32::kErrorDiskFull, {kMediumFull}},
    {win32::kErrorNotReady, {kMediumNotReady}},
    {win32::kErrorCrc, {kMediumFault}},
    {win32::kErrorHandleEof, {kEndOfInput}},
    {win32::kErrorBrokenPipe, {kOtherSystemFailure}}};

// In the order of the clean run's calls.
using F = Function;
const std::vector<FaultSite> kSites = {
    // Start-up.
    {F::kCoInitialize, 1, "COM for the main thread: ignored", {{win32::kErrorSuccess, {}}},
     Box::kLine, 0, 0},
    {F::kTlsAlloc, 1, "the thread-local slot", {{win32::kErrorNotEnoughMemory, {}}}, Box::kNone,
     255, 0},
    {F::kGlobalAlloc, 1, "the thread record", {{win32::kErrorNotEnoughMemory, {}}}, Box::kNone,
     255, 0},
    // The slot stays empty, so shutdown finds no record to free.
    {F::kTlsSetValue, 1, "storing the thread record", {{win32::kErrorInvalidParameter, {}}},
     Box::kLine, 0, 1},
    // GetCommandTail: then the open has an empty name.
    {F::kSysAllocStringByteLen, 1, "the copy of the tail",
     {{win32::kErrorSuccess, {kNoStorage, kUnusableName, kNoSuchChannel}}}, Box::kEmpty, 0, 0},
    // OpenChannel.
    {F::kSysAllocStringByteLen, 2, "the channel block",
     {{win32::kErrorSuccess, {kNoStorage, kNoSuchChannel}}}, Box::kEmpty, 0, 0},
    {F::kCreateFileA, 1, "opening the file", kOpenFails, Box::kEmpty, 0, 0},
    // Only the type decides: the file is then read a byte at a time, the line still whole.
    {F::kGetFileType, 1, "the file's kind, taken for a device", {{win32::kErrorInvalidHandle, {}}},
     Box::kLine, 0, 0},
    {F::kSetFilePointer, 1, "positioning for the first record", kLoadFailsInOpen, Box::kEmpty, 0,
     0},
    {F::kReadFile, 1, "the first record", kLoadFailsInOpen, Box::kEmpty, 0, 0},
    {F::kSysAllocStringByteLen, 3, "the kept name",
     {{win32::kErrorSuccess, {kNoStorage, kNoSuchChannel}}}, Box::kEmpty, 0, 0},
    // ReadLine.
    {F::kSetFilePointer, 2, "positioning for the second record", kLoadFailsInRead, Box::kEmpty, 0,
     0},
    {F::kReadFile, 2, "the second record", kLoadFailsInRead, Box::kEmpty, 0, 0},
    {F::kSetFilePointer, 3, "positioning for the third record", kLoadFailsInRead, Box::kEmpty, 0,
     0},
    {F::kReadFile, 3, "the third record, ending in the CR", kLoadFailsInRead, Box::kEmpty, 0, 0},
    // The first two records fill the 256-byte chunk; the third needs room beyond it.
    {F::kSysAllocStringByteLen, 4, "the line's first segment past the chunk",
     {{win32::kErrorSuccess, {kNoStorage}}}, Box::kEmpty, 0, 0},
    // The line is complete, but the read fails all the same.
    {F::kSetFilePointer, 4, "positioning for the LF after the CR", kLoadFailsInRead, Box::kEmpty,
     0, 0},
    {F::kReadFile, 4, "the record holding the LF", kLoadFailsInRead, Box::kEmpty, 0, 0},
    {F::kSysAllocStringByteLen, 5, "the line's exact Text, made at its end",
     {{win32::kErrorSuccess, {kNoStorage}}}, Box::kEmpty, 0, 0},
    // CloseChannel: the line was read before.
    {F::kCloseHandle, 1, "closing the channel", {{win32::kErrorInvalidHandle, {kInvalidRequest}}},
     Box::kLine, 0, 0},
    // ShowMessage: its result is not looked at.
    {F::kMessageBoxA, 1, "the box", {{win32::kErrorSuccess, {}}}, Box::kLine, 0, 0},
    // Shutdown: a record not found or not freed stays allocated.
    {F::kTlsGetValue, 1, "finding the thread record", {{win32::kErrorInvalidParameter, {}}},
     Box::kLine, 0, 1},
    {F::kGlobalFree, 1, "freeing the thread record", {{win32::kErrorInvalidHandle, {}}},
     Box::kLine, 0, 1},
    {F::kTlsSetValue, 2, "clearing the slot", {{win32::kErrorInvalidParameter, {}}}, Box::kLine, 0,
     0},
    {F::kTlsFree, 1, "releasing the slot", {{win32::kErrorInvalidParameter, {}}}, Box::kLine, 0, 0},
};
// clang-format on

}  // namespace

std::string SweepLine() {
  std::string line;
  for (int i = 0; i < 383; ++i) line += static_cast<char>('a' + i % 26);
  return line;
}

std::string SweepFile() { return SweepLine() + "\r\nsecond line\r\n"; }

const std::vector<FaultSite>& FaultSites() { return kSites; }

std::vector<uint32_t> LastErrorsOf(Function function) {
  std::vector<uint32_t> errors;
  for (const FaultSite& site : kSites) {
    if (function != site.function) continue;
    for (const FaultOutcome& outcome : site.outcomes) {
      uint32_t error = static_cast<uint32_t>(outcome.lastError);
      if (std::find(errors.begin(), errors.end(), error) == errors.end()) errors.push_back(error);
    }
  }
  return errors;
}

std::vector<InjectedFailure> EveryFailureOf(const std::vector<Call>& calls, Errors errors) {
  std::vector<InjectedFailure> failures;
  std::map<Function, int> counts;
  for (const Call& call : calls) {
    const Function function = call.function();
    const int nth = ++counts[function];
    for (uint32_t error : LastErrorsOf(function)) {
      failures.push_back({function, nth, error});
      if (errors == Errors::kFirst) break;
    }
  }
  return failures;
}

std::vector<InjectedFailure> EveryOddAnswerOf(const std::vector<Call>& calls) {
  constexpr int32_t kElsewhere = 3;
  std::vector<InjectedFailure> answers;
  std::map<Function, int> counts;
  for (const Call& call : calls) {
    const Function function = call.function();
    const int nth = ++counts[function];
    if (!IsGated(function)) continue;
    const std::vector<uint32_t> errors = LastErrorsOf(function);
    // Where the table fails the call with no last error already, the sweep has that.
    if (std::find(errors.begin(), errors.end(), 0u) == errors.end()) {
      answers.push_back({function, nth, 0, true});
    }
    for (uint32_t error : errors) {
      if (error != 0) answers.push_back({function, nth, error, false});
    }
    if (function == Function::kSetFilePointer)
      answers.push_back({function, nth, 0, false, kElsewhere});
  }
  return answers;
}
