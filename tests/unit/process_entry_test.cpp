// The process frame, run for real over the scripted system with a main routine of the
// test's own in place of the program's.
#include "runtime/frame/process_entry.h"

#include <functional>

#include "runtime/frame/command_tail.h"
#include "tests/unit/run_time_fixture.h"

namespace {

// What the main routine saw when the frame called it.
struct MainRoutineView {
  int calls = 0;
  Channel* listHead = nullptr;
  LockWord gateLock = 99;
  LockWord channelListLock = 99;
  LockWord openLock = 99;
  uint16_t fpuControlWord = 0;
  std::string commandTail;
};

MainRoutineView seen;
int32_t mainResult = 0;
Channel leftOver;  // a channel some earlier run left in the list

}  // namespace

int32_t MainRoutine() {
  ++seen.calls;
  seen.listHead = processState.channelListHead;
  seen.gateLock = processState.gateLock;
  seen.channelListLock = processState.channelListLock;
  seen.openLock = processState.openLock;
  seen.fpuControlWord = ReadFpuControlWord();
  seen.commandTail = processState.commandTail;
  return mainResult;
}

class ProcessEntryTest : public RunTimeTest {
 protected:
  void SetUp() override {
    RunTimeTest::SetUp();
    seen = MainRoutineView{};
    mainResult = 0;
    // Whatever was left in the run-time's state, start-up must set it.
    processState.channelListHead = &leftOver;
    processState.gateLock = -1;
    processState.channelListLock = -1;
    processState.openLock = -1;
    LoadFpuControlWord(0x027F);  // 53-bit precision, unlike the start-up word
  }
  void TearDown() override {
    // A frame that failed to reset must not leave the next test the channel above.
    ResetProcessState();
    RunTimeTest::TearDown();
  }
};

using Calls = std::vector<std::string>;

const Calls kNormalRun = {"CoInitialize(null)", "GetCommandLineA()", "TlsAlloc()",
                          "GlobalAlloc(0x40, 84)", "TlsSetValue(0, mem1)",
                          // the main routine runs here
                          "TlsGetValue(0)", "GlobalFree(mem1)", "TlsSetValue(0, null)",
                          "TlsFree(0)", "CoUninitialize()", "ExitProcess(0)"};

TEST_F(ProcessEntryTest, StartsRunsTheMainRoutineAndShutsDown) {
  EXPECT_EQ(scripted::RunProcess("\"C:\\tools\\firstline.exe\"  notes.txt"), 0u);
  EXPECT_EQ(Os().Calls(), kNormalRun);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.commandTail, "notes.txt");
  // The main routine starts with an empty list, every lock free and the control word set.
  EXPECT_EQ(seen.listHead, nullptr);
  EXPECT_EQ(seen.gateLock, 0);
  EXPECT_EQ(seen.channelListLock, 0);
  EXPECT_EQ(seen.openLock, 0);
  // Bit 6 of the control word is reserved and always reads back as 1.
  EXPECT_EQ(seen.fpuControlWord, kStartupFpuControlWord | 0x0040);
  // From shutdown on, no open and no gated call can start.
  const auto& trace = Os().Trace();
  const auto& uninitialize = trace[trace.size() - 2];
  EXPECT_EQ(uninitialize.openLock, -1);
  EXPECT_EQ(uninitialize.gateLock, -1);
  EXPECT_EQ(uninitialize.channelListLock, 0);
  EXPECT_EQ(Os().liveAllocationsAtExit, 0);
  EXPECT_EQ(Os().CallCount("CoUninitialize"), 1);
}

TEST_F(ProcessEntryTest, EndsWithTheMainRoutinesResultUnchanged) {
  for (int32_t result : {0, 1, 255, -1, INT32_MIN, INT32_MAX}) {
    scripted::ResetOs();
    SCOPED_TRACE(result);
    mainResult = result;
    EXPECT_EQ(scripted::RunProcess("firstline.exe"), static_cast<uint32_t>(result));
  }
}

TEST_F(ProcessEntryTest, GoesOnWhenComCannotStart) {
  Os().Inject("CoInitialize", 1, {});
  mainResult = 3;
  EXPECT_EQ(scripted::RunProcess("firstline.exe a"), 3u);
  Calls expected = kNormalRun;
  expected.back() = "ExitProcess(3)";
  EXPECT_EQ(Os().Calls(), expected);
  EXPECT_EQ(seen.calls, 1);
}

TEST_F(ProcessEntryTest, EndsWith255WhenThePerThreadStateCannotBeSetUp) {
  struct Case {
    const char* what;
    std::string function;
    Calls calls;
  } const cases[] = {
      {"no thread-local-storage slot",
       "TlsAlloc",
       {"CoInitialize(null)", "GetCommandLineA()", "TlsAlloc()", "CoUninitialize()",
        "ExitProcess(255)"}},
      // The slot stays reserved: the system takes it back with the process.
      {"no storage for the thread record",
       "GlobalAlloc",
       {"CoInitialize(null)", "GetCommandLineA()", "TlsAlloc()", "GlobalAlloc(0x40, 84)",
        "CoUninitialize()", "ExitProcess(255)"}},
  };
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(c.what);
    seen = MainRoutineView{};
    Os().Inject(c.function, 1, {});
    EXPECT_EQ(scripted::RunProcess("firstline.exe a.txt"), 255u);
    EXPECT_EQ(Os().Calls(), c.calls);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(Os().Messages().size(), 0u);
  }
}

TEST_F(ProcessEntryTest, IgnoresFailuresOfTheThreadRecordsUpkeep) {
  // The record cannot be stored in the slot: shutdown then finds none to free.
  Os().Inject("TlsSetValue", 1, {});
  EXPECT_EQ(scripted::RunProcess("firstline.exe"), 0u);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(Os().Calls(), (Calls{"CoInitialize(null)", "GetCommandLineA()", "TlsAlloc()",
                                 "GlobalAlloc(0x40, 84)", "TlsSetValue(0, mem1)", "TlsGetValue(0)",
                                 "TlsFree(0)", "CoUninitialize()", "ExitProcess(0)"}));

  // The record cannot be freed: shutdown goes on all the same.
  scripted::ResetOs();
  Os().Inject("GlobalFree", 1, {});
  EXPECT_EQ(scripted::RunProcess("firstline.exe"), 0u);
  EXPECT_EQ(Os().Calls(), kNormalRun);
}
