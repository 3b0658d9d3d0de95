// The one comparison with the model: a run as the model has it passes, and each way a run
// can differ from it is found, once, in a message that begins with the run's name and says
// what and where; what a way cannot observe is not judged.
#include "tests/support/run_comparison.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/error_number.h"
#include "tests/support/run_model.h"

namespace {

// A run of the model's, on a disk file of two lines, and what a way would observe of it
// had the program done all it should: each call under a state that keeps its rules.
struct Observed {
  ModelledRun want;
  std::vector<Call> calls;
  std::vector<CallState> states;
  RunOutcome outcome;
};

Observed AsModelled() {
  Observed run;
  run.want = ModelRun("a.txt", OneFile({Input::kDisk, "abc\r\ndef\r\n"}), LayoutOfPe32(0));
  run.calls = run.want.calls;
  for (const CallRules& rules : run.want.rules) {
    CallState state;
    state.gateLock = rules.gateLock.value_or(7);
    state.channelListLock = rules.channelListLock.value_or(7);
    state.openLock = rules.openLock.value_or(7);
    state.errorMode = rules.errorMode.value_or(7);
    state.fpuControlWord = rules.freshFpu ? kModelFreshControlWord : 0x137F;
    state.channelsListed = rules.channelsListed.value_or(7);
    run.states.push_back(state);
  }
  run.outcome.exited = true;
  run.outcome.exitCode = run.want.exitCode;
  run.outcome.numbers = run.want.numbers;
  run.outcome.boxes = {*run.want.box};
  run.outcome.held = run.want.held;
  run.outcome.handlesHeld = run.want.handlesHeld;
  run.outcome.badFrees = 0;
  return run;
}

// The index of the first call of `function`.
size_t First(const Observed& run, Function function) {
  for (size_t i = 0; i < run.calls.size(); ++i) {
    if (run.calls[i].function() == function) return i;
  }
  return 0;
}

TEST(RunComparisonTest, APassesARunAsTheModelHasIt) {
  const Observed run = AsModelled();
  EXPECT_EQ(CompareWithModel("the run", run.calls, &run.states, run.outcome, run.want),
            std::vector<std::string>{});
}

TEST(RunComparisonTest, FindsEachWayARunDiffersNamingWhatAndWhere) {
  struct Case {
    const char* what;
    std::function<void(Observed&)> change;
    std::string says;  // part of the one message
  } const cases[] = {
      {"a problem of the run itself",
       [](Observed& r) { r.outcome.problems = {"a read past a block"}; }, "a read past a block"},
      {"no ExitProcess", [](Observed& r) { r.outcome.exited = false; },
       "did not end in ExitProcess"},
      {"another exit code", [](Observed& r) { r.outcome.exitCode = 3; }, "exit code 3, want 0"},
      {"a call's argument",
       [](Observed& r) {
         const size_t read = First(r, Function::kReadFile);
         r.calls[read] = Call("ReadFile(h1, mem3+48, 127, mem3+40, null)");
       },
       "want [ReadFile(h1, mem3+48, 128, mem3+40, null)]"},
      {"the gate's own call, named with the gated call it frames",
       [](Observed& r) { r.calls[First(r, Function::kReadFile) - 2] = Call("SetErrorMode(0x1)"); },
       "then [SetErrorMode(0x1)] (the gate's, for [ReadFile(h1, mem3+48, 128, mem3+40, null)])"},
      {"a call left out", [](Observed& r) { r.calls.pop_back(); },
       "then nothing, want [ExitProcess(0)]"},
      {"a gated call outside the gate",
       [](Observed& r) { r.states[First(r, Function::kReadFile)].gateLock = 0; },
       "ran with the gate lock 0 (free), want -1 (held)"},
      {"the open outside the open lock",
       [](Observed& r) { r.states[First(r, Function::kCreateFileA)].openLock = 0; },
       "the open lock 0 (free), want -1 (held)"},
      {"the channel-list lock held at a call",
       [](Observed& r) {
         r.states[First(r, Function::kSysAllocStringByteLen)].channelListLock = -1;
       },
       "the channel-list lock -1 (held), want 0 (free)"},
      {"error boxes on in the gate",
       [](Observed& r) { r.states[First(r, Function::kReadFile)].errorMode = 0; },
       "error mode 0x0, want 0x8001"},
      {"the box without a fresh unit",
       [](Observed& r) { r.states[First(r, Function::kMessageBoxA)].fpuControlWord = 0x137F; },
       "x87 control word 0x137f, want a fresh unit's 0x37f"},
      {"a channel still listed at the box",
       [](Observed& r) { r.states[First(r, Function::kMessageBoxA)].channelsListed = 1; },
       "1 channels listed, want 0"},
      {"another box",
       [](Observed& r) {
         r.outcome.boxes = {{"abd", kModelTitle}};
       },
       "the boxes: the box [abd]"},
      {"another title",
       [](Observed& r) {
         r.outcome.boxes = {{"abc", "x"}};
       },
       "under [x]"},
      {"two boxes", [](Observed& r) { r.outcome.boxes.push_back(r.outcome.boxes[0]); },
       ", then the box"},
      {"another number recorded",
       [](Observed& r) { r.outcome.numbers = std::vector<ErrorNumber>{kFileMissing}; },
       "recorded [53 kFileMissing], want []"},
      {"a block left held",
       [](Observed& r) {
         r.outcome.held = {{1, 84}};
       },
       "blocks held at the end: mem1 (84 bytes), want none"},
      {"a handle left open", [](Observed& r) { r.outcome.handlesHeld = 1; },
       "1 handles not given back"},
      {"a bad free", [](Observed& r) { r.outcome.badFrees = 1; }, "1 frees of storage"},
  };
  for (const Case& c : cases) {
    Observed run = AsModelled();
    c.change(run);
    const std::vector<std::string> wrong =
        CompareWithModel("the run", run.calls, &run.states, run.outcome, run.want);
    ASSERT_EQ(wrong.size(), 1u) << c.what << ": " << ::testing::PrintToString(wrong);
    EXPECT_EQ(wrong[0].rfind("the run: ", 0), 0u) << c.what << ": " << wrong[0];
    EXPECT_NE(wrong[0].find(c.says), std::string::npos) << c.what << ": " << wrong[0];
  }
}

// A way that cannot see the lock words, the numbers or what is held is not judged on them.
TEST(RunComparisonTest, JudgesNoMoreThanTheWaySaw) {
  Observed run = AsModelled();
  for (CallState& state : run.states) state.gateLock = 5;
  run.outcome.numbers.reset();
  run.outcome.held.reset();
  run.outcome.handlesHeld.reset();
  run.outcome.badFrees.reset();
  EXPECT_EQ(CompareWithModel("the run", run.calls, nullptr, run.outcome, run.want),
            std::vector<std::string>{});
  EXPECT_EQ(CompareWithModel("the run", run.calls, &run.states, run.outcome, run.want).size(),
            4u);  // three calls named, then how many more
}

}  // namespace
