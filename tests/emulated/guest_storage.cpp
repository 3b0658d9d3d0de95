#include "tests/emulated/guest_storage.h"

#include <algorithm>
#include <cstring>

#include "tests/emulated/run_site.h"

namespace emulated {

namespace {

// What the pages of a block hold around its own bytes, the same in every run.
constexpr uint8_t kSlackByte = 0xF5;

// Who gives a block back when no import of the program's does: the scripted system, and
// its reset between runs.
const std::string kBetweenRuns = "the scripted system between runs";
const std::string kNoImport = "the scripted system";

}  // namespace

bool GuestStorage::Build(uc_engine* uc, GuestMemory& memory, std::string& error) {
  region_ = memory.Add(uc, "the string allocator's and GlobalAlloc's storage", kBase, kSize,
                       UC_PROT_READ | UC_PROT_WRITE, nullptr, true, error);
  pageBlocks_.assign(kSize / kPage, -1);
  return region_ != nullptr;
}

void GuestStorage::Own(const Block& block, int32_t index) {
  for (uint32_t page = block.firstPage; page < block.endPage; page += kPage) {
    pageBlocks_[(page - kBase) / kPage] = index;
  }
}

void GuestStorage::StartRun() {
  inRun_ = true;
  for (const Block& block : blocks_) Own(block, -1);
  blocks_.clear();
  next_ = 0;
}

void* GuestStorage::Obtain(size_t bytes) {
  // On 8-byte boundaries, as the system's blocks are on 32-bit, and as near the end of
  // its last page as that lets it end; the page before its first belongs to no block.
  const uint64_t rounded = (uint64_t{bytes} + 7) & ~uint64_t{7};
  const uint64_t pages = std::max<uint64_t>(1, (rounded + kPage - 1) / kPage);
  const uint64_t firstPage = uint64_t{next_} + kPage;
  const uint64_t endPage = firstPage + pages * kPage;
  if (endPage + kPage > kSize) return nullptr;
  const uint64_t start = endPage - rounded;
  uint8_t* host = region_->host;
  std::memset(host + firstPage, kSlackByte, start - firstPage);
  std::memset(host + start + bytes, kSlackByte, endPage - start - bytes);
  next_ = static_cast<uint32_t>(endPage);
  blocks_.push_back({kBase + static_cast<uint32_t>(start), static_cast<uint32_t>(bytes),
                     kBase + static_cast<uint32_t>(firstPage),
                     kBase + static_cast<uint32_t>(endPage),
                     serving_ != nullptr ? serving_ : &kNoImport, nullptr});
  Own(blocks_.back(), static_cast<int32_t>(blocks_.size() - 1));
  return host + start;
}

void GuestStorage::Give(void* block) {
  // Its pages are gone to the program from now on, and never handed out again in the
  // same run.
  const uint32_t address =
      kBase + static_cast<uint32_t>(static_cast<uint8_t*>(block) - region_->host);
  for (size_t i = blocks_.size(); i-- > 0;) {
    if (blocks_[i].start == address && blocks_[i].givenBackBy == nullptr) {
      blocks_[i].givenBackBy = !inRun_               ? &kBetweenRuns
                               : serving_ != nullptr ? serving_
                                                     : &kNoImport;
      Own(blocks_[i], -1);
      return;
    }
  }
}

const GuestStorage::Block* GuestStorage::HoldingBytes(uint32_t address, uint32_t size) const {
  const int index = BlockWithPages(address, size);
  if (index < 0) return nullptr;
  const Block& block = blocks_[static_cast<size_t>(index)];
  if (address < block.start || uint64_t{address} + size > uint64_t{block.start} + block.size) {
    return nullptr;
  }
  return &block;
}

std::string GuestStorage::AgainstBlocks(uint32_t address, uint32_t size) const {
  // The nearest block: one that the bytes touch, else the one they miss by the least.
  const uint64_t from = address;
  const uint64_t to = from + std::max<uint32_t>(size, 1);
  const Block* nearest = nullptr;
  uint64_t nearestGap = 0;
  for (const Block& block : blocks_) {
    const uint64_t end = uint64_t{block.start} + block.size;
    const uint64_t gap = to <= block.start ? block.start - to : from >= end ? from - end : 0;
    if (nearest == nullptr || gap < nearestGap) {
      nearest = &block;
      nearestGap = gap;
    }
  }
  if (nearest == nullptr) return "where no block of the run lies";
  const uint64_t start = nearest->start;
  const uint64_t end = start + nearest->size;
  std::string where;
  if (from >= start && to <= end) {
    where = "in";
  } else if (from >= end) {
    where = from == end ? "just past the end of" : Bytes(from - end) + " past the end of";
  } else if (to <= start) {
    where = to == start ? "just before the start of" : Bytes(start - to) + " before the start of";
  } else if (to > end) {
    where = "running " + Bytes(to - end) + " past the end of";
  } else {
    where = "running " + Bytes(start - from) + " before the start of";
  }
  where += " a block of " + Bytes(nearest->size) + " (" + *nearest->obtainedBy + ")";
  if (nearest->givenBackBy != nullptr) where += " given back by " + *nearest->givenBackBy;
  return where;
}

}  // namespace emulated
