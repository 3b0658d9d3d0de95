// The counters that guide a coverage-guided fuzzer by the emulated program's own code: one
// per byte of .text, raised each time a block that begins there runs (libFuzzer reads them
// as its extra counters).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tests/emulated/run_site.h"

namespace emulated {

class BlockCounters {
 public:
  void Set(uint8_t* counters, size_t size) {
    counters_ = counters;
    size_ = size;
  }
  EMULATOR_HOT_PATH void Ran(size_t offset) {
    if (offset < size_) ++counters_[offset];
  }

 private:
  uint8_t* counters_ = nullptr;
  size_t size_ = 0;
};

}  // namespace emulated
