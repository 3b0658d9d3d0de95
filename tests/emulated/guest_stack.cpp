#include "tests/emulated/guest_stack.h"

#include <algorithm>
#include <cstring>

namespace emulated {

namespace {

// How far below the top the entry point finds the stack pointer, before its slant: the
// frames of the system's thread start above it.
constexpr uint32_t kEntryDepth = 0x40;
// How much of the stack below the stack pointer a served call dirties: the system's own
// frames run there. Enough for any frame of the program's, which the build holds to a
// page, to find its first words changed after a call; not the whole page, which a pipe
// read a byte at a time would pay for at every one of its five calls.
constexpr uint32_t kDirtiedByACall = 512;

}  // namespace

bool GuestStack::Build(uc_engine* uc, GuestMemory& memory, uint32_t reserve, uint32_t commit,
                       std::string& error) {
  const uint32_t size = RoundUp(reserve);
  // The committed part and its guard page must fit the reserve.
  const uint32_t committed = std::max(RoundUp(commit), kPage);
  if (size == 0 || size > kTop || committed + kPage > size) {
    error = "the program asks for a stack of " + std::to_string(reserve) + " bytes, " +
            std::to_string(commit) + " of them committed";
    return false;
  }
  uc_ = uc;
  bottom_ = kTop - size;
  region_ = memory.Add(uc, "the stack", bottom_, size, UC_PROT_READ | UC_PROT_WRITE, nullptr, false,
                       error);
  if (region_ == nullptr) return false;
  initial_ = committed_ = kTop - committed;
  const uc_err mapped =
      uc_mem_map_ptr(uc, initial_, committed, UC_PROT_READ | UC_PROT_WRITE, Host(initial_));
  if (mapped != UC_ERR_OK) {
    error = std::string("cannot map the stack: ") + uc_strerror(mapped);
    return false;
  }
  return true;
}

uint32_t GuestStack::StartRun(uint32_t slant, Junk& junk) {
  if (committed_ < initial_) {
    uc_mem_unmap(uc_, committed_, initial_ - committed_);
    committed_ = initial_;
  }
  junk.Fill(Host(initial_), kTop - initial_);
  return kTop - kEntryDepth - (slant & 12);
}

GuestStack::Touch GuestStack::OnUnmapped(uint32_t address) {
  // An access that begins in committed pages and runs on past them reaches past the top.
  if (!InReserve(address) || address >= committed_) return Touch::kElsewhere;
  if (address < guardPage()) return Touch::kPastGuard;
  // The guard page: committed as a fresh page, zeros, and the one under it the guard.
  if (guardPage() == bottom_) return Touch::kPastReserve;
  const uint32_t page = guardPage();
  std::memset(Host(page), 0, kPage);
  if (uc_mem_map_ptr(uc_, page, kPage, UC_PROT_READ | UC_PROT_WRITE, Host(page)) != UC_ERR_OK) {
    return Touch::kPastReserve;
  }
  committed_ = page;
  return Touch::kGrown;
}

void GuestStack::DirtyBelow(uint32_t esp, Junk& junk) {
  if (esp <= committed_ || esp > kTop) return;
  const uint32_t from = std::max(committed_, esp - std::min(esp, kDirtiedByACall));
  junk.Fill(Host(from), esp - from);
}

}  // namespace emulated
