// The shipped PE32's own bytes under a coverage-guided fuzzer: each input is a whole run
// of the emulated program on a command line, a file of any bytes, kind and loads, and
// calls of any function made to fail or to leave a last error. The coverage that guides
// the fuzzer is the emulated program's own: a counter for each block of its .text, which
// libFuzzer reads from the section __libfuzzer_extra_counters; this target's own code is
// not instrumented.
//
// Every run is judged by the one judge of runs over the scripted system
// (tests/support/judged_runs.h) against the one model of a run: its calls, the box, the
// exit code, the blocks and handles left and the rules every trace keeps.
//
// Input layout (missing bytes read as 0): the file as tests/fuzz/fuzz_input.h reads it
// (bytes 0 to 3; its own flags pick the CPU: 0 the CPU with SSE2, 1 the i686, 2 and 3
// the Pentium III), then
//   byte 4  the command line's shape around the name (kCommandLines), and in bits 3-4
//           how far below a 16-byte boundary the stack pointer starts, in 4-byte steps
//   then    the faults (ReadInjections over scripted::FaultableFunctions()), then the
//           file's bytes, cut at 8 KiB and at 512 reads' worth (kLongestFile)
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

#include "app/main_routine.h"
#include "tests/emulated/shipped_pe32.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/judged_runs.h"

namespace {

using namespace fuzz;  // NOLINT(google-build-using-namespace): the input's reading is this target's

// The file is cut where the reader has taken every way it has: its chunk, a record at a
// time, and segments each as large as the line before them, up to 4 KiB here. A longer
// file takes the same ways again, at many times the cost of a run, and a fuzzer that
// spends its time so finds no more.
constexpr size_t kLongestFile = size_t{8} * 1024;
constexpr size_t kMostReads = 512;

// Counters for the emulated program's blocks, one per byte of its .text.
constexpr size_t kMostCode = size_t{16} * 1024;
__attribute__((section("__libfuzzer_extra_counters"))) uint8_t blockCounters[kMostCode];

// The command line around the name: what comes before it, and whether it is there at all.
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
  FuzzFile file;
  emulated::RunSettings settings;
  std::string commandLine;
  std::vector<InjectedFailure> failures;
};

Run Parse(const uint8_t* data, size_t size) {
  InputBytes input(data, size);
  Run run;
  run.file = ReadFuzzFile(input);
  const emulated::Cpu cpus[4] = {emulated::Cpu::kSse2, emulated::Cpu::kI686,
                                 emulated::Cpu::kPentium3, emulated::Cpu::kPentium3};
  run.settings.cpu = cpus[run.file.ownFlags & 3];
  const uint8_t around = input.Byte();
  run.settings.stackSlant = static_cast<uint32_t>(around >> 3 & 3) * 4;
  const CommandLineShape& shape = kCommandLines[around % 8];
  run.commandLine = std::string(shape.before) + (shape.withName ? run.file.naming.given : "");
  // Every function of a run that can fail, as the scripted system lists them.
  run.failures = ReadInjections(input, scripted::FaultableFunctions());
  const std::string bytes = input.Rest();
  bool typeFails = false;
  for (const InjectedFailure& failure : run.failures)
    typeFails |= failure.function == Function::kGetFileType;
  const bool diskReads = run.file.kind == scripted::FileKind::kDisk && !typeFails;
  run.file.bytes = Repeated(
      bytes, run.file.repeats,
      std::min(kLongestFile,
               ReadsWorth(kMostReads, diskReads ? kInputRecordLength : 1, run.file.loads)));
  return run;
}

std::string Describe(const Run& run) {
  return DescribeFile(run.file) + ", command line [" + fuzz::Printable(run.commandLine) + "]" +
         emulated::Named(run.settings) + ", " + Described(run.failures);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Run run = Parse(data, size);
  fuzz::Context() = [&] { return Describe(run); };
  emulated::ShippedPe32& program = Program();

  scripted::ResetOs();
  StageFile(run.file);
  const WayOfRunning emulated{LayoutOfPe32(0), [&](const std::string& commandLine) {
                                const emulated::EmulatedRun ended =
                                    program.Run(commandLine, run.settings);
                                RunOutcome outcome;
                                outcome.exited = ended.exited;
                                outcome.exitCode = ended.exitCode;
                                outcome.problems = ended.problems;
                                return outcome;
                              }};
  const std::vector<std::string> wrong =
      JudgeRun(emulated, "the fuzz input", run.commandLine, run.failures);
  if (!wrong.empty()) {
    std::string message;
    for (const std::string& one : wrong) message += "\n  " + one;
    fuzz::Fail(__FILE__, __LINE__, "the emulated run went wrong:" + message);
  }
  scripted::ResetOs();
  return 0;
}
