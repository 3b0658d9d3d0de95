// How fast ReadLine gathers one long line from a disk file, and how much storage it holds
// at its peak while doing so. The file is a scripted disk file opened and read as the main
// routine opens and reads its input (app/main_routine.h: its channel, mode word and record
// length); a line costs one refill per record, each a SetFilePointer and a ReadFile
// through the gate.
//
// Run it with --benchmark_out=<file> --benchmark_out_format=json for the figures as data:
// each run's entry has its time per read ("real_time"), "bytes_per_second", and two
// counters, "line_bytes" (the line's length) and "peak/length" (the peak storage over the
// length). bench/render_benchmarks.py takes from them the time of the 16 MB line over
// the time of the 1 MB line (16 when the work is linear in the length; a reader that
// copied the whole line again for every chunk would show about 256).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "app/main_routine.h"
#include "runtime/channels/channel_operations.h"
#include "runtime/process_state.h"
#include "tests/scripted_os/scripted_os.h"

namespace {

const char kFileName[] = "line.txt";

constexpr int64_t kKilobyte = 1024;
constexpr int64_t kMegabyte = 1024 * kKilobyte;

// n bytes of letters and spaces: no CR, no 0x1A, so the whole file is the line.
std::string LineOf(int64_t length) {
  std::string bytes(static_cast<size_t>(length), ' ');
  for (int64_t i = 0; i < length; ++i) {
    if (i % 8 != 7) bytes[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
  }
  return bytes;
}

// A fresh scripted system holding the file, and the run-time's process state as start-up
// leaves it. The scripted system keeps a trace of every call, so it is renewed for every
// read rather than left to grow.
void FreshWorld(const std::string& bytes) {
  scripted::ResetOs();
  scripted::Os().AddFile(kFileName, bytes);
  ResetProcessState();
}

// Open, read the line, close: what the program does with its input.
ErrorNumber ReadFirstLine(Text& line) {
  TextView name = TextView::ForTests(kFileName, sizeof kFileName - 1);
  ErrorNumber error =
      OpenChannel(kInputChannel, name, kSequentialInputNoSharing, kInputRecordLength);
  if (error != kNoError) return error;
  error = ReadLine(kInputChannel, line);
  ErrorNumber closed = CloseChannel(kInputChannel);
  return error != kNoError ? error : closed;
}

void BM_ReadLongLine(benchmark::State& state) {
  const int64_t length = state.range(0);
  const std::string bytes = LineOf(length);
  double peakOverLength = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FreshWorld(bytes);
    Text line{};
    state.ResumeTiming();

    ErrorNumber error = ReadFirstLine(line);

    state.PauseTiming();
    size_t peak = scripted::Os().PeakAllocatedBytes();
    bool whole = error == kNoError && line.length() == bytes.size() &&
                 bytes.compare(0, bytes.size(), line.bytes(), line.length()) == 0;
    line.Release();
    if (!whole) {
      state.SkipWithError("ReadLine did not give back the whole line");
      break;
    }
    peakOverLength = static_cast<double>(peak) / static_cast<double>(length);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * length);
  state.counters["peak/length"] = peakOverLength;
  state.counters["line_bytes"] = static_cast<double>(length);
}

BENCHMARK(BM_ReadLongLine)
    ->Arg(1 * kKilobyte)
    ->Arg(1 * kMegabyte)
    ->Arg(16 * kMegabyte)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.5)
    ->MinTime(2.0)
    ->UseRealTime();

// Google Benchmark's console table; a run that failed fails the program, so that no
// figure is left to be missed later.
class FailingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) failed_ = failed_ || run.error_occurred;
  }
  bool Failed() const { return failed_; }

 private:
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // The scripted system traces every call: some 10 entries per refill, over 100 MB for
  // the 16 MB line. Kept in the heap once used, that storage costs each read what it
  // costs the reader's own allocator; handed back to the kernel after every read, it
  // would cost fresh page faults each time, and the figures would time those instead.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FailingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.Failed() ? 1 : 0;
}
