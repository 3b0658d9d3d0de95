// A fresh scripted system and a fresh run-time state for every test, and the checks that
// every path must pass: nothing allocated, nothing open, the list empty, every lock free.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/channels/channel.h"
#include "runtime/platform/fpu_state.h"
#include "runtime/process_state.h"
#include "runtime/syscall/system_call_gate.h"
#include "runtime/text/text.h"
#include "tests/scripted_os/scripted_os.h"
#include "tests/support/error_printing.h"
#include "tests/support/printable.h"

class RunTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    callerControlWord_ = ReadFpuControlWord();
    // A misused scripted system fails the test at hand instead of ending the run.
    scripted::SetReportHook(FailTheTest);
    scripted::ResetOs();
    ResetProcessState();
  }
  void TearDown() override {
    LoadFpuControlWord(callerControlWord_);
    EXPECT_EQ(scripted::Os().badFrees, 0) << "storage freed that was not allocated";
    // Reports the faults this test injected and never reached.
    scripted::ResetOs();
  }

  static scripted::ScriptedOs& Os() { return scripted::Os(); }
  static void FailTheTest(const std::string& message) { ADD_FAILURE() << message; }

  // Nothing held: no storage, no handle of the program's, no channel, no lock.
  static void ExpectNothingHeld() {
    EXPECT_EQ(Os().LiveAllocations(), 0);
    EXPECT_EQ(Os().OpenHandles(), 0);
    EXPECT_EQ(processState.channelListHead, nullptr);
    ExpectLocksFree();
  }
  static void ExpectLocksFree() {
    EXPECT_EQ(processState.gateLock, 0);
    EXPECT_EQ(processState.channelListLock, 0);
    EXPECT_EQ(processState.openLock, 0);
  }

 private:
  uint16_t callerControlWord_ = 0;
};

// A string's bytes lent as a Text is lent, for calls that only look at their Text. An
// empty string gives the empty Text's view.
inline TextView ViewOf(const std::string& bytes) {
  return TextView::ForTests(bytes.empty() ? nullptr : bytes.data(),
                            static_cast<uint32_t>(bytes.size()));
}

inline std::string Bytes(TextView view) {
  return view.bytes() == nullptr ? std::string() : std::string(view.bytes(), view.length());
}
inline std::string Bytes(const Text& text) { return Bytes(text.View()); }
