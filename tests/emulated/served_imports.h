// The imported functions the emulated PE32 may call, each served by the scripted system's
// own function of that name: how many 32-bit arguments it takes off the stack, and how
// its arguments become this process's values and its result the program's.
#pragma once

#include <stdint.h>

#include <string>

namespace emulated {

class ShippedPe32;

struct ServedImport {
  const char* name;
  int arguments;
  // Whether the function gives a result in EAX; where it gives none, the call leaves
  // EAX as junk, as any register the calling convention lets a call change.
  bool hasResult;
  // Makes the call; false when an argument cannot be served (the reason is recorded as
  // the run's problem).
  bool (*serve)(ShippedPe32& program, const uint32_t* arguments, uint32_t& result);
};

// The import of that name; null for one the scripted system does not know.
const ServedImport* FindServedImport(const std::string& name);

}  // namespace emulated
