// What of .text the emulated runs execute, for the measure of coverage (tests/coverage):
// each block the emulator runs, where it begins and how long it is, and each pair of
// blocks run one right after the other with no call of the system between, so that the
// block after a conditional branch tells which way it went.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_set>

#include "tests/emulated/run_site.h"

namespace emulated {

class CoverageRecorder {
 public:
  void Record() { recording_ = true; }

  void StartRun() {
    previous_ = 0;
    if (recording_) ++runs_;
  }
  // A block of `size` bytes at `offset` into .text ran.
  EMULATOR_HOT_PATH void Ran(uint32_t offset, uint32_t size) {
    if (!recording_) return;
    // A block's key: its offset in .text and its size, both below 2^16, and never 0.
    const uint64_t key = uint64_t{size} << 16 | offset;
    if (previous_ != key) blocks_.insert(key);
    if (previous_ != 0) pairs_.insert(previous_ << 32 | key);
    previous_ = key;
    ++blocksRun_;
  }
  // The program called out: the block after this follows no branch of its own.
  void CalledOut() { previous_ = 0; }

  // What was recorded, addresses as at the image's preferred base, where .text begins at
  // `textAddress`, one item a line:
  //   block <start> <size>
  //   after <start> <size> <start of the next block>
  // after a first line that names the file and gives the runs and the blocks run.
  std::string Log(uint32_t textAddress) const;

 private:
  bool recording_ = false;
  uint64_t previous_ = 0;  // the key of the block that ran last, 0 after a call out
  uint64_t runs_ = 0;
  uint64_t blocksRun_ = 0;
  std::unordered_set<uint64_t> blocks_;
  std::unordered_set<uint64_t> pairs_;
};

}  // namespace emulated
