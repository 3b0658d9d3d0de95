// The runs that every way of running firstline over the scripted system holds against
// the description of a run's calls (expected_calls.h): the host build's trace tests and
// fault sweep, and the emulated runs of the shipped PE32. Each says what the system
// holds under the name its command line gives.
#pragma once

#include <vector>

#include "tests/support/expected_calls.h"

// What stands behind the name, as the system sees it.
enum class SceneKind { kNone, kDisk, kPipe, kCharacterDevice };

struct DescribedRun {
  const char* what;
  ExpectedRun run;
  SceneKind kind;
};

// Whole runs, one of each shape: disk files, pipes, devices, names that open nothing,
// lines of every length around the record and the chunk.
const std::vector<DescribedRun>& DescribedRuns();

// The runs whose every failure is swept: the fault table's file, a pipe whose first line
// is short, and a character device.
const std::vector<DescribedRun>& SweepScenes();
