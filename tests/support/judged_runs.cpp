#include "tests/support/judged_runs.h"

#include "tests/scripted_os/scripted_os.h"
#include "tests/support/printable.h"
#include "tests/support/scripted_scene.h"
#include "tests/support/trace_rules.h"

namespace {

std::string Numbers(const std::vector<ErrorNumber>& numbers) {
  std::string text;
  for (ErrorNumber number : numbers) {
    text += (text.empty() ? "" : " ") + std::to_string(static_cast<unsigned>(number));
  }
  return "[" + text + "]";
}

std::string Texts(const std::vector<std::string>& texts) {
  std::string text;
  for (const std::string& one : texts) text += (text.empty() ? "[" : ", [") + Printable(one) + "]";
  return "{" + text + "}";
}

// The clean calls of a scene, from the model, over the scene staged.
std::vector<std::string> CleanCalls(const WayOfRunning& way, const DescribedRun& scene) {
  scripted::ResetOs();
  StageScene(scene);
  return ModelRun(scene.tail, ScriptedWorld(), way.layout).calls;
}

}  // namespace

std::vector<std::string> JudgeRun(const WayOfRunning& way, const std::string& commandLine,
                                  const std::vector<InjectedFailure>& failures) {
  scripted::ScriptedOs& system = scripted::Os();
  const ModelledRun want = ModelRun(ModelTail(commandLine), ScriptedWorld(), way.layout, failures);
  for (const InjectedFailure& failure : failures) {
    bool unreached = false;
    for (const InjectedFailure& u : want.unreached) {
      unreached |= u.function == failure.function && u.nth == failure.nth;
    }
    InjectIntoScriptedSystem(failure, unreached);
  }
  const RunOutcome got = way.run(commandLine);
  if (!got.problems.empty()) return got.problems;

  std::vector<std::string> wrong;
  auto expect = [&](bool holds, const std::string& message) {
    if (!holds) wrong.push_back(message);
  };
  expect(got.exited, "the run did not end in ExitProcess");
  expect(got.exitCode == want.exitCode,
         "exit code " + std::to_string(got.exitCode) + ", want " + std::to_string(want.exitCode));
  const std::vector<std::string> calls = system.Calls();
  expect(calls == want.calls, TraceDifference(calls, want.calls));
  std::vector<std::string> boxes;
  if (want.boxText) boxes.push_back(*want.boxText);
  expect(system.Messages() == boxes,
         "the boxes showed " + Texts(system.Messages()) + ", want " + Texts(boxes));
  if (got.numbers) {
    expect(*got.numbers == want.numbers, "the main routine recorded " + Numbers(*got.numbers) +
                                             ", want " + Numbers(want.numbers));
  }
  expect(system.liveAllocationsAtExit == want.leftAllocated,
         std::to_string(system.liveAllocationsAtExit) + " blocks held at the end, want " +
             std::to_string(want.leftAllocated));
  expect(system.openHandlesAtExit == 0,
         std::to_string(system.openHandlesAtExit) + " handles open at the end");
  expect(system.badFrees == 0,
         std::to_string(system.badFrees) + " frees of storage the system never gave or took back");
  for (const std::string& broken : BrokenTraceRules(system.Trace())) wrong.push_back(broken);
  return wrong;
}

std::vector<std::string> JudgeRun(const WayOfRunning& way, const DescribedRun& scene,
                                  const std::vector<InjectedFailure>& failures) {
  scripted::ResetOs();
  StageScene(scene);
  return JudgeRun(way, "firstline.exe " + scene.tail, failures);
}

int SweepEveryFailure(const WayOfRunning& way, const WrongReport& report) {
  int runs = 0;
  for (const DescribedRun& scene : SweepScenes()) {
    const std::vector<std::string> calls = CleanCalls(way, scene);
    std::vector<InjectedFailure> failures = EveryFailureOf(calls);
    for (const InjectedFailure& answer : EveryOddAnswerOf(calls)) failures.push_back(answer);
    if (failures.empty()) report(scene.what, {"no call of the run can be failed"});
    for (const InjectedFailure& failure : failures) {
      ++runs;
      const std::vector<std::string> wrong = JudgeRun(way, scene, {failure});
      if (!wrong.empty()) report(scene.what + ", " + Described(failure), wrong);
    }
  }
  return runs;
}

int SweepEveryPair(const WayOfRunning& way, Errors errors, const WrongReport& report) {
  int runs = 0;
  for (const DescribedRun& scene : PairSweepScenes()) {
    const std::vector<InjectedFailure> failures = EveryFailureOf(CleanCalls(way, scene), errors);
    for (size_t i = 0; i < failures.size(); ++i) {
      for (size_t j = i + 1; j < failures.size(); ++j) {
        const InjectedFailure& first = failures[i];
        const InjectedFailure& second = failures[j];
        if (first.function == second.function && first.nth == second.nth) continue;
        ++runs;
        const std::vector<std::string> wrong = JudgeRun(way, scene, {first, second});
        if (!wrong.empty()) {
          report(scene.what + ", " + Described({first, second}), wrong);
          return runs;
        }
      }
    }
  }
  return runs;
}
