// The shipped PE32's own bytes, run in this process on a CPU emulator (Unicorn), its
// imports served by the scripted system of the host tests: so that every input and every
// failure that the host build meets, the very file users get meets too, thousands of
// runs a second, and every instruction it executes can be counted.
//
// The file is loaded as the system's loader would: at a base other than its preferred
// one, its base relocations applied, each section at its own protection, a stack below
// it; each slot of its import address table points at a stub of its own whose hook
// serves the call from the scripted system (the stdcall arguments read from the stack,
// pointers turned into this process's, the result in EAX, the stub's `ret n` taking the
// arguments off). The string allocator's and GlobalAlloc's storage is guest memory,
// aligned as the system aligns it on 32-bit Windows (blocks on 8-byte boundaries, a
// string's bytes 4 past one), each block on pages of its own that it ends as near the
// end of as that alignment lets it, with a page that no block holds before and after.
//
// The emulated machine is as strict as the weakest one the file promises to run on. The
// CPU is one of two, as RunSettings says: with SSE2 (and MMX, FXSR and SSE), or a plain
// i686 with the x87 and CMOV; Unicorn would run SSE2 on either, so .text is decoded once
// at load and a block that holds an instruction the CPU lacks ends the run before it
// runs. A block's pages are all the program may touch of it while it holds it, and none
// of them once it is given back; the system itself reads and writes the block's own
// bytes alone.
//
// A run fails, naming the guest address and, through the copy of the build with debug
// information, the function and source line, on: an import the scripted system does not
// know; an access outside mapped memory, a write to code or read-only data, code run
// outside .text; an instruction the CPU lacks, or a block of code that begins or ends
// inside an instruction as .text decodes; an access past the pages of a block or into a
// block given back, by the program or by the system on its behalf; a stub reached other
// than by a call through its slot; an interrupt or an invalid instruction; no ExitProcess
// within the budget of blocks. The next run starts clean all the same.
#pragma once

#include <stdint.h>
#include <unicorn/unicorn.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/emulated/debug_copy.h"
#include "tests/emulated/decoded_text.h"
#include "tests/emulated/pe32_image.h"
#include "tests/scripted_os/scripted_os.h"

namespace emulated {

struct ServedImport;

struct RunSettings {
  // The CPU: true for one with SSE2, false for a plain i686. CPUID leaf 1 says so (EDX bit
  // 26, with MMX, FXSR and SSE beside it or not), and the run holds the program to it.
  bool sse2 = true;
};

struct EmulatedRun {
  bool exited = false;  // ended in ExitProcess
  uint32_t exitCode = 0;
  // Executed in .text, each iteration of a rep instruction once; only when counting.
  uint64_t instructions = 0;
  uint64_t blocks = 0;  // blocks of .text run
  // What went wrong with the run itself, each naming where; empty for a run that went
  // as a run should, whatever its calls were.
  std::vector<std::string> problems;
};

struct LoadOptions {
  bool countInstructions = false;  // costs a hook per instruction
  uint64_t blockBudget = 20'000'000;
};

class ShippedPe32 : public scripted::ServedProgram, public scripted::BlockSource {
 public:
  // Where the image is loaded: not its preferred base, so that its relocations must hold.
  static constexpr uint32_t kLoadBase = 0x10000000;

  // Loads `program` and proves `debugCopy` the same build; null, with the reason in
  // `error`, for a file that cannot be run. Serves the scripted system from then on: its
  // storage is this program's guest memory until the object goes.
  static std::unique_ptr<ShippedPe32> Load(const std::string& program, const std::string& debugCopy,
                                           const LoadOptions& options, std::string& error);
  ~ShippedPe32() override;
  ShippedPe32(const ShippedPe32&) = delete;
  ShippedPe32& operator=(const ShippedPe32&) = delete;

  // Runs the program from its entry point on `commandLine`, its imports served by
  // scripted::Os(), which the caller has set up (files, faults) and which must hold no
  // storage yet.
  EmulatedRun Run(const std::string& commandLine, const RunSettings& settings = {});

  // One counter per byte of .text, raised each time a block that begins there runs.
  void SetBlockCounters(uint8_t* counters, size_t size);
  size_t TextSize() const;

  // What of .text the runs from now on execute, for the measure of coverage
  // (tests/coverage): each block the emulator runs, where it begins and how long it is,
  // and each pair of blocks run one right after the other with no call of the system
  // between, so that the block after a conditional branch tells which way it went.
  void RecordCoverage() { recording_ = true; }
  // What was recorded, addresses as at the image's preferred base, one item a line:
  //   block <start> <size>
  //   after <start> <size> <start of the next block>
  // after a first line that names the file and gives the runs and the blocks run.
  std::string CoverageLog() const;

  // scripted::ServedProgram: the run-time's state, from guest memory and the emulated
  // x87 unit.
  scripted::ProgramState State() const override;
  // scripted::BlockSource: guest memory, each block on pages of its own, handed out upward
  // and never reused in a run.
  size_t PointerBytes() const override { return 4; }
  void* Obtain(size_t bytes) override;
  void Give(void* block) override;

  // For the served imports (served_imports.h).
  struct Region;
  // The `size` bytes at `address` that the system reads or writes for the program: null,
  // with the run's problem recorded, where they are not all readable (or writable) by the
  // program, or in the storage the system hands out, not all of one block it holds.
  void* GuestBytes(uint32_t address, uint32_t size, bool writable, const std::string& what);
  // A NUL-terminated string read as GuestBytes reads, up to its NUL.
  const char* GuestString(uint32_t address, const std::string& what);
  // A pointer as the program passes it and the system keeps it: this process's pointer
  // where it lies in guest memory, the number itself otherwise.
  void* Opaque(uint32_t value) const;
  // A pointer the system hands out, as the program sees it.
  uint32_t GuestAddress(const void* pointer, const std::string& what);
  // A string that the system keeps for the program, in read-only guest memory.
  uint32_t PlaceString(const std::string& text, const std::string& what);
  void Problem(const std::string& what);
  // An address named for a message: the image and its section, the function and line; or
  // the block of storage it lies in or near.
  std::string Describe(uint32_t address) const;

 private:
  struct Block;
  ShippedPe32() = default;
  bool Build(const std::string& program, const std::string& debugCopy, std::string& error);
  Region* RegionOf(uint32_t address, uint32_t size);
  const Region* RegionOf(uint32_t address, uint32_t size) const;
  bool Map(const std::string& name, uint32_t guest, uint32_t size, uint32_t perms, uint8_t* host,
           std::string& error);
  void Stop();
  // False, with the run's problem recorded, for a block of code the run's CPU must not run.
  bool CheckBlock(uint32_t offset, uint32_t size);
  // The block whose pages hold all of [address, address + size), or whose own bytes do;
  // -1 for none. Only blocks that the program still holds count.
  int BlockWithPages(uint32_t address, uint32_t size) const;
  int BlockWithBytes(uint32_t address, uint32_t size) const;
  // Where [address, address + size) lies against the nearest block of the run, as
  // "running 14 bytes past the end of a block of 182 bytes (SysAllocStringByteLen)".
  std::string AgainstBlocks(uint32_t address, uint32_t size) const;
  // Whether `instruction` names a memory operand that holds [address, address + size),
  // by the registers as they are; if so, the operand's own address and width.
  bool Accesses(const DecodedInstruction& instruction, uint32_t& address, uint32_t& size) const;
  // What a bad access of the program's says: how wide, where against the blocks, and the
  // instruction, `eip` being where the emulator says the program is.
  std::string AccessProblem(bool write, uint32_t address, uint32_t size, uint32_t eip) const;

  static void OnStub(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static void OnBlock(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static void OnInstruction(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static void OnArenaAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                            int64_t value, void* self);
  static bool OnBadAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                          int64_t value, void* self);
  static void OnInterrupt(uc_engine* uc, uint32_t number, void* self);
  static bool OnInvalidInstruction(uc_engine* uc, void* self);
  static int OnCpuid(uc_engine* uc, void* self);
  void ServeImport(uint32_t stub);

  Pe32Image image_;
  std::vector<const ServedImport*> served_;  // each import's, null for the unknown
  DebugCopy debugCopy_;
  DecodedText text_;  // .text, decoded once
  LoadOptions options_;
  uc_engine* uc_ = nullptr;
  uc_context* context_ = nullptr;  // the registers at the entry point
  std::vector<std::unique_ptr<Region>> regions_;
  uint8_t* imageMemory_ = nullptr;  // the image as mapped, at kImageBase
  Region* arena_ = nullptr;         // the storage the system hands out
  uint32_t textStart_ = 0;
  uint32_t textEnd_ = 0;
  uint32_t entry_ = 0;
  uint32_t entryReturn_ = 0;  // the trap the entry point would return to
  uint32_t stateAddress_ = 0;

  // The current run.
  RunSettings settings_;
  EmulatedRun* run_ = nullptr;
  bool stopped_ = false;
  uint64_t lastInstruction_ = 0;
  CpuNeed offered_ = CpuNeed::kSse2;      // what the run's CPU has
  const std::string* serving_ = nullptr;  // the import whose call is being served
  std::vector<Block> blocks_;             // handed out in this run, in address order
  int lastBlock_ = -1;                    // the block the program touched last
  uint32_t runningBlock_ = 0;             // the block of code running: its offset in .text
  uint32_t runningBlockSize_ = 0;         // and its size, 0 before the first
  uint32_t arenaNext_ = 0;                // past the pages of the last block
  uint32_t stringsNext_ = 0;
  uint8_t* counters_ = nullptr;
  size_t counterCount_ = 0;

  // The coverage recorded: each block as its offset in .text and its size, and each pair
  // as the two blocks' keys side by side.
  bool recording_ = false;
  uint64_t previousBlock_ = 0;  // the key of the block that ran last, 0 after a call out
  uint64_t runsRecorded_ = 0;
  uint64_t blocksRecorded_ = 0;
  std::unordered_set<uint64_t> blocksRun_;
  std::unordered_set<uint64_t> pairsRun_;
};

}  // namespace emulated
