// What fresh storage from the string allocator costs, in wall time. Wine fills every
// string it hands out with zeros, so each page of a new block is touched, and faulted in,
// before its owner writes a byte: on a line of many megabytes this is what a reader pays
// for its storage apart from copying into it. The probe asks for 64 MiB, as one block
// and as 64 blocks of 1 MiB, gives it back, and does so round after round; other work on
// the machine only ever adds time, so the best round is the cost.
//
// Usage: fresh_storage <report file> [rounds (default 7)]
// The report is one JSON object: "mebibytes" (64), "rounds": [{"one_block_ms_per_mib",
// "mib_blocks_ms_per_mib"}] in the order they ran, and "summary": the best of the rounds
// for each shape, under the same names.

#include <windows.h>
// After windows.h, whose types it uses.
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
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  if (argc < 2 || rounds < 1) {
    std::fprintf(stderr, "usage: fresh_storage <report> [rounds]\n");
    return 2;
  }
  FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) return 2;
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
  std::fprintf(report, "{\n  \"mebibytes\": %d,\n  \"rounds\": [\n", kMebibytes);
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(report,
                 "    {\"one_block_ms_per_mib\": %.3f, \"mib_blocks_ms_per_mib\": %.3f}%s\n",
                 oneBlock[round], blocks[round], round + 1 < rounds ? "," : "");
  }
  std::fprintf(report,
               "  ],\n  \"summary\": {\"one_block_ms_per_mib\": %.3f, "
               "\"mib_blocks_ms_per_mib\": %.3f}\n}\n",
               *std::min_element(oneBlock.begin(), oneBlock.end()),
               *std::min_element(blocks.begin(), blocks.end()));
  return std::fclose(report) == 0 ? 0 : 1;
}
