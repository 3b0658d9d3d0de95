/*
 * Compares an observed run with the model's run and turns each difference into a message.
 * CompareWithModel first passes on the run's own problems and stops if there are some; otherwise
 * it goes through the ending, the calls, the states, the boxes and what is left over. AgreedCalls
 * gives the length of the common prefix of the two traces, and that one number both places the
 * message on where they part and bounds the calls whose states are held to the rules. The helpers
 * before it only build text and keep no state between calls.
 */
#include "tests/support/run_comparison.h"

#include <algorithm>

#include "tests/support/error_names.h"
#include "tests/support/printable.h"

namespace {

// The calls of the gate's own frame around a gated call.
bool IsGatesOwn(Function function) {
  return function == Function::kSetErrorMode || function == Function::kSetLastError ||
         function == Function::kGetLastError;
}

std::string Bracketed(const Call& call) { return "[" + Shown(call) + "]"; }

// The call at `at` as a message shows it: a call of the gate's own with the gated call it
// frames, the nearest within the frame of five.
std::string Located(const std::vector<Call>& calls, size_t at) {
  // Past the end when one trace is a prefix of the other: the shorter one has no call here.
  if (at >= calls.size()) return "nothing";
  std::string text = Bracketed(calls[at]);
  if (!IsGatesOwn(calls[at].function())) return text;
  for (size_t distance = 1; distance <= 2; ++distance) {
    // Near the start of the trace `at - distance` wraps round to a huge index, which the size
    // check below turns away. Frames run back to back cannot be mixed up: their gated calls are
    // five apart, so at most one lies within two.
    for (size_t i : {at + distance, at - distance}) {
      if (i < calls.size() && IsGated(calls[i].function())) {
        return text + " (the gate's, for " + Bracketed(calls[i]) + ")";
      }
    }
  }
  return text;
}

std::string Shown(const std::optional<ShownBox>& box) {
  if (!box) return "no box";
  return "the box [" + Printable(box->text) + "] under [" + Printable(box->title) + "]";
}

std::string Shown(const std::vector<ShownBox>& boxes) {
  if (boxes.empty()) return "no box";
  std::string text;
  // Wrapping the box in an optional picks the overload for a single box.
  for (const ShownBox& box : boxes)
    text += (text.empty() ? "" : ", then ") + Shown(std::optional(box));
  return text;
}

std::string Shown(const std::vector<HeldBlock>& held) {
  if (held.empty()) return "none";
  std::string text;
  for (const HeldBlock& block : held) {
    text += (text.empty() ? "" : ", ") + std::string("mem") + std::to_string(block.serial) + " (" +
            std::to_string(block.bytes) + " bytes)";
  }
  return text;
}

std::string LockWord(int32_t word) {
  return std::to_string(word) + (word == 0 ? " (free)" : " (held)");
}

// What of the rules `state` breaks, as "the gate lock 0 (free), want -1 (held); ..."; empty
// when it keeps them.
std::string Broken(const CallState& state, const CallRules& rules) {
  std::string broken;
  auto add = [&broken](const std::string& what) { broken += (broken.empty() ? "" : "; ") + what; };
  // A lock the rules give no value for goes unjudged, as before start-up has prepared the
  // run-time.
  auto lock = [&](const char* name, int32_t word, const std::optional<int32_t>& want) {
    if (want && word != *want)
      add(std::string(name) + " " + LockWord(word) + ", want " + LockWord(*want));
  };
  lock("the gate lock", state.gateLock, rules.gateLock);
  lock("the channel-list lock", state.channelListLock, rules.channelListLock);
  lock("the open lock", state.openLock, rules.openLock);
  if (rules.errorMode && state.errorMode != *rules.errorMode) {
    add("error mode " + Hex(state.errorMode) + ", want " + Hex(*rules.errorMode));
  }
  // This rule works one way: when it is off, a control word that happens to be fresh is no breach.
  if (rules.freshFpu && state.fpuControlWord != kModelFreshControlWord) {
    add("x87 control word " + Hex(state.fpuControlWord) + ", want a fresh unit's " +
        Hex(kModelFreshControlWord));
  }
  if (rules.channelsListed && state.channelsListed != *rules.channelsListed) {
    add(std::to_string(state.channelsListed) + " channels listed, want " +
        std::to_string(*rules.channelsListed));
  }
  return broken;
}

// Later breaches are only counted: five breaking calls give three messages and a "2 more".
constexpr size_t kCallsShownBreakingRules = 3;

// How many calls the run and the model agree on, from the first.
size_t AgreedCalls(const std::vector<Call>& got, const std::vector<Call>& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return at;
}

// Where the calls part, at `at`, the first call they do not agree on; empty where they
// agree throughout.
std::string PartedAt(const std::vector<Call>& got, const std::vector<Call>& want, size_t at) {
  // Both ends must be reached; a trace that merely stops early still parts from the other.
  if (at == got.size() && at == want.size()) return "";
  std::vector<size_t> before;
  // Walks back from the parting and inserts at the front, so the calls read in the order made.
  // Both traces agree before `at`, so `got` serves for either.
  for (size_t i = at; i > 0 && before.size() < 3;) {
    --i;
    if (!IsGatesOwn(got[i].function())) before.insert(before.begin(), i);
  }
  // `at` counts from 0 and the message from 1: a run of 4 calls that all match a model of 6 parts
  // at "call 5 of 4 (want 6)", with "nothing" as the call made.
  std::string text = "the calls part at call " + std::to_string(at + 1) + " of " +
                     std::to_string(got.size()) + " (want " + std::to_string(want.size()) + "):";
  if (!before.empty()) {
    text += " after";
    for (size_t i = 0; i < before.size(); ++i) {
      text += (i == 0 ? " " : "; ") + Bracketed(got[before[i]]);
    }
    text += ",";
  }
  return text + " then " + Located(got, at) + ", want " + Located(want, at);
}

}  // namespace

std::string CallsDifference(const std::vector<Call>& got, const std::vector<Call>& want) {
  return PartedAt(got, want, AgreedCalls(got, want));
}

std::vector<std::string> CompareWithModel(const std::string& run, const std::vector<Call>& calls,
                                          const std::vector<CallState>* states,
                                          const RunOutcome& got, const ModelledRun& want) {
  // Messages are made only for what is wrong: a run as the model says costs no text.
  std::vector<std::string> wrong;
  auto add = [&](const std::string& message) { wrong.push_back(run + ": " + message); };
  for (const std::string& problem : got.problems) add(problem);
  if (!got.problems.empty()) return wrong;

  if (want.exits && !got.exited) add("the run did not end in ExitProcess");
  // Codes are compared only when both runs exit; a missing exit has its own message above.
  if (want.exits && got.exited && got.exitCode != want.exitCode) {
    add("exit code " + std::to_string(got.exitCode) + ", want " + std::to_string(want.exitCode));
  }
  if (!want.exits && got.exited) add("the run ended in ExitProcess");

  const size_t agreed = AgreedCalls(calls, want.calls);
  const std::string parted = PartedAt(calls, want.calls, agreed);
  if (!parted.empty()) add(parted);
  // Each call the run and the model agree on ran as the rules say.
  if (states != nullptr) {
    size_t breaking = 0;
    // Rules belong to the model's calls by index, so they mean nothing past the parting. The model
    // adds a rule with each call, which keeps `want.rules[i]` in range.
    for (size_t i = 0; i < std::min(agreed, states->size()); ++i) {
      const std::string broken = Broken((*states)[i], want.rules[i]);
      if (broken.empty()) continue;
      if (++breaking <= kCallsShownBreakingRules) {
        add("call " + std::to_string(i + 1) + ", " + Bracketed(calls[i]) + ", ran with " + broken);
      }
    }
    if (breaking > kCallsShownBreakingRules) {
      add(std::to_string(breaking - kCallsShownBreakingRules) +
          " more calls ran otherwise than the rules say");
    }
  }

  // A second box is wrong even if it equals the first. Boxes are not optional in the outcome, so
  // they are compared for every way of running.
  const bool boxesAsModelled =
      want.box ? got.boxes.size() == 1 && got.boxes[0] == *want.box : got.boxes.empty();
  if (!boxesAsModelled) add("the boxes: " + Shown(got.boxes) + ", want " + Shown(want.box));
  // An unset optional means the way could not watch; a set but empty list is still compared.
  if (got.numbers && *got.numbers != want.numbers) {
    add("the main routine recorded " + Named(*got.numbers) + ", want " + Named(want.numbers));
  }
  // The order counts too: the model lists its blocks by rising serial.
  if (got.held && *got.held != want.held) {
    add("blocks held at the end: " + Shown(*got.held) + ", want " + Shown(want.held));
  }
  if (got.handlesHeld && *got.handlesHeld != want.handlesHeld) {
    add(std::to_string(*got.handlesHeld) + " handles not given back at the end, want " +
        std::to_string(want.handlesHeld));
  }
  // The model carries no count to compare with, so anything but zero is wrong.
  if (got.badFrees && *got.badFrees != 0) {
    add(std::to_string(*got.badFrees) + " frees of storage the system never gave or took back");
  }
  return wrong;
}
