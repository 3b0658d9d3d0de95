// The system calls that a whole run of firstline must make, in order, with their
// arguments, for the common shapes of input. The host tests hold the scripted system's
// trace against it, and firstline-check.exe the trace of the shipped file that it
// debugs: both render a call the same way, as "ReadFile(h1, 128)". Handles are named
// h1, h2... and storage mem1, mem2... in the order the system handed them out, and
// thread-local slots 0, 1... in the order TlsAlloc gave them.
//
// It is a model, written from the rules and not from the run-time's code: where the two
// disagree, the trace shows it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// What stands behind the name that the command line gives.
enum class Input {
  kNothing,  // no usable name (none, or one with a wildcard): nothing is opened
  kMissing,  // the open fails
  kDisk,     // a disk file
  kDevice,   // a character device or a pipe: read a byte at a time
};

struct ExpectedRun {
  std::string tail;  // the command line's tail, as the program copies it
  Input input = Input::kDisk;
  std::string bytes = {};  // what the file holds, or what the device gives before its end
};

// What the calls of a run depend on besides the input.
struct RunLayout {
  uint32_t channelRecordBytes;  // a channel's record, before its buffer, in one block
  uint32_t segmentHeaderBytes;  // a line segment's header, before its bytes
  uint32_t errorModeBefore;     // the error mode the process starts with
};

// The layout of the run-time's blocks at the width this code is built for: the host and
// the x86-64 twin share one, the PE32 has its own. A change of layout shows in the host
// trace tests and in the check's traced runs of both Windows builds.
RunLayout LayoutOfThisWidth(uint32_t errorModeBefore);

// The calls of a run that ends normally, from CoInitialize to ExitProcess(0).
std::vector<std::string> ExpectedCalls(const ExpectedRun& run, const RunLayout& layout);

// The first line as the box shows it: the bytes of the line up to a NUL.
std::string ExpectedBoxText(const ExpectedRun& run);
