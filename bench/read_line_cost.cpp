// One read of a 16 MB line from a scripted disk file, opened and read as the main routine
// opens and reads its input (app/main_routine.h), for counting the instructions ReadLine
// spends per line byte under callgrind. The work that matters
// happens inside ReadLine; scripts/bench.sh collects only there and takes off what the
// scripted system functions cost.
//
// Usage: read_line_cost [length in bytes (default 16 MiB)] [words|lf-lines] [sse2|pairs]
//   words:    letters and spaces only, no byte that could end the line (the default)
//   lf-lines: the same text in lines of 44 bytes ended by LF alone, which does not end
//             the line either: a text file with LF-only line ends is read whole
//   sse2, pairs: the step the scan takes, 16 bytes with SSE2 or pairs of words; by
//             default the one the reset chooses for this CPU

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/main_routine.h"
#include "runtime/channels/channel_operations.h"
#include "runtime/process_state.h"
#include "tests/scripted_os/scripted_os.h"

int main(int argc, char** argv) {
  const size_t length = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : size_t{16} << 20;
  const std::string shape = argc > 2 ? argv[2] : "words";
  if (shape != "words" && shape != "lf-lines") {
    std::fprintf(stderr, "read_line_cost: unknown shape %s\n", shape.c_str());
    return 2;
  }
  ResetProcessState();
  const std::string step = argc > 3 ? argv[3] : "";
  if (step == "sse2" || step == "pairs") {
    processState.scanWithSse2 = step == "sse2";
  } else if (!step.empty()) {
    std::fprintf(stderr, "read_line_cost: unknown step %s\n", step.c_str());
    return 2;
  }
  std::string bytes(length, ' ');
  for (size_t i = 0; i < length; ++i) {
    if (i % 8 != 7) bytes[i] = static_cast<char>('a' + i % 26);
    if (shape == "lf-lines" && i % 44 == 43) bytes[i] = '\n';
  }
  scripted::Os().AddFile("line.txt", bytes);

  TextView name = TextView::ForTests("line.txt", 8);
  Text line{};
  ErrorNumber opened =
      OpenChannel(kInputChannel, name, kSequentialInputNoSharing, kInputRecordLength);
  ErrorNumber read = opened == kNoError ? ReadLine(kInputChannel, line) : opened;
  CloseChannel(kInputChannel);

  bool whole = read == kNoError && line.length() == length &&
               bytes.compare(0, length, line.bytes(), line.length()) == 0;
  std::printf("read_line_cost: %zu-byte line of %s, scanned %s: %s\n", length, shape.c_str(),
              processState.scanWithSse2 ? "16 bytes at a time with SSE2" : "in pairs of words",
              whole ? "read whole" : "NOT read whole");
  line.Release();
  return whole ? 0 : 1;
}
