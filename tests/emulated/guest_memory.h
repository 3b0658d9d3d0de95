// The guest's address space: regions of this process's memory, each at a guest address of
// its own with nothing mapped between, so that a stray pointer faults; the way between a
// guest address and this process's pointer to its bytes. A region may be mapped into the
// emulator whole (mapped here), or only in the parts its owner maps (the image, section
// by section; the stack, as far as it is committed).
#pragma once

#include <stdint.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace emulated {

inline constexpr uint32_t kPage = 0x1000;
inline uint32_t RoundUp(uint32_t value) { return (value + kPage - 1) & ~(kPage - 1); }
// The little-endian word at `at`, wherever it is aligned.
inline uint32_t ReadU32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

struct Region {
  std::string name;  // for messages: "the stack"
  uint32_t guest;
  uint32_t size;
  uint32_t perms;  // UC_PROT_*, for a region mapped whole
  uint8_t* host;
  bool owned;  // this process's memory, reserved here and given back when the program goes
};

class GuestMemory {
 public:
  GuestMemory() = default;
  GuestMemory(const GuestMemory&) = delete;
  GuestMemory& operator=(const GuestMemory&) = delete;
  ~GuestMemory();

  // Reserves `size` bytes of this process's memory (zeros) for the region, or takes
  // `host`'s (then owned by the caller) and, unless `mapWhole` is false, maps it into the
  // emulator at `perms`. Null, with the reason in `error`, when either fails.
  Region* Add(uc_engine* uc, const std::string& name, uint32_t guest, uint32_t size, uint32_t perms,
              uint8_t* host, bool mapWhole, std::string& error);

  // The region that holds all of [address, address + size); null for none.
  Region* RegionOf(uint32_t address, uint32_t size);
  const Region* RegionOf(uint32_t address, uint32_t size) const;
  // The guest address of a pointer into one of the regions; false for another pointer.
  bool GuestOf(const void* pointer, uint32_t& address) const;

 private:
  std::vector<std::unique_ptr<Region>> regions_;
};

}  // namespace emulated
