// The five file-system calls that the run-time makes, each through the gate.
#pragma once

#include <stdint.h>

#include "runtime/platform/system_api.h"
#include "runtime/syscall/system_call_gate.h"

GateResult GatedCreateFile(const char* fileName, uint32_t desiredAccess, uint32_t shareMode);
GateResult GatedGetFileType(SystemHandle file);
// `distanceHigh` carries the high half of the distance in and of the new position out.
GateResult GatedSetFilePointer(SystemHandle file, int32_t distanceLow, int32_t* distanceHigh);
GateResult GatedReadFile(SystemHandle file, void* buffer, uint32_t bytesToRead,
                         uint32_t* bytesRead);
GateResult GatedCloseHandle(SystemHandle file);
