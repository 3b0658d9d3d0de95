#include "runtime/frame/command_tail.h"

const char* commandTail;

ErrorNumber GetCommandTail(Text& tail) {
  uint32_t length = 0;
  while (commandTail[length] != '\0') ++length;
  ErrorNumber error = AllocateText(tail, length);
  if (error == kNoError && length != 0) __builtin_memcpy(tail.bytes, commandTail, length);
  return error;
}
