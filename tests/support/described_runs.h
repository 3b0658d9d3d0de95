// The runs that every way of running firstline over the scripted system holds against
// the model of a run (run_model.h): the host build's trace tests and fault sweep, and the
// emulated runs of the shipped PE32. Each says what the system holds under the name its
// command line gives; the model asks the scripted system what an open of that name finds.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_model.h"

struct DescribedRun {
  std::string what;
  std::string tail;           // the command line is "firstline.exe " and the tail
  FileBehind file = {};       // what the system holds under the name; nothing for Input::kMissing
  std::string fileName = {};  // the name it is held under, when it is not the tail itself
};

// Whole runs, one of each shape: disk files, pipes, devices, names that open nothing,
// lines of every length around the record and the chunk and past the largest segment, a
// line end at every offset of the wide steps of the scan, files served in short loads.
const std::vector<DescribedRun>& DescribedRuns();

// The runs whose every failure is swept: the fault table's file, the same file served in
// short loads, a pipe whose first line is short, and a character device.
const std::vector<DescribedRun>& SweepScenes();
// The runs whose every pair of failures is swept: the fault table's file and the pipe.
std::vector<DescribedRun> PairSweepScenes();
