// The rules every run keeps, read from the scripted system's trace, whatever failed on
// the way: each gated call made inside the gate (its lock held and no other, error boxes
// off, the x87 unit fresh, the error mode put back after it), storage never asked for
// inside the gate, the box shown under a fresh x87 unit with no lock held and no channel
// open, CoUninitialize once and right before ExitProcess, which comes last. Gives what
// was broken, one message per broken rule and call.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/scripted_os/scripted_os.h"
#include "tests/support/run_model.h"

inline std::vector<std::string> BrokenTraceRules(const std::vector<scripted::TraceEntry>& trace) {
  std::vector<std::string> broken;
  auto is = [&](size_t i, const char* function) {
    return i < trace.size() && trace[i].function == function;
  };
  auto state = [](const scripted::TraceEntry& entry) {
    return " (gate lock " + std::to_string(entry.gateLock) + ", channel-list lock " +
           std::to_string(entry.channelListLock) + ", open lock " + std::to_string(entry.openLock) +
           ", error mode " + std::to_string(entry.errorMode) + ", x87 control word " +
           std::to_string(entry.fpuControlWord) + ")";
  };
  int uninitialized = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    const scripted::TraceEntry& entry = trace[i];
    const std::string& f = entry.function;
    const std::string at = "call " + std::to_string(i + 1) + ", " + entry.call;
    if (IsGated(f)) {
      if (entry.gateLock != -1 || entry.channelListLock != 0 || entry.errorMode != 0x8001 ||
          entry.fpuControlWord != 0x037F) {
        broken.push_back(at + ": made outside the gate" + state(entry));
      }
      bool framed = i >= 2 && trace[i - 2].call == "SetErrorMode(0x8001)" &&
                    trace[i - 1].call == "SetLastError(0)" && is(i + 1, "GetLastError") &&
                    is(i + 2, "SetErrorMode");
      if (!framed) broken.push_back(at + ": not framed by the gate's four calls");
      if (framed && i + 2 < trace.size()) {
        // The mode put back is the one in force before the gate's first SetErrorMode.
        uint32_t before = trace[i - 2].errorMode;
        char want[32];
        std::snprintf(want, sizeof want, "SetErrorMode(0x%x)", static_cast<unsigned>(before));
        if (trace[i + 2].call != want) {
          broken.push_back(at + ": the error mode put back is " + trace[i + 2].call + ", want " +
                           want);
        }
      }
    }
    if ((f == "SysAllocStringByteLen" || f == "SysFreeString") && entry.gateLock != 0) {
      broken.push_back(at + ": storage asked for inside the gate" + state(entry));
    }
    if ((f == "Sleep" || f == "MessageBoxA") &&
        (entry.fpuControlWord != 0x037F || entry.gateLock != 0 || entry.channelListLock != 0 ||
         entry.openLock != 0 || entry.channelsListed != 0)) {
      broken.push_back(at +
                       ": the box's calls need a fresh x87 unit, no lock held and no "
                       "channel open" +
                       state(entry) + ", " + std::to_string(entry.channelsListed) + " channels");
    }
    if (f == "MessageBoxA") {
      for (size_t j = i; j < trace.size(); ++j) {
        if (trace[j].function == "CloseHandle")
          broken.push_back(at + ": a handle closed after the box");
      }
    }
    if (f == "CoUninitialize") ++uninitialized;
  }
  if (uninitialized != 1) {
    broken.push_back("CoUninitialize called " + std::to_string(uninitialized) + " times");
  }
  if (trace.size() < 2 || trace.back().function != "ExitProcess" ||
      trace[trace.size() - 2].function != "CoUninitialize") {
    broken.push_back("the run does not end with CoUninitialize and ExitProcess");
  }
  return broken;
}
