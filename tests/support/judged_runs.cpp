/*
 * Runs the program on the scripted system and holds its calls and outcome against what the model
 * predicts, returning each disagreement as a message. The model and the scripted system get the
 * same failures, so both face the same run. The sweeps take their failures from the calls the
 * model predicts for a scene, and stage that scene afresh for each run. The scripted system is
 * shared state, so a scene must be staged before the model or the program uses it.
 */
#include "tests/support/judged_runs.h"

#include "tests/scripted_os/scripted_os.h"
#include "tests/support/printable.h"
#include "tests/support/scripted_scene.h"

namespace {

// The clean calls of a scene, from the model, over the scene staged.
std::vector<Call> CleanCalls(const WayOfRunning& way, const DescribedRun& scene) {
  scripted::ResetOs();
  StageScene(scene);
  // The scene's own failures still apply, so a sweep adds its failures to the calls that remain
  // with those in force.
  return ModelRun(ModelTail(CommandLineOf(scene)), ScriptedWorld(), way.layout, scene.failures)
      .calls;
}

// Matches on function and occurrence alone; the last error is ignored.
bool Among(const InjectedFailure& failure, const std::vector<InjectedFailure>& failures) {
  for (const InjectedFailure& other : failures) {
    if (other.function == failure.function && other.nth == failure.nth) return true;
  }
  return false;
}

// The run's name with the way's, as every message about it begins.
std::string Named(const WayOfRunning& way, const std::string& run) {
  return way.name.empty() ? run : run + ", " + way.name;
}

}  // namespace

// Does not reset the system: the caller must have staged it.
std::vector<std::string> JudgeRun(const WayOfRunning& way, const std::string& run,
                                  const std::string& commandLine,
                                  const std::vector<InjectedFailure>& failures) {
  const ModelledRun want = ModelRun(ModelTail(commandLine), ScriptedWorld(), way.layout, failures);
  for (const InjectedFailure& failure : failures) {
    // Passes on whether the model expects no call to reach this failure: with CreateFileA #1
    // failed, for instance, ReadFile #2 is not reached.
    scripted::Os().Inject(failure, Among(failure, want.unreached));
  }
  const RunOutcome got = ObservedOnScriptedSystem(way.run(commandLine));
  const scripted::ScriptedOs& system = scripted::Os();
  return CompareWithModel(Named(way, run), system.Calls(), &system.States(), got, want);
}

std::vector<std::string> JudgeRun(const WayOfRunning& way, const DescribedRun& scene,
                                  const std::vector<InjectedFailure>& failures) {
  scripted::ResetOs();
  StageScene(scene);
  std::vector<InjectedFailure> injected = scene.failures;
  injected.insert(injected.end(), failures.begin(), failures.end());
  const std::string run = failures.empty() ? scene.what : scene.what + ", " + Described(failures);
  std::vector<std::string> wrong = JudgeRun(way, run, CommandLineOf(scene), injected);
  // The box the table says, beside the model's, for the run as the table has it.
  const std::vector<std::string>& shown = scripted::Os().Messages();
  // The table's text holds only for the scene as it stands, since an added failure may change the
  // box.
  if (scene.boxText && failures.empty() && (shown.size() != 1 || shown[0] != *scene.boxText)) {
    wrong.push_back(Named(way, run) + ": the box does not show [" + Printable(*scene.boxText) +
                    "], as the table of runs says");
  }
  return wrong;
}

int SweepEveryFailure(const WayOfRunning& way, const WrongReport& report) {
  int runs = 0;
  for (const DescribedRun& scene : SweepScenes()) {
    const std::vector<Call> calls = CleanCalls(way, scene);
    std::vector<InjectedFailure> failures = EveryFailureOf(calls);
    for (const InjectedFailure& answer : EveryOddAnswerOf(calls)) failures.push_back(answer);
    // Without this, a scene that yields no failures would pass unnoticed.
    if (failures.empty()) report({scene.what + ": no call of the run can be failed"});
    for (const InjectedFailure& failure : failures) {
      ++runs;
      const std::vector<std::string> wrong = JudgeRun(way, scene, {failure});
      if (!wrong.empty()) report(wrong);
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
        // One call cannot fail in two ways at once: ReadFile #1 with five last errors would
        // otherwise add ten such pairs.
        if (first.function == second.function && first.nth == second.nth) continue;
        ++runs;
        const std::vector<std::string> wrong = JudgeRun(way, scene, {first, second});
        if (!wrong.empty()) {
          // Unlike the single sweep, this stops at the first pair that goes wrong, and the count
          // includes that pair.
          report(wrong);
          return runs;
        }
      }
    }
  }
  return runs;
}
