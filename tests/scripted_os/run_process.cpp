#include "runtime/frame/process_entry.h"
#include "runtime/platform/fpu_state.h"
#include "tests/scripted_os/scripted_os.h"

namespace scripted {

uint32_t RunProcess(const std::string& commandLine) {
  Os().SetCommandLine(commandLine);
  uint16_t callerControlWord = ReadFpuControlWord();
  // The frame's own code runs to its ExitProcess, which jumps back here.
  if (setjmp(processExit) == 0) ProcessEntry();
  LoadFpuControlWord(callerControlWord);
  return Os().exitCode;
}

}  // namespace scripted
