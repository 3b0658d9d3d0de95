// The one table of runs, each judged every way that can run it against the model of a run
// (run_model.h): on the host build over the scripted system (its trace tests and fault
// sweep), on the shipped PE32's own bytes emulated over the same system, on each of the
// emulated CPUs, and, for a row marked so, by firstline-check.exe under Wine and
// on Windows against the real system, with the real system's trace. Each row says what the
// system holds under the name its command line gives; over the scripted system the model
// asks the system itself what an open of that name finds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/injected_failure.h"
#include "tests/support/run_model.h"

struct DescribedRun {
  std::string what;
  std::string tail;           // the command line is "firstline.exe " and the tail
  FileBehind file = {};       // what the system holds under the name; nothing for Input::kMissing
  std::string fileName = {};  // the name it is held under, when it is not the tail itself
  // Calls the run answers otherwise than the system would, wherever it runs: each must
  // fail (the check under Wine can make a call fail, not do its work and then fail).
  std::vector<InjectedFailure> failures = {};
  // The whole command line, where it is not "firstline.exe " and the tail.
  std::optional<std::string> commandLine = std::nullopt;
  // What the box must show, said here beside what the model says, where a reader would
  // want to see it.
  std::optional<std::string> boxText = std::nullopt;
  // The name of firstline-check.exe's case for the run, which runs it under Wine and on
  // Windows (theme trace, or fault for a run whose calls the check answers); empty for a
  // run the check leaves out. The check can serve only what a real system has at hand:
  // disk files, the null device, a pipe that its writer keeps open (a pipe whose end
  // leaves no error) or closes (ERROR_BROKEN_PIPE), and an empty command line.
  std::string underWine = {};
};

// The command line the row runs with.
std::string CommandLineOf(const DescribedRun& run);

// Whole runs, one of each shape: disk files, pipes, devices, names that open nothing,
// lines of every length around the record and the chunk and past the largest segment, a
// line end at every offset of the wide steps of the scan, files served in short loads,
// and the failures only a device or a pipe meets.
const std::vector<DescribedRun>& DescribedRuns();

// The runs whose every failure is swept: the fault table's file, the same file served in
// short loads, a pipe whose first line is short, and a character device.
const std::vector<DescribedRun>& SweepScenes();
// The runs whose every pair of failures is swept: the fault table's file and the pipe.
std::vector<DescribedRun> PairSweepScenes();
