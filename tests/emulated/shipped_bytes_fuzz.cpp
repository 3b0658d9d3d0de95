// The shipped PE32's own bytes under a coverage-guided fuzzer: each input is a whole run
// of the emulated program on a command line, a file of any bytes and kind, and calls of
// any function made to fail or to leave a last error. The coverage that guides the
// fuzzer is the emulated program's own: a counter for each block of its .text, which
// libFuzzer reads from the section __libfuzzer_extra_counters; this target's own code is
// not instrumented.
//
// Every run is judged by the fuzz targets' own model (tests/fuzz/fuzz_model.h: the tail,
// the open, the line, the close), with the frame's rules around it (exit code 255 when
// the thread's slot or record cannot be had, and the record left held when it cannot be
// found or freed), and its calls by the description of a run's calls; and it must keep
// the rules every trace keeps and give back every string and handle.
//
// Input layout (missing header bytes read as 0):
//   byte 0  bits 0-1 file kind (0, 3 disk; 1 character device; 2 pipe)
//           bits 2-4 the last error a pipe's read gives at its end (kPipeEndErrors)
//           bit 5    another holder keeps the file open
//           bit 6    the CPU answers CPUID without SSE2
//   byte 1  the name's shape (NameFor)
//   byte 2  the command line's shape around the name (kCommandLines)
//   byte 3  how many times the file's bytes repeat, less one; the file is cut at 32 KiB
//           and at 512 reads' worth
//   byte 4  how many faults follow (0 to 4), each 4 bytes: function (kFunctions), nth
//           call - 1 (0 to 7), last error (kLastErrors), bit 0: the call fails (1) or
//           only leaves the last error (0)
//   then    the file's bytes
//
// The PE32 and its copy with debug information are the win32 build's, found beside this
// program's build folder, or where FIRSTLINE_PE32 and FIRSTLINE_PE32_DEBUG say.
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/emulated/shipped_pe32.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_model.h"
#include "tests/support/error_printing.h"
#include "tests/support/expected_calls.h"
#include "tests/support/trace_rules.h"

namespace {

using namespace fuzz;  // NOLINT(google-build-using-namespace): the model is this target's

constexpr size_t kLongestFile = size_t{32} * 1024;
constexpr size_t kMostReads = 512;
constexpr int32_t kRecordLength = 128;

// Counters for the emulated program's blocks, one per byte of its .text.
constexpr size_t kMostCode = size_t{16} * 1024;
__attribute__((section("__libfuzzer_extra_counters"))) uint8_t blockCounters[kMostCode];

// Every function of a run that can fail.
const char* const kFunctions[14] = {"CreateFileA",  "GetFileType",          "SetFilePointer",
                                    "ReadFile",     "CloseHandle",          "TlsAlloc",
                                    "TlsGetValue",  "TlsSetValue",          "TlsFree",
                                    "GlobalAlloc",  "GlobalFree",           "MessageBoxA",
                                    "CoInitialize", "SysAllocStringByteLen"};

// The command line around the name: {before, after}; a name that is no part of the
// command line is marked by an empty pair and "*".
struct CommandLineShape {
  const char* before;
  bool withName;
};
const CommandLineShape kCommandLines[8] = {{"firstline.exe ", true},
                                           {"\"C:\\x y\\firstline.exe\" ", true},
                                           {"\"firstline.exe\"", true},
                                           {"firstline.exe\t", true},
                                           {"   firstline.exe ", true},
                                           {"firstline.exe", false},
                                           {"", false},
                                           {"\"firstline.exe ", true}};

std::string ProgramPath(const char* variable, const std::string& relative) {
  if (const char* given = std::getenv(variable)) return given;
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string folder = length > 0 ? std::string(self, static_cast<size_t>(length)) : ".";
  return folder.substr(0, folder.rfind('/')) + "/" + relative;
}

emulated::ShippedPe32& Program() {
  static std::unique_ptr<emulated::ShippedPe32> program = [] {
    std::string error;
    std::unique_ptr<emulated::ShippedPe32> loaded = emulated::ShippedPe32::Load(
        ProgramPath("FIRSTLINE_PE32", "../../../firstline.exe"),
        ProgramPath("FIRSTLINE_PE32_DEBUG", "../../coverage/firstline-debug.exe"), {}, error);
    if (!loaded) {
      std::fprintf(stderr, "shipped_bytes_fuzz: %s\n", error.c_str());
      std::abort();
    }
    if (loaded->TextSize() > kMostCode) {
      std::fprintf(stderr, "shipped_bytes_fuzz: more code than counters\n");
      std::abort();
    }
    loaded->SetBlockCounters(blockCounters, loaded->TextSize());
    return loaded;
  }();
  return *program;
}

struct Run {
  Kind kind;
  win32::ErrorCode pipeEndError;
  bool held;
  bool sse2;
  Naming naming;
  std::string commandLine;
  Injections injections;
  std::string bytes;
};

Run Parse(const uint8_t* data, size_t size) {
  InputBytes input(data, size);
  Run run;
  uint8_t flags = input.Byte();
  const Kind kinds[4] = {Kind::kDisk, Kind::kCharacterDevice, Kind::kPipe, Kind::kDisk};
  run.kind = kinds[flags & 3];
  run.pipeEndError = kPipeEndErrors[(flags >> 2) & 7];
  run.held = (flags & 0x20) != 0;
  run.sse2 = (flags & 0x40) == 0;
  run.naming = NameFor(input.Byte());
  const CommandLineShape& shape = kCommandLines[input.Byte() % 8];
  run.commandLine = std::string(shape.before) + (shape.withName ? run.naming.given : "");
  const int repeats = input.Byte() + 1;
  run.injections = ReadInjections(input, kFunctions);
  const std::string bytes = input.Rest();
  const bool diskReads = run.kind == Kind::kDisk && run.injections.count("GetFileType") == 0;
  run.bytes = Repeated(bytes, repeats,
                       std::min(kLongestFile, kMostReads * (diskReads ? kRecordLength : 1)));
  return run;
}

std::string Describe(const Run& run) {
  std::string text = DescribeFile(run.kind, run.bytes, run.pipeEndError);
  text += ", command line [" + fuzz::Printable(run.commandLine) + "], file kept as [" +
          fuzz::Printable(run.naming.fileName) + "]";
  if (run.held) text += ", held by another";
  if (!run.sse2) text += ", no SSE2";
  text += DescribeInjections(run.injections);
  return text;
}

bool Fails(const Run& run, const std::string& function, int nth) {
  auto calls = run.injections.find(function);
  if (calls == run.injections.end()) return false;
  auto call = calls->second.find(nth);
  return call != calls->second.end() && call->second.fails;
}

// How the run must end, by the fuzz model: the box's text (none for no box), the exit
// code and the blocks the rules leave held.
struct ModelledEnd {
  bool box;
  std::string text;
  uint32_t exitCode;
  int leftAllocated;
  std::string tail;  // the tail the program copies, when it can
};

ModelledEnd ModelEnd(const Run& run, int allocationsInRun) {
  ModelledEnd end{false, "", 255, 0, ""};
  if (Fails(run, "TlsAlloc", 1) || Fails(run, "GlobalAlloc", 1)) return end;
  end.box = true;
  end.exitCode = 0;
  // The thread's record is left held when the slot never took it, or when it cannot be
  // found or freed at the end.
  if (Fails(run, "TlsSetValue", 1) || Fails(run, "TlsGetValue", 1) || Fails(run, "GlobalFree", 1)) {
    end.leftAllocated = 1;
  }
  const std::string tail = run.commandLine.substr(ModelTailStart(run.commandLine));
  end.tail = tail;
  Model model(
      {{run.naming.fileName,
        {run.bytes, run.kind, run.kind == Kind::kPipe ? run.pipeEndError : win32::kErrorSuccess}}},
      run.held ? run.naming.fileName : std::string(), run.injections,
      LayoutOfPe32(0).channelRecordBytes);
  // The tail's copy is the run's first string; a refused copy leaves an empty name.
  int allocations = 0;
  std::string name;
  if (!tail.empty()) {
    allocations = 1;
    if (!Fails(run, "SysAllocStringByteLen", 1)) name = tail;
  }
  model.SetAllocationCalls(allocations);
  model.Open(1, name, kRecordLength);
  // The read's own allocations follow the line's growth, which the model does not: a
  // refused one, at any of the calls made after the open's, fails the read.
  const int afterOpen = model.AllocationCalls();
  if (RefusedBetween(run.injections, afterOpen, allocationsInRun)) {
    model.SetAllocationCalls(allocationsInRun);
  } else {
    LineResult line = model.ReadLine(1);
    if (line.error == kNoError) end.text = line.line.substr(0, line.line.find('\0'));
  }
  model.Close(1);
  return end;
}

// What the description of a run's calls is given for this run.
ExpectedRun Described(const Run& run, const std::string& tail) {
  ExpectedRun expected{tail, Input::kMissing, run.bytes};
  const std::string effective = tail.substr(0, 255);
  const bool opens = effective == run.naming.fileName && !run.held &&
                     effective.find_first_of("*?\"<>|") == std::string::npos;
  if (opens) expected.input = run.kind == Kind::kDisk ? Input::kDisk : Input::kDevice;
  if (run.kind == Kind::kPipe) expected.endError = static_cast<uint32_t>(run.pipeEndError);
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Run run = Parse(data, size);
  fuzz::Context() = [&] { return Describe(run); };
  emulated::ShippedPe32& program = Program();

  scripted::ResetOs();
  scripted::ScriptedOs& system = scripted::Os();
  const scripted::FileKind systemKinds[] = {
      scripted::FileKind::kDisk, scripted::FileKind::kCharacterDevice, scripted::FileKind::kPipe};
  system.AddFile(run.naming.fileName, run.bytes, systemKinds[static_cast<int>(run.kind)]);
  if (run.kind == Kind::kPipe) system.FileNamed(run.naming.fileName).endError = run.pipeEndError;
  if (run.held) system.HoldOpen(run.naming.fileName);
  std::vector<InjectedFailure> failures;
  for (const auto& [function, calls] : run.injections) {
    for (const auto& [nth, injection] : calls) {
      // The input picks its faults blind: a call it names may never come.
      system.Inject(function, nth, {injection.lastError, injection.fails, /*mayGoUnreached=*/true});
      failures.push_back(
          {function, nth, static_cast<uint32_t>(injection.lastError), injection.fails});
    }
  }

  const emulated::EmulatedRun emulatedRun = program.Run(run.commandLine, {run.sse2});
  for (const std::string& problem : emulatedRun.problems) {
    fuzz::Fail(__FILE__, __LINE__, "the emulated run went wrong: " + problem);
  }
  const ModelledEnd end = ModelEnd(run, system.CallCount("SysAllocStringByteLen"));
  FUZZ_CHECK_INT("exit code", emulatedRun.exitCode, end.exitCode);
  if (end.box) {
    FUZZ_CHECK_INT("boxes", system.Messages().size(), 1);
    FUZZ_CHECK_BYTES("box", system.Messages()[0], end.text);
  } else {
    FUZZ_CHECK_INT("boxes", system.Messages().size(), 0);
  }
  FUZZ_CHECK_INT("blocks held at the end", system.liveAllocationsAtExit, end.leftAllocated);
  FUZZ_CHECK_INT("handles open at the end", system.openHandlesAtExit, 0);
  FUZZ_CHECK_INT("bad frees", system.badFrees, 0);
  for (const std::string& broken : BrokenTraceRules(system.Trace())) {
    fuzz::Fail(__FILE__, __LINE__, broken);
  }
  const ModelledRun described = ModelRun(Described(run, end.tail), LayoutOfPe32(0), failures);
  const std::vector<std::string> calls = system.Calls();
  if (calls != described.calls) {
    fuzz::Fail(__FILE__, __LINE__, TraceDifference(calls, described.calls));
  }
  scripted::ResetOs();
  return 0;
}
