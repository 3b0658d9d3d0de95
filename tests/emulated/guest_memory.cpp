/*
 * Pairs ranges of guest addresses with host memory and translates both ways by scanning the
 * regions in the order they were added. The emulator is given the host memory itself, so guest and
 * host see each other's writes. Host memory reserved here lives until destruction.
 */
#include "tests/emulated/guest_memory.h"

#include <sys/mman.h>

#include "tests/support/printable.h"

namespace emulated {

GuestMemory::~GuestMemory() {
  for (const std::unique_ptr<Region>& region : regions_) {
    if (region->owned) munmap(region->host, region->size);
  }
}

Region* GuestMemory::Add(uc_engine* uc, const std::string& name, uint32_t guest, uint32_t size,
                         uint32_t perms, uint8_t* host, bool mapWhole, std::string& error) {
  const bool owned = host == nullptr;
  if (owned) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
      error = "cannot reserve " + std::to_string(size) + " bytes for " + name;
      return nullptr;
    }
    host = static_cast<uint8_t*>(memory);
  }
  // Recorded before mapping, so the destructor still releases a reservation whose mapping fails.
  // Each region has its own allocation, so returned pointers survive the vector's growth.
  regions_.push_back(std::unique_ptr<Region>(new Region{name, guest, size, perms, host, owned}));
  if (mapWhole) {
    const uc_err mapped = uc_mem_map_ptr(uc, guest, size, perms, host);
    if (mapped != UC_ERR_OK) {
      error = "cannot map " + name + " at " + Hex(guest) + ": " + uc_strerror(mapped);
      return nullptr;
    }
  }
  return regions_.back().get();
}

Region* GuestMemory::RegionOf(uint32_t address, uint32_t size) {
  for (const std::unique_ptr<Region>& region : regions_) {
    // Subtracting first avoids 32-bit wraparound. With guest 0x1000 and size 0x1000, address
    // 0x1FFC leaves 4 bytes, so a size of 8 is refused.
    if (address >= region->guest && address - region->guest <= region->size &&
        size <= region->size - (address - region->guest)) {
      return region.get();
    }
  }
  return nullptr;
}

const Region* GuestMemory::RegionOf(uint32_t address, uint32_t size) const {
  return const_cast<GuestMemory*>(this)->RegionOf(address, size);
}

bool GuestMemory::GuestOf(const void* pointer, uint32_t& address) const {
  const uint8_t* at = static_cast<const uint8_t*>(pointer);
  for (const std::unique_ptr<Region>& region : regions_) {
    // A pointer one past the end also matches, giving guest + size.
    if (at >= region->host && at <= region->host + region->size) {
      address = region->guest + static_cast<uint32_t>(at - region->host);
      return true;
    }
  }
  return false;
}

}  // namespace emulated
