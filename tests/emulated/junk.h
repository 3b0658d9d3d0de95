// What the system leaves where the calling convention promises nothing: the registers a
// call may change, its arithmetic flags, the stack below the stack pointer. Junk that
// changes from call to call and is sometimes 0, so that code counting on any value there,
// 0 among them, goes wrong in some run; and the same in every run of a scene, so that a
// run that goes wrong goes wrong again when it is run again.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace emulated {

class Junk {
 public:
  // Starts the junk of a run over.
  void Seed(uint64_t seed);
  uint64_t Next() {
    // xorshift64*: enough to look like nothing in particular.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  // A register's worth: 0 one time in eight, as often as a register happens to hold 0.
  uint32_t Word() {
    const uint64_t value = Next();
    return (value & 7) == 0 ? 0 : static_cast<uint32_t>(value >> 32);
  }
  // `size` bytes of junk at `at`, taken from a pool of words that are 0 one time in eight,
  // from any byte of it on (so a word of what it writes is 0 less often than that).
  void Fill(uint8_t* at, size_t size);
  // `count` (at most eight) 16-byte values of junk at `at`, each 0 as a whole one time in
  // eight.
  void FillWide(uint64_t (*at)[2], size_t count);

 private:
  uint64_t state_ = 1;
};

// A hash of bytes, to seed a scene's junk from what tells it from the others.
uint64_t JunkSeedOf(const void* bytes, size_t size);

}  // namespace emulated
