#include "tests/emulated/junk.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace emulated {

namespace {

// Filling a stack's worth of junk a word at a time costs more than the run it serves, so
// junk comes from a pool made once, at an offset the run's junk picks.
constexpr size_t kPoolBytes = size_t{64} * 1024;

using PoolBytes = std::array<uint8_t, kPoolBytes>;

const PoolBytes& Pool() {
  static const PoolBytes pool = [] {
    PoolBytes made{};
    Junk junk;
    junk.Seed(0x5CA1AB1E);
    for (size_t at = 0; at + 4 <= made.size(); at += 4) {
      const uint32_t word = junk.Word();
      std::memcpy(made.data() + at, &word, 4);
    }
    return made;
  }();
  return pool;
}

}  // namespace

void Junk::Seed(uint64_t seed) {
  state_ = seed * 0x9E3779B97F4A7C15ull;
  if (state_ == 0) state_ = 1;  // xorshift stays at 0 for good
}

void Junk::Fill(uint8_t* at, size_t size) {
  const PoolBytes& pool = Pool();
  while (size > 0) {
    const size_t from = Next() % kPoolBytes;
    const size_t part = std::min(size, kPoolBytes - from);
    std::memcpy(at, pool.data() + from, part);
    at += part;
    size -= part;
  }
}

void Junk::FillWide(uint64_t (*at)[2], size_t count) {
  // One draw for all of them: three bits each say whether it is 0, the rest where in the
  // pool the others come from.
  const uint64_t draw = Next();
  const PoolBytes& pool = Pool();
  size_t from = (draw >> 32) % (kPoolBytes - 16 * count);
  for (size_t i = 0; i < count; ++i, from += 16) {
    if ((draw >> (3 * i) & 7) == 0) {
      at[i][0] = at[i][1] = 0;
    } else {
      std::memcpy(at[i], pool.data() + from, 16);
    }
  }
}

uint64_t JunkSeedOf(const void* bytes, size_t size) {
  // FNV-1a.
  uint64_t hash = 0xCBF29CE484222325ull;
  const uint8_t* byte = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ byte[i]) * 0x100000001B3ull;
  return hash;
}

}  // namespace emulated
