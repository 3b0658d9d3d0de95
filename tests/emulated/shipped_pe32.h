// The shipped PE32's own bytes, run in this process on a CPU emulator (Unicorn), its
// imports served by the scripted system of the host tests: so that every input and every
// failure that the host build meets, the very file users get meets too, thousands of
// runs a second, and every instruction it executes can be counted.
//
// This file is the program as loaded and run: the image laid out as the system's loader
// lays it out (at a base other than its preferred one, its base relocations applied, each
// section at its own protection), the emulator's hooks, and one run from the entry point
// to ExitProcess. The emulated machine is as strict as the weakest one the file promises
// to run on, and each of its rules has a file of its own:
//   cpu_model.h          the three CPUs, what each lacks, what a program at ring 3 may not
//                        run, the operands each faults on off their boundary
//   decoded_text.h       .text decoded once, each instruction with what it needs
//   guest_memory.h       the guest's address space and the way to this process's memory
//   guest_storage.h      the blocks the system hands out, with edges
//   guest_stack.h        the stack: committed as the header says, a guard page, junk
//   calling_convention.h what a call must find and what it leaves
//   served_imports.h     each imported function, served by the scripted system's own
//   served_calls.cpp     how a call reaches it: through its slot, its arguments, its result
//   messages.cpp         what a message says of an address and of a bad access
//   coverage_log.h       what the runs execute, for the measure of coverage
//   block_counters.h     the counters that guide the fuzzer by the program's own blocks
//   unicorn_stores.cpp   a cost of Unicorn's at every store, taken away
//
// A run fails, naming the guest address and, through the copy of the build with debug
// information, the function and source line, on: an import the scripted system does not
// know; an access outside mapped memory, a write to code or read-only data, code run
// outside .text; an instruction the CPU lacks or that faults at ring 3, or a block of code
// that begins or ends inside an instruction as .text decodes; an operand off the boundary
// the CPU demands of it; an access past the pages of a block or into a block given back,
// by the program or by the system on its behalf; a touch of the stack past its guard page;
// a call with the direction flag set, or with a pointer into the stack below the stack
// pointer; a stub reached other than by a call through its slot; an interrupt or an
// invalid instruction; no ExitProcess within the budget of blocks. The next run starts
// clean all the same.
#pragma once

#include <stdint.h>
#include <unicorn/unicorn.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/emulated/block_counters.h"
#include "tests/emulated/coverage_log.h"
#include "tests/emulated/cpu_model.h"
#include "tests/emulated/debug_copy.h"
#include "tests/emulated/decoded_text.h"
#include "tests/emulated/guest_memory.h"
#include "tests/emulated/guest_stack.h"
#include "tests/emulated/guest_storage.h"
#include "tests/emulated/junk.h"
#include "tests/emulated/pe32_image.h"
#include "tests/emulated/run_site.h"
#include "tests/scripted_os/scripted_os.h"

namespace emulated {

struct ServedImport;

struct RunSettings {
  Cpu cpu = Cpu::kSse2;
  // How far below a 16-byte boundary the entry point finds the stack pointer: 0, 4, 8 or
  // 12. Windows promises the stack no more than 4-byte alignment.
  uint32_t stackSlant = 0;
  // What the junk of the run (registers and stack) grows from; 0: from the command line,
  // so that each scene has its own and a run goes the same way every time.
  uint64_t junkSeed = 0;
};

// Whether this process's Unicorn is the one whose costs at every store unicorn_stores.cpp
// takes away; if not, why.
bool UnicornTakesTheStoreShortcuts(std::string& error);

// The settings for the n-th run of a table, so that a table meets every CPU and every
// slant of the stack: the CPUs in turn, and the slants in turn, every twelve runs each
// pair of them.
RunSettings SpreadSettings(size_t n);
// ", on the Pentium III, the stack 8 bytes off", for the name of a run.
std::string Named(const RunSettings& settings);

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

class ShippedPe32 : public scripted::ServedProgram, public RunSite {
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
  void SetBlockCounters(uint8_t* counters, size_t size) { counters_.Set(counters, size); }
  size_t TextSize() const { return textEnd_ - textStart_; }

  // What of .text the runs from now on execute (coverage_log.h).
  void RecordCoverage() { coverage_.Record(); }
  std::string CoverageLog() const;

  // scripted::ServedProgram: the run-time's state, from guest memory and the emulated
  // x87 unit.
  scripted::ProgramState State() const override;

  // For the served imports (served_imports.h). The `size` bytes at `address` that the
  // system reads or writes for the program: null, with the run's problem recorded, where
  // they are not all readable (or writable) by the program; in the storage the system
  // hands out, not all of one block it holds; or in the stack, not all above the stack
  // pointer of the call, where the system's own frames run.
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

  // RunSite.
  void Problem(const std::string& what) override;
  // An address named for a message: the image and its section, the function and line; or
  // the block of storage it lies in or near; or where it lies in the stack.
  std::string Describe(uint32_t address) const override;
  std::string Place(uint32_t address, uint32_t size) const override;

 private:
  // The stubs the import slots point at: `ret n` each, or int3 for an import the scripted
  // system does not know; the one after the last is the trap the entry point returns to.
  static constexpr uint32_t kStubBase = 0x7FF00000;
  static constexpr uint32_t kStubBytes = 8;

  ShippedPe32() = default;
  bool Build(const std::string& program, const std::string& debugCopy, std::string& error);
  bool LayOutImage(std::string& error);
  bool Hook(std::string& error);
  void Stop();

  // served_calls.cpp: the stubs each import slot points at, and a call served through one.
  bool BuildStubs(uint8_t* image, std::string& error);
  void ServeImport(uint32_t stub);
  bool CalledThroughSlot(uint32_t back, uint32_t stub, const Pe32Import& import);

  // messages.cpp. Whether `instruction` names a memory operand that holds [address,
  // address + size), by the registers as they are; if so, the operand's own address and
  // width.
  bool Accesses(const DecodedInstruction& instruction, uint32_t& address, uint32_t& size) const;
  // What a bad access of the program's says: how wide, where against the blocks or in the
  // stack, and the instruction, `eip` being where the emulator says the program is.
  std::string AccessProblem(bool write, uint32_t address, uint32_t size, uint32_t eip) const;
  // Where an address lies in the stack, against the guard page and the stack pointer.
  std::string StackPlace(uint32_t address) const;

  static void OnStub(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static void OnBlock(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static void OnAligned(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static void OnInstruction(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static void OnStorageAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                              int64_t value, void* self);
  static bool OnBadAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                          int64_t value, void* self);
  static void OnInterrupt(uc_engine* uc, uint32_t number, void* self);
  static bool OnInvalidInstruction(uc_engine* uc, void* self);
  static int OnCpuid(uc_engine* uc, void* self);

  Pe32Image image_;
  std::vector<const ServedImport*> served_;  // each import's, null for the unknown
  DebugCopy debugCopy_;
  DecodedText text_;  // .text, decoded once
  LoadOptions options_;
  uc_engine* uc_ = nullptr;
  uc_context* context_ = nullptr;  // the registers at the entry point
  GuestMemory memory_;
  GuestStorage storage_;
  GuestStack stack_;
  Region* strings_ = nullptr;  // the system's strings
  CoverageRecorder coverage_;
  BlockCounters counters_;
  uint8_t* imageMemory_ = nullptr;  // the image as laid out, at kLoadBase
  uint32_t textStart_ = 0;
  uint32_t textEnd_ = 0;
  uint32_t entry_ = 0;
  uint32_t entryReturn_ = 0;  // the trap the entry point would return to
  uint32_t stateAddress_ = 0;

  // The current run.
  EmulatedRun* run_ = nullptr;
  const CpuModel* cpu_ = nullptr;
  Junk junk_;
  bool stopped_ = false;
  uint64_t lastInstruction_ = 0;
  uint32_t callStack_ = 0;         // the stack pointer at the call being served
  uint32_t runningBlock_ = 0;      // the block of code running: its offset in .text
  uint32_t runningBlockSize_ = 0;  // and its size, 0 before the first
  uint32_t stringsNext_ = 0;
};

}  // namespace emulated
