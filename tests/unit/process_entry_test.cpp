// The process frame, run for real over the scripted system with a main routine of the
// test's own in place of the program's.
#include "runtime/frame/process_entry.h"

#include <functional>

#include "runtime/frame/command_tail.h"
#include "tests/support/run_comparison.h"
#include "tests/support/run_model.h"
#include "tests/support/scripted_scene.h"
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

// The frame's calls and the state each runs under, as the model has them, against the
// run's, for a main routine of the test's own that gives `result` and makes no call.
void ExpectTheFramesCalls(int32_t result, const std::vector<InjectedFailure>& failures = {}) {
  const scripted::ScriptedOs& system = scripted::Os();
  const ModelledRun want = ModelFrame(result, LayoutOfThisWidth(0), failures);
  RunOutcome outcome;
  outcome.exited = system.exited;
  outcome.exitCode = system.exitCode;
  for (const std::string& wrong : CompareWithModel("the frame", system.Calls(), &system.States(),
                                                   ObservedOnScriptedSystem(outcome), want)) {
    ADD_FAILURE() << wrong;
  }
}

TEST_F(ProcessEntryTest, StartsRunsTheMainRoutineAndShutsDown) {
  EXPECT_EQ(scripted::RunProcess("\"C:\\tools\\firstline.exe\"  notes.txt"), 0u);
  ExpectTheFramesCalls(0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.commandTail, "notes.txt");
  // The main routine starts with an empty list, every lock free and the control word set.
  EXPECT_EQ(seen.listHead, nullptr);
  EXPECT_EQ(seen.gateLock, 0);
  EXPECT_EQ(seen.channelListLock, 0);
  EXPECT_EQ(seen.openLock, 0);
  // Bit 6 of the control word is reserved and always reads back as 1.
  EXPECT_EQ(seen.fpuControlWord, kStartupFpuControlWord | 0x0040);
  // From shutdown on, no open and no gated call can start: the model demands the open and
  // gate locks held at CoUninitialize.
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
  const InjectedFailure failure{Function::kCoInitialize, 1};
  Os().Inject(failure);
  mainResult = 3;
  EXPECT_EQ(scripted::RunProcess("firstline.exe a"), 3u);
  ExpectTheFramesCalls(3, {failure});
  EXPECT_EQ(seen.calls, 1);
}

TEST_F(ProcessEntryTest, EndsWith255WhenThePerThreadStateCannotBeSetUp) {
  struct Case {
    const char* what;
    Function function;
  } const cases[] = {
      {"no thread-local-storage slot", Function::kTlsAlloc},
      // The slot stays reserved: the system takes it back with the process.
      {"no storage for the thread record", Function::kGlobalAlloc},
  };
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(c.what);
    seen = MainRoutineView{};
    const InjectedFailure failure{c.function, 1};
    Os().Inject(failure);
    EXPECT_EQ(scripted::RunProcess("firstline.exe a.txt"), 255u);
    ExpectTheFramesCalls(0, {failure});
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(Os().Messages().size(), 0u);
  }
}

TEST_F(ProcessEntryTest, IgnoresFailuresOfTheThreadRecordsUpkeep) {
  // The record cannot be stored in the slot: shutdown then finds none to free, and the
  // record stays held.
  const InjectedFailure unstored{Function::kTlsSetValue, 1};
  Os().Inject(unstored);
  EXPECT_EQ(scripted::RunProcess("firstline.exe"), 0u);
  EXPECT_EQ(seen.calls, 1);
  ExpectTheFramesCalls(0, {unstored});

  // The record cannot be freed: shutdown goes on all the same.
  scripted::ResetOs();
  const InjectedFailure unfreed{Function::kGlobalFree, 1};
  Os().Inject(unfreed);
  EXPECT_EQ(scripted::RunProcess("firstline.exe"), 0u);
  ExpectTheFramesCalls(0, {unfreed});
}
