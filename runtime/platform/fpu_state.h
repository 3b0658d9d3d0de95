// The x87 unit around system code: a complete state image saved and the unit
// reinitialised (FNSAVE: FSAVE without its leading wait, so that an unmasked exception
// the caller left pending is saved with the state rather than raised here), the image
// restored afterwards (FRSTOR), and the load of a control word. These are the real
// instructions on every build, tests included.
#pragma once

#include <stdint.h>

// Environment (28 bytes) and the eight data registers (80 bytes).
struct FpuState {
  uint8_t image[108];
};

// Saves the whole state and reinitialises the unit: control word 0x037F, registers empty.
inline void SaveFpuState(FpuState& state) {
  asm volatile("fnsave %0" : "=m"(state.image) : : "memory");
}

inline void RestoreFpuState(const FpuState& state) {
  asm volatile("frstor %0" : : "m"(state.image) : "memory");
}

inline void LoadFpuControlWord(uint16_t controlWord) {
  asm volatile("fldcw %0" : : "m"(controlWord) : "memory");
}

inline uint16_t ReadFpuControlWord() {
  uint16_t controlWord;
  asm volatile("fnstcw %0" : "=m"(controlWord) : : "memory");
  return controlWord;
}
