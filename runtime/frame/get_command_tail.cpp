/*
 * Measures the stored tail, copies it into a local Text and moves that over the caller's, so a
 * failed allocation leaves the caller's empty.
 */
#include "runtime/frame/command_tail.h"
#include "runtime/process_state.h"

ErrorNumber GetCommandTail(Text& tail) {
  const char* const commandTail = processState.commandTail;
  uint32_t length = 0;
  while (commandTail[length] != '\0') ++length;
  Text copy;
  ErrorNumber error = AllocateText(copy, length);
  if (error == kNoError && length != 0) __builtin_memcpy(copy.bytes(), commandTail, length);
  tail = std::move(copy);
  return error;
}
