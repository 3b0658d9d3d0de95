// What fresh storage from the string allocator costs, in wall time. Wine fills every
// string it hands out with zeros, so each page of a new block is touched, and faulted in,
// before its owner writes a byte: on a line of many megabytes this is what a reader pays
// for its storage apart from copying into it. The probe asks for 64 MiB, as one block
// and as 64 blocks of 1 MiB, gives it back, and does so round after round; other work on
// the machine only ever adds time, so the best round is the cost.
//
// Usage: fresh_storage [rounds (default 7)]
// Prints key=value lines: the milliseconds per MiB of each shape, best of the rounds.

#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr UINT kMebibyte = 1u << 20;
constexpr int kMebibytes = 64;

double Now() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: fresh_storage [rounds]\n");
    return 2;
  }
  std::vector<double> oneBlock;
  std::vector<double> blocks;
  for (int round = 0; round < rounds; ++round) {
    double start = Now();
    BSTR block = SysAllocStringByteLen(nullptr, kMebibytes * kMebibyte);
    oneBlock.push_back((Now() - start) / kMebibytes);
    if (block == nullptr) return 1;
    SysFreeString(block);

    BSTR pieces[kMebibytes];
    start = Now();
    for (BSTR& piece : pieces) {
      piece = SysAllocStringByteLen(nullptr, kMebibyte);
      if (piece == nullptr) return 1;
    }
    blocks.push_back((Now() - start) / kMebibytes);
    for (BSTR piece : pieces) SysFreeString(piece);
  }
  std::printf("fresh_ms_per_mib_one_block=%.3f\n",
              *std::min_element(oneBlock.begin(), oneBlock.end()));
  std::printf("fresh_ms_per_mib_1mib_blocks=%.3f\n",
              *std::min_element(blocks.begin(), blocks.end()));
  return 0;
}
