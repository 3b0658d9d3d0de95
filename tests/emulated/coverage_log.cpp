/*
 * Turns the recorder's packed keys into sorted text, leaving the recorded sets as they are.
 */
#include "tests/emulated/coverage_log.h"

#include <algorithm>
#include <vector>

#include "tests/support/printable.h"

namespace emulated {

std::string CoverageRecorder::Log(uint32_t textAddress) const {
  // Key 0x51234 unpacks to offset 0x1234 and size 5.
  auto block = [textAddress](uint64_t key) {
    return Hex(textAddress + (key & 0xFFFF)) + " " + Hex(key >> 16 & 0xFFFF);
  };
  std::vector<uint64_t> blocks(blocks_.begin(), blocks_.end());
  std::vector<uint64_t> pairs(pairs_.begin(), pairs_.end());
  // The sets have no fixed order; sorting by key orders blocks by size, then offset.
  std::sort(blocks.begin(), blocks.end());
  std::sort(pairs.begin(), pairs.end());
  std::string log = "firstline.exe on the emulator: " + std::to_string(runs_) + " runs, " +
                    std::to_string(blocksRun_) + " blocks run\n";
  for (uint64_t key : blocks) log += "block " + block(key) + "\n";
  for (uint64_t pair : pairs) {
    // The next block's size, in bits 16 to 31, is dropped.
    log += "after " + block(pair >> 32) + " " + Hex(textAddress + (pair & 0xFFFF)) + "\n";
  }
  return log;
}

}  // namespace emulated
