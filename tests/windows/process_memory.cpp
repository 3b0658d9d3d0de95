#include "process_memory.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

// Whether a page of this protection takes a write as it is. The modifiers (guard,
// no cache, write combining) sit above the low byte and change nothing here.
bool Writable(DWORD protection) {
  switch (protection & 0xFF) {
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY: return true;
    default: return false;
  }
}

}  // namespace

bool ProcessMemory::Read(Word address, void* into, size_t size) const {
  SIZE_T done = 0;
  return ReadProcessMemory(process_, reinterpret_cast<LPCVOID>(address), into, size, &done) &&
         done == size;
}

bool ProcessMemory::Write(Word address, const void* from, size_t size) const {
  // The pages made writable for this write, each with the protection it had.
  std::vector<std::pair<Word, DWORD>> lent;
  bool ready = true;
  for (Word page = address - address % kPageBytes; ready && page < address + size;
       page += kPageBytes) {
    MEMORY_BASIC_INFORMATION info{};
    ready = VirtualQueryEx(process_, reinterpret_cast<LPCVOID>(page), &info, sizeof info) ==
                sizeof info &&
            info.State == MEM_COMMIT;
    if (!ready || Writable(info.Protect)) continue;
    DWORD before = 0;
    ready = VirtualProtectEx(process_, reinterpret_cast<LPVOID>(page), kPageBytes, PAGE_READWRITE,
                             &before) != 0;
    if (ready) lent.emplace_back(page, before);
  }
  LPVOID at = reinterpret_cast<LPVOID>(address);
  SIZE_T done = 0;
  bool written = ready && WriteProcessMemory(process_, at, from, size, &done) && done == size;
  for (const auto& [page, protection] : lent) {
    DWORD ignored = 0;
    if (!VirtualProtectEx(process_, reinterpret_cast<LPVOID>(page), kPageBytes, protection,
                          &ignored)) {
      written = false;
    }
  }
  if (written) FlushInstructionCache(process_, at, size);
  return written;
}

std::optional<Word> ProcessMemory::WordAt(Word address) const {
  Word value = 0;
  if (!Read(address, &value, sizeof value)) return std::nullopt;
  return value;
}

std::string ProcessMemory::String(Word address, size_t limit) const {
  std::string text;
  while (text.size() < limit) {
    // Never across the end of a page, which may be the end of what is mapped.
    char chunk[256];
    size_t want = kPageBytes - address % kPageBytes;
    if (want > sizeof chunk) want = sizeof chunk;
    if (want > limit - text.size()) want = limit - text.size();
    if (!Read(address, chunk, want)) break;
    size_t length = strnlen(chunk, want);
    text.append(chunk, length);
    if (length < want) break;
    address += want;
  }
  return text;
}

std::optional<int32_t> ProcessMemory::Int32(Word address) const {
  int32_t value = 0;
  if (!Read(address, &value, sizeof value)) return std::nullopt;
  return value;
}
