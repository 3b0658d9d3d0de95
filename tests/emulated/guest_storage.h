// The storage the system hands out to the emulated program (the string allocator's blocks,
// GlobalAlloc's record), in guest memory, with edges: each block on pages of its own, its
// end as near the end of its last page as the system's alignment lets it (blocks on 8-byte
// boundaries, a string's bytes 4 past one, as on 32-bit Windows), with a page that no
// block holds before and after; a block given back is gone for the rest of the run and
// never handed out again in it. The program may touch a block's pages while it holds it;
// the system, reading and writing for the program, the block's own bytes alone, as it
// knows its blocks to the byte.
#pragma once

#include <stdint.h>
#include <unicorn/unicorn.h>

#include <string>
#include <vector>

#include "tests/emulated/guest_memory.h"
#include "tests/emulated/run_site.h"
#include "tests/scripted_os/scripted_os.h"

namespace emulated {

class GuestStorage : public scripted::BlockSource {
 public:
  static constexpr uint32_t kBase = 0x20000000;
  static constexpr uint32_t kSize = 0x10000000;

  // A block handed out in the current run. Its pages are [firstPage, endPage).
  struct Block {
    uint32_t start;
    uint32_t size;
    uint32_t firstPage;
    uint32_t endPage;
    const std::string* obtainedBy;   // the import whose call asked for it
    const std::string* givenBackBy;  // null while the program holds it
  };

  bool Build(uc_engine* uc, GuestMemory& memory, std::string& error);
  // A run begins: the blocks of the last one forgotten, the pages handed out again from
  // the start. And ends: a block given back from then on goes between runs.
  void StartRun();
  void EndRun() { inRun_ = false; }
  // The import whose call the system is serving, which asks for blocks and gives them
  // back; null between calls.
  void SetServing(const std::string* import) { serving_ = import; }

  // scripted::BlockSource.
  size_t PointerBytes() const override { return 4; }
  void* Obtain(size_t bytes) override;
  void Give(void* block) override;

  bool Contains(uint32_t address) const { return address - kBase < kSize; }
  // Whether the program may touch all of [address, address + size): the pages of one block
  // it holds. Asked of every access the program makes to the storage, so in a few steps.
  EMULATOR_HOT_PATH bool MayTouch(uint32_t address, uint32_t size) const {
    return BlockWithPages(address, size) >= 0;
  }
  // The block the program holds whose own bytes hold all of [address, address + size);
  // null for none.
  const Block* HoldingBytes(uint32_t address, uint32_t size) const;
  // Where [address, address + size) lies against the nearest block of the run, as
  // "running 14 bytes past the end of a block of 182 bytes (SysAllocStringByteLen)".
  std::string AgainstBlocks(uint32_t address, uint32_t size) const;

 private:
  // The block whose pages hold all of [address, address + size), if the program holds it;
  // -1 otherwise. A block's pages are contiguous, so its first and last say.
  EMULATOR_HOT_PATH int BlockWithPages(uint32_t address, uint32_t size) const {
    const uint64_t first = (uint64_t{address} - kBase) / kPage;
    const uint64_t last = (uint64_t{address} + (size != 0 ? size : 1) - 1 - kBase) / kPage;
    if (address < kBase || last >= pageBlocks_.size()) return -1;
    const int32_t block = pageBlocks_[first];
    return block >= 0 && pageBlocks_[last] == block ? block : -1;
  }
  void Own(const Block& block, int32_t index);

  Region* region_ = nullptr;
  bool inRun_ = false;
  const std::string* serving_ = nullptr;
  std::vector<Block> blocks_;  // handed out in this run, in address order
  // For each page of the storage, the block of this run that holds it and is not given
  // back; -1 for none.
  std::vector<int32_t> pageBlocks_;
  uint32_t next_ = 0;  // past the pages of the last block
};

}  // namespace emulated
