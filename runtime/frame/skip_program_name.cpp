#include "runtime/frame/command_tail.h"

const char* SkipProgramName(const char* commandLine) {
  // Compared as unsigned, so that bytes 0x80 to 0xFF belong to a name.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(commandLine);
  if (*p == '"') {
    do {
      ++p;
      if (*p == '\0') return reinterpret_cast<const char*>(p);  // never closed
    } while (*p != '"');
    ++p;
  } else if (*p != ' ') {
    if (*p == '\0') return commandLine;
    // The first byte belongs to the name whatever its value.
    do ++p;
    while (*p > ' ');
    // A tab or another control byte begins the tail itself; only spaces separate.
    if (*p != ' ') return reinterpret_cast<const char*>(p);
  }
  while (*p == ' ') ++p;
  return reinterpret_cast<const char*>(p);
}
