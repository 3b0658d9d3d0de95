// process_memory_test.exe: ProcessMemory::Write into pages of another process, each row
// two pages of their own protections and a write that starts in the first. Afterwards
// every page must have the protection it had, whether the write made it writable for a
// while or left it alone, and the bytes must be written exactly when every page of the
// range is committed. The other process is this program again, started with --wait.
//
// Usage: process_memory_test.exe (exit code 0 when every row holds, 1 when one fails)
#include "process_memory.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "tests/support/printable.h"

namespace {

constexpr DWORD kNotCommitted = 0;  // the page is reserved only
constexpr BYTE kFill = 0x11;

struct Row {
  const char* name;
  DWORD protections[2];  // of the two pages, kNotCommitted for a page only reserved
  Word offset;           // where the write begins, from the start of the first page
  size_t size;
  bool writes;  // whether the bytes must arrive
};

// clang-format off
const Row kRows[] = {
    // The entry point's byte, and the import address table.
    {"code page", {PAGE_EXECUTE_READ, PAGE_READWRITE}, 16, 1, true},
    {"read-only page", {PAGE_READONLY, PAGE_READONLY}, 64, 8, true},
    // Each page gets its own protection back, not the first one's.
    {"read-only page into a code page", {PAGE_READONLY, PAGE_EXECUTE_READ}, kPageBytes - 4, 8,
     true},
    {"writable page into a read-only page", {PAGE_READWRITE, PAGE_READONLY}, kPageBytes - 4, 8,
     true},
    // A stack: written as it is, and its guard page stays one.
    {"writable page", {PAGE_READWRITE, PAGE_READWRITE}, 100, 8, true},
    {"writable page into a guard page", {PAGE_READWRITE, PAGE_READWRITE | PAGE_GUARD},
     kPageBytes - 4, 8, true},
    // Nothing is written, and nothing changed, where a page of the range is not there.
    {"read-only page into a reserved page", {PAGE_READONLY, kNotCommitted}, kPageBytes - 4, 8,
     false},
    {"writable page into a reserved page", {PAGE_READWRITE, kNotCommitted}, kPageBytes - 4, 8,
     false},
};
// clang-format on

// The protection of the page at `page`, kNotCommitted for one only reserved.
bool ProtectionOf(HANDLE process, Word page, DWORD& protection) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQueryEx(process, reinterpret_cast<LPCVOID>(page), &info, sizeof info) != sizeof info) {
    return false;
  }
  protection = info.State == MEM_COMMIT ? info.Protect : kNotCommitted;
  return info.State == MEM_COMMIT || info.State == MEM_RESERVE;
}

// Two pages in `process`, filled with kFill where committed, with the row's protections.
Word MakePages(HANDLE process, const Row& row, std::vector<std::string>& failures) {
  void* pages = VirtualAllocEx(process, nullptr, 2 * kPageBytes, MEM_RESERVE, PAGE_NOACCESS);
  if (pages == nullptr) {
    failures.push_back("cannot reserve two pages: error " + std::to_string(GetLastError()));
    return 0;
  }
  Word base = reinterpret_cast<Word>(pages);
  const std::vector<BYTE> fill(kPageBytes, kFill);
  for (int i = 0; i < 2; ++i) {
    if (row.protections[i] == kNotCommitted) continue;
    LPVOID page = reinterpret_cast<LPVOID>(base + i * kPageBytes);
    DWORD before = 0;
    if (VirtualAllocEx(process, page, kPageBytes, MEM_COMMIT, PAGE_READWRITE) == nullptr ||
        !WriteProcessMemory(process, page, fill.data(), fill.size(), nullptr) ||
        !VirtualProtectEx(process, page, kPageBytes, row.protections[i], &before)) {
      failures.push_back("cannot make page " + std::to_string(i + 1) + ": error " +
                         std::to_string(GetLastError()));
      return 0;
    }
  }
  return base;
}

std::vector<std::string> RunRow(HANDLE process, const Row& row) {
  std::vector<std::string> failures;
  Word base = MakePages(process, row, failures);
  if (base == 0) return failures;
  for (int i = 0; i < 2; ++i) {
    DWORD protection = 0;
    if (!ProtectionOf(process, base + i * kPageBytes, protection) ||
        protection != row.protections[i]) {
      failures.push_back("page " + std::to_string(i + 1) + " was made " + Hex(protection) +
                         ", not " + Hex(row.protections[i]));
      return failures;
    }
  }

  std::vector<BYTE> bytes(row.size);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(0xA0 + i);
  ProcessMemory memory(process);
  bool written = memory.Write(base + row.offset, bytes.data(), bytes.size());
  if (written != row.writes) {
    failures.push_back(std::string("Write gave ") + (written ? "true" : "false"));
  }

  for (int i = 0; i < 2; ++i) {
    DWORD protection = 0;
    if (!ProtectionOf(process, base + i * kPageBytes, protection)) {
      failures.push_back("page " + std::to_string(i + 1) + " cannot be asked afterwards");
    } else if (protection != row.protections[i]) {
      failures.push_back("page " + std::to_string(i + 1) + " is " + Hex(protection) +
                         " afterwards, was " + Hex(row.protections[i]));
    }
  }
  // What stands in the committed part of the range: the bytes, or still the fill.
  Word committedEnd = base + (row.protections[1] == kNotCommitted ? kPageBytes : 2 * kPageBytes);
  for (size_t i = 0; i < bytes.size() && base + row.offset + i < committedEnd; ++i) {
    BYTE seen = 0;
    BYTE want = row.writes ? bytes[i] : kFill;
    if (!memory.Read(base + row.offset + i, &seen, 1) || seen != want) {
      failures.push_back("byte " + std::to_string(i) + " of the write is " + Hex(seen) + ", want " +
                         Hex(want));
      break;
    }
  }
  VirtualFreeEx(process, reinterpret_cast<LPVOID>(base), 0, MEM_RELEASE);
  return failures;
}

std::string ThisProgram() {
  char path[MAX_PATH * 4] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, length);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--wait") {
    Sleep(INFINITE);
    return 0;
  }
  ChildProcess other;
  DWORD error = other.Start(ThisProgram(), "process_memory_test.exe --wait", ".");
  if (error != 0) {
    std::printf("process_memory_test: cannot start the other process: error %lu\n",
                static_cast<unsigned long>(error));
    return 1;
  }
  int failed = 0;
  for (const Row& row : kRows) {
    std::vector<std::string> failures = RunRow(other.Handle(), row);
    std::printf("%-4s %s (%s, %s; %zu bytes at +%s)\n", failures.empty() ? "PASS" : "FAIL",
                row.name, Hex(row.protections[0]).c_str(), Hex(row.protections[1]).c_str(),
                row.size, Hex(static_cast<DWORD>(row.offset)).c_str());
    for (const std::string& failure : failures) std::printf("     %s\n", failure.c_str());
    failed += failures.empty() ? 0 : 1;
  }
  std::printf("process_memory_test: %d of %zu rows failed\n", failed, sizeof kRows / sizeof *kRows);
  return failed == 0 ? 0 : 1;
}
