// What the shipped PE32's own code costs, counted by the emulator: the instructions it
// executes in .text (each iteration of a rep instruction once) for a whole run on a
// 1 MiB line without a terminator and on one with an LF every 44 bytes, each with the CPU
// answering CPUID with and without SSE2, and for a whole run of a one-line file. Counts,
// not times: the same on every machine. Also how many whole emulated runs of a one-line
// file this machine makes a second, which is a time.
//
// Usage: shipped_bytes_cost <firstline.exe> <firstline-debug.exe> [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/emulated/shipped_pe32.h"

namespace {

std::string programPath;
std::string debugCopyPath;
constexpr size_t kLineBytes = 1 << 20;

std::unique_ptr<emulated::ShippedPe32> Loaded(bool countInstructions) {
  std::string error;
  emulated::LoadOptions options;
  options.countInstructions = countInstructions;
  std::unique_ptr<emulated::ShippedPe32> program =
      emulated::ShippedPe32::Load(programPath, debugCopyPath, options, error);
  if (!program) {
    std::fprintf(stderr, "shipped_bytes_cost: %s\n", error.c_str());
    std::exit(2);
  }
  return program;
}

std::string Letters(size_t length) {
  std::string bytes;
  for (size_t i = 0; i < length; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}

std::string LfEvery44Bytes(size_t length) {
  std::string bytes;
  for (size_t i = 0; i < length; ++i)
    bytes += i % 44 == 43 ? '\n' : static_cast<char>('a' + i % 26);
  return bytes;
}

// One counted run of the program on a disk file holding `bytes`, "firstline.exe one.txt";
// fails the benchmark unless the run went as a run should and showed `shown`. (Each byte
// of the file's name costs some 19 instructions of the run: the tail's copy, the name's
// check and its copy.)
emulated::EmulatedRun CountedRun(benchmark::State& state, emulated::ShippedPe32& program,
                                 const std::string& bytes, const std::string& shown, bool sse2) {
  scripted::ResetOs();
  scripted::Os().AddFile("one.txt", bytes);
  emulated::RunSettings settings;
  settings.cpu = sse2 ? emulated::Cpu::kSse2 : emulated::Cpu::kI686;
  emulated::EmulatedRun run = program.Run("firstline.exe one.txt", settings);
  if (!run.problems.empty()) state.SkipWithError(run.problems.front().c_str());
  if (scripted::Os().Messages() != std::vector<std::string>{shown}) {
    state.SkipWithError("the box did not show the line");
  }
  return run;
}

void LineCost(benchmark::State& state, const std::string& bytes, bool sse2) {
  std::unique_ptr<emulated::ShippedPe32> program = Loaded(true);
  emulated::EmulatedRun run;
  for (auto _ : state) run = CountedRun(state, *program, bytes, bytes, sse2);
  state.counters["instructions"] = static_cast<double>(run.instructions);
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["instructions_per_byte"] =
      static_cast<double>(run.instructions) / static_cast<double>(bytes.size());
}

void OneLineFileRun(benchmark::State& state) {
  std::unique_ptr<emulated::ShippedPe32> program = Loaded(true);
  emulated::EmulatedRun run;
  for (auto _ : state) run = CountedRun(state, *program, "x\r\n", "x", true);
  state.counters["instructions"] = static_cast<double>(run.instructions);
}

// As the fuzz target and the tables run it: no instruction counted, blocks only.
void EmulatedRunsPerSecond(benchmark::State& state) {
  std::unique_ptr<emulated::ShippedPe32> program = Loaded(false);
  for (auto _ : state) CountedRun(state, *program, "x\r\n", "x", true);
  state.counters["runs_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: %s <firstline.exe> <firstline-debug.exe> [Google Benchmark options]\n",
                 argv[0]);
    return 2;
  }
  programPath = argv[1];
  debugCopyPath = argv[2];
  const std::string letters = Letters(kLineBytes);
  const std::string lfLines = LfEvery44Bytes(kLineBytes);
  for (bool sse2 : {true, false}) {
    const std::string cpu = sse2 ? "sse2" : "no_sse2";
    benchmark::RegisterBenchmark(("ShippedBytes/LineWithoutTerminator1MiB/" + cpu).c_str(),
                                 [=](benchmark::State& state) { LineCost(state, letters, sse2); })
        ->Iterations(1);
    benchmark::RegisterBenchmark(("ShippedBytes/LfEvery44Bytes1MiB/" + cpu).c_str(),
                                 [=](benchmark::State& state) { LineCost(state, lfLines, sse2); })
        ->Iterations(1);
  }
  benchmark::RegisterBenchmark("ShippedBytes/OneLineFileRun", OneLineFileRun)->Iterations(1);
  benchmark::RegisterBenchmark("ShippedBytes/EmulatedRunsPerSecond", EmulatedRunsPerSecond)
      ->MinTime(2.0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
