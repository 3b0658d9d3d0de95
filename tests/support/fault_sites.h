// Where a whole run of firstline meets a system call that can fail, and what a failure
// there must end in. The host tests fail each of these calls of the scripted system in
// turn, and firstline-check.exe each of the shipped file's, from this one table.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "runtime/error_number.h"
#include "runtime/platform/win32_errors.h"
#include "tests/support/run_model.h"

// The run that the table describes: the program started on a file whose first line is
// 383 bytes ending in CR LF, read through records of 128 bytes. The CR is the last byte
// of the third record, so the reader refills twice for the line and once more for the
// LF, and the line outgrows its first 256-byte chunk.
inline constexpr char kSweepFileName[] = "sweep.txt";
std::string SweepLine();
std::string SweepFile();  // the line, CR LF, and a second line

struct FaultOutcome {
  win32::ErrorCode lastError;        // what the failing call leaves
  std::vector<ErrorNumber> numbers;  // recorded by the main routine, in order
};

// What the box shows after the failure: the first line, nothing, or no box at all.
enum class Box { kLine, kEmpty, kNone };

struct FaultSite {
  Function function;
  int nth;  // counted from 1 among the calls of that function
  const char* what;
  std::vector<FaultOutcome> outcomes;
  Box box;
  uint32_t exitCode;
  int leftAllocated;  // blocks still held at ExitProcess, as the rules leave them
};

// Every call of the run that can fail, in the order of the run's calls.
const std::vector<FaultSite>& FaultSites();

// The last errors the table fails `function` with, in the order the table first gives
// them; none for a function whose calls cannot fail.
std::vector<uint32_t> LastErrorsOf(Function function);

// Every failure of a run whose clean calls are `calls`: each call that can fail, at each
// of its occurrences, with each last error the table gives its function, or with the
// first of them only.
enum class Errors { kEvery, kFirst };
std::vector<InjectedFailure> EveryFailureOf(const std::vector<Call>& calls,
                                            Errors errors = Errors::kEvery);

// The answers of the system at each gated call of such a run whose result and last error
// disagree, as the gate must judge by the last error alone: a result that says failure
// with last error 0, and a call that does its work and then leaves each error of the
// table (a pipe's read that gives its byte and leaves ERROR_HANDLE_EOF among them); and
// SetFilePointer moving to, and reporting, a position other than the one asked for.
std::vector<InjectedFailure> EveryOddAnswerOf(const std::vector<Call>& calls);
