// The command-line tail scan on any bytes, checked against a model of the scan written
// here from the rules alone, and the copy of the tail with and without storage.
//
// Input: byte 0 holds flags (bit 0: the allocator refuses the first copy of the tail);
// the bytes after it, up to the first NUL, are the command line.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "runtime/frame/command_tail.h"
#include "runtime/process_state.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/scripted_os/scripted_os.h"
#include "tests/support/run_model.h"

namespace {

std::string Bytes(const Text& text) {
  return text.bytes() == nullptr ? std::string() : std::string(text.bytes(), text.length());
}

// One call of GetCommandTail; `refused`: the allocator gives nothing for this copy.
void CheckCopy(const std::string& tail, bool refused) {
  scripted::ResetOs();
  // An empty tail asks the allocator for nothing, so there is nothing to refuse.
  if (refused && !tail.empty()) scripted::Os().Inject("SysAllocStringByteLen", 1, {});
  Text copy{};
  ErrorNumber error = GetCommandTail(copy);
  if (tail.empty()) {
    // Nothing to copy: nothing is asked of the allocator, so it cannot refuse.
    FUZZ_CHECK_INT("error for an empty tail", error, kNoError);
    FUZZ_CHECK_INT("allocations for an empty tail",
                   scripted::Os().CallCount("SysAllocStringByteLen"), 0);
    FUZZ_CHECK(copy.bytes() == nullptr && copy.length() == 0);
  } else if (refused) {
    FUZZ_CHECK_INT("error when the copy is refused", error, kNoStorage);
    FUZZ_CHECK(copy.bytes() == nullptr && copy.length() == 0);
  } else {
    FUZZ_CHECK_INT("error", error, kNoError);
    FUZZ_CHECK_INT("allocations", scripted::Os().CallCount("SysAllocStringByteLen"), 1);
    FUZZ_CHECK_BYTES("copy", Bytes(copy), tail);
    FUZZ_CHECK_INT("byte after the copy", copy.bytes()[copy.length()], 0);
  }
  copy.Release();
  FUZZ_CHECK_INT("live allocations", scripted::Os().LiveAllocations(), 0);
  FUZZ_CHECK_INT("bad frees", scripted::Os().badFrees, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool refuseFirstCopy = (data[0] & 1) != 0;
  std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
  line = line.substr(0, line.find('\0'));
  fuzz::Context() = [&] {
    return "command line [" + fuzz::Printable(line) + "]" +
           (refuseFirstCopy ? ", first copy refused" : "");
  };

  ResetProcessState();
  // The scan works in place on the system's NUL-terminated string.
  std::string commandLine = line;
  const char* start = commandLine.c_str();
  const char* tail = SkipProgramName(start);
  FUZZ_CHECK(tail >= start && tail <= start + line.size());
  FUZZ_CHECK_INT("tail offset", tail - start, ModelTailStart(line));
  FUZZ_CHECK_BYTES("command line after the scan", commandLine, line);

  // Each call copies the tail anew; a refused copy leaves the tail for a later one.
  processState.commandTail = tail;
  const std::string expectedTail = line.substr(tail - start);
  CheckCopy(expectedTail, refuseFirstCopy);
  CheckCopy(expectedTail, false);
  FUZZ_CHECK(processState.commandTail == tail);
  FUZZ_CHECK_BYTES("command line after the copies", commandLine, line);
  scripted::ResetOs();
  return 0;
}
