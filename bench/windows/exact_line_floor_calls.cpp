// exact_line_floor_calls.exe: holds the floor that keeps the rules on a long line
// (exact_line_floor.exe) to the calls it must make. It runs the floor under the check's
// debugger on a file of the benchmark's shape, a line that is the whole file, and its
// trace must be the model's calls of firstline for that file (the model of a run,
// tests/support/run_model.cpp), changed only where knowing the line's length changes them:
//   - the length is learnt right after the file's type, by one more call through the gate,
//     a positioning to the end of the file;
//   - the line's Text is allocated once, right after the kept name, before the records
//     are read into it;
//   - the reader's own storage (the segments it gathers the line in, allocated while the
//     records are read, and given back after its Text is filled) is not there.
// Every other call stays: the start-up and its end, the copy of the tail, the channel's
// block, each record's positioning and read through the gate, the read that gives
// nothing, the close, the pause and the box with the line's text, and every free in its
// place. A floor that left out a call the program must make, or made one more, would
// flatter the program in the timings, or wrong it; this test fails either way.
//
// Usage: exact_line_floor_calls.exe <exact_line_floor.exe> <work folder>
// Exit code 0 when the trace is the model's so changed, 1 when it is not or the run went
// wrong.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_comparison.h"
#include "tests/support/run_model.h"
#include "tests/windows/traced_run.h"

namespace {

constexpr DWORD kRunTimeoutMs = 60000;
constexpr char kFileName[] = "line.txt";
// More than a few records, and more than the reader's 256-byte chunk, so that the
// model's calls hold segments that the floor must not make.
constexpr size_t kFileBytes = 3000;

// As the benchmark's 64 MiB file: "Hello", a NUL, then text with LF-only line ends, so
// that the whole file is one line and the box shows "Hello".
std::string FileBytes() {
  std::string bytes("Hello\0", 6);
  const std::string piece = "the quick brown fox jumps over the lazy dog\n";
  while (bytes.size() < kFileBytes) bytes += piece;
  return bytes.substr(0, kFileBytes);
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

bool IsAllocation(const Call& call) {
  return call.function() == Function::kGlobalAlloc ||
         call.function() == Function::kSysAllocStringByteLen;
}

// The error mode the floor started with, as the gate's first SetErrorMode reports it.
uint32_t ModeBefore(const TracedRun& run) {
  for (const TracedCall& call : run.calls) {
    if (call.function == "SetErrorMode") return static_cast<uint32_t>(call.result);
  }
  return 0;
}

// `call` with each block it names (mem3, mem3+80) given its new name from `renamed`.
Call Renamed(const Call& call, const std::map<int, int>& renamed) {
  Call out(call.function());
  for (size_t i = 0; i < call.argumentCount(); ++i) {
    Argument argument = call.argument(i);
    if (argument.kind == Argument::Kind::kString) {
      out.WithString(call.StringOf(argument));
      continue;
    }
    if (argument.kind == Argument::Kind::kStorage) {
      auto found = renamed.find(argument.serial());
      if (found != renamed.end()) argument.value = static_cast<uint64_t>(found->second);
    }
    out.With(argument);
  }
  return out;
}

// The model's calls for the file, changed as knowing the length changes them (see the
// top of this file). Empty, with `why`, when the model's calls are not of the shape the
// change needs.
std::vector<Call> FloorCalls(const std::vector<Call>& program, std::string& why) {
  // Storage is named in the order it is handed out.
  std::vector<int> storage(program.size());
  int handedOut = 0;
  for (size_t i = 0; i < program.size(); ++i) {
    if (IsAllocation(program[i])) storage[i] = ++handedOut;
  }
  size_t firstRead = program.size();
  size_t lastRead = program.size();
  size_t typed = program.size();
  for (size_t i = 0; i < program.size(); ++i) {
    if (program[i].function() == Function::kReadFile) {
      if (firstRead == program.size()) firstRead = i;
      lastRead = i;
    }
    if (program[i].function() == Function::kGetFileType) typed = i;
  }
  // The kept name is the first storage after the first read, the line's the first after
  // the last read; whatever is handed out between them is the reader's own.
  size_t name = program.size();
  size_t line = program.size();
  for (size_t i = firstRead; i < program.size(); ++i) {
    if (storage[i] == 0) continue;
    if (name == program.size()) name = i;
    if (i > lastRead) {
      line = i;
      break;
    }
  }
  // The gate's calls around the type: the SetErrorMode before it to the one after it.
  if (typed < 2 || typed + 2 >= program.size() || line == program.size() || name >= lastRead) {
    why = "the model's calls have no gated GetFileType, kept name or line where expected";
    return {};
  }
  std::vector<Call> learnt(program.begin() + static_cast<ptrdiff_t>(typed) - 2,
                           program.begin() + static_cast<ptrdiff_t>(typed) + 3);
  learnt[2] = Call("SetFilePointer(h1, 0, &0, 2)");
  std::vector<int> segments;
  for (size_t i = name + 1; i < lastRead; ++i) {
    if (storage[i] != 0) segments.push_back(storage[i]);
  }
  if (segments.empty()) {
    why = "the model's calls hold no segments of the reader's: the file is too short to show them";
    return {};
  }

  std::vector<Call> floor;
  std::vector<int> floorStorage;  // the old serial of each allocation kept, in order
  for (size_t i = 0; i < program.size(); ++i) {
    const Call& call = program[i];
    bool segment = false;
    for (int held : segments) {
      segment =
          segment || storage[i] == held ||
          (call.function() == Function::kSysFreeString &&
           call.argument(0).kind == Argument::Kind::kStorage && call.argument(0).serial() == held);
    }
    if (segment || i == line) continue;
    floor.push_back(call);
    if (storage[i] != 0) floorStorage.push_back(storage[i]);
    if (i == typed + 2) floor.insert(floor.end(), learnt.begin(), learnt.end());
    if (i == name) {
      floor.push_back(program[line]);
      floorStorage.push_back(storage[line]);
    }
  }
  // The names the floor's storage gets, in the order it is handed out.
  std::map<int, int> renamed;
  for (size_t i = 0; i < floorStorage.size(); ++i) {
    renamed[floorStorage[i]] = static_cast<int>(i + 1);
  }
  for (Call& call : floor) call = Renamed(call, renamed);
  return floor;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: exact_line_floor_calls <exact_line_floor.exe> <work folder>\n");
    return 2;
  }
  const std::string floorPath = argv[1];
  const std::string folder = argv[2];
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string bytes = FileBytes();
  if (!WriteFileBytes(folder + "\\" + kFileName, bytes)) {
    std::fprintf(stderr, "exact_line_floor_calls: cannot write %s\\%s\n", folder.c_str(),
                 kFileName);
    return 1;
  }

  TracedRun run = RunTraced(floorPath, std::string("exact_line_floor.exe ") + kFileName, folder, {},
                            kRunTimeoutMs, nullptr);
  bool ok = true;
  auto fail = [&ok](const std::string& what) {
    std::printf("exact_line_floor_calls: %s\n", what.c_str());
    ok = false;
  };
  for (const std::string& problem : run.problems) fail(problem);
  if (!run.ended) fail("the floor did not end");
  if (run.exitCode != 0) fail("exit code " + std::to_string(run.exitCode) + ", want 0");
  if (!ok) return 1;

  std::vector<Call> got;
  for (const TracedCall& call : run.calls) got.push_back(call.call);
  const ExpectedRun expected{kFileName, {Input::kDisk, bytes}};
  std::string why;
  std::vector<Call> want =
      FloorCalls(ModelRun(expected, LayoutOfThisWidth(ModeBefore(run))).calls, why);
  if (want.empty()) fail(why);
  if (ok && got != want) fail(CallsDifference(got, want));
  if (!ok) return 1;
  std::printf(
      "exact_line_floor_calls: the %zu calls of a %zu-byte line are the program's, less "
      "its reader's storage, with the length learnt and one Text for the line\n",
      got.size(), bytes.size());
  return 0;
}
