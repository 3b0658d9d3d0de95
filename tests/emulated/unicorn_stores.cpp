// Unicorn 2.0 (Debian 12's is 2.0.1) keeps no dirty bits for guest memory, so every store
// the emulated program makes takes the slow path and asks whether translated code on its
// page must go, and around that question it builds a collection of the pages' locks: a
// tree allocated and freed for each store, though its page locks lock nothing. Later
// releases build no collection, and skip the question for a page without code. The three
// definitions below, which the dynamic linker finds before the library's own, do both:
// the collection holds nothing and costs nothing, and no store asks for code to go. No
// store can meet translated code here: the program's code is mapped only where it cannot
// write (.text and the import stubs are read and executed, nothing else), a write there
// ends the run before it is made, and code is never translated from memory that is not
// executable. They were the largest single cost of an emulated run: without them 14.2
// thousand runs a second of a one-line file, with them 27.6 (shipped_bytes_cost,
// EmulatedRunsPerSecond, on one machine), and the fuzz target's runs take half the time.
#include <stdint.h>
#include <unicorn/unicorn.h>

#include <string>

#include "tests/emulated/shipped_pe32.h"

namespace {

// What the library's callers take for the collection and hand back: they look into it
// only to give it back.
struct PageCollection {
  void* pages = nullptr;
  void* maxTranslationBlock = nullptr;
};
PageCollection emptyCollection;

}  // namespace

extern "C" {

void* page_collection_lock_x86_64(void* /*uc*/, uint64_t /*start*/, uint64_t /*end*/) {
  return &emptyCollection;
}

void page_collection_unlock_x86_64(void* /*collection*/) {}

void tb_invalidate_phys_page_fast_x86_64(void* /*uc*/, void* /*collection*/, uint64_t /*start*/,
                                         int /*length*/, uintptr_t /*returnAddress*/) {}

}  // extern "C"

namespace emulated {

bool UnicornTakesTheStoreShortcuts(std::string& error) {
  // Made for the 2.0 releases, whose callers of the three do as said above; another release
  // must be looked at again before it is trusted with them.
  unsigned int major = 0;
  unsigned int minor = 0;
  uc_version(&major, &minor);
  if (major == 2 && minor == 0) return true;
  error = "the emulator's shortcuts for stores are made for Unicorn 2.0, and this is Unicorn " +
          std::to_string(major) + "." + std::to_string(minor);
  return false;
}

}  // namespace emulated
