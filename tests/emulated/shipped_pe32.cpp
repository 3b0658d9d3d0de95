/*
 * Loads the shipped PE32 into a Unicorn x86 engine and runs it from its entry point, with its
 * imported calls served by the scripted system. Load builds everything that outlasts a run: the
 * mapped image, the stack, the storage, the hooks and a saved set of registers. Run then resets
 * what a run changes, starts the engine and gathers the outcome in an EmulatedRun that the hooks
 * reach through run_. The hooks serve calls, check blocks and memory accesses, and report trouble
 * through Problem, where the first report stops the run. The scripted system must hold no
 * allocations when Run is called.
 */
#include "tests/emulated/shipped_pe32.h"

#include <algorithm>
#include <cstring>

#include "tests/emulated/served_imports.h"
#include "tests/support/printable.h"

namespace emulated {

namespace {

// The guest's address space. The image goes away from its preferred base, so that its
// base relocations must be right; the rest are the system's, each in a region of its own
// with nothing mapped between, so that a stray pointer faults.
constexpr uint32_t kImageBase = ShippedPe32::kLoadBase;
constexpr uint32_t kStringsBase = 0x7FF10000;
constexpr uint32_t kStringsSize = 0x00010000;
// The x87 control word a new thread begins with on Windows.
constexpr uint16_t kThreadControlWord = 0x027F;
// The flags at the entry point: interrupts on (as for every program), the rest clear.
constexpr uint32_t kEntryFlags = 0x202;

// A string instruction behind a REP prefix (an operand-size prefix may come between).
bool IsRepString(const uint8_t* at) {
  // F3 A5 and F3 66 A5 both pass, the second by skipping the 66. F3 0F 10, an SSE move that uses
  // F3 as part of its opcode, does not, because 0F is outside the range below.
  if (at[0] != 0xF3 && at[0] != 0xF2) return false;
  uint8_t opcode = at[1] == 0x66 ? at[2] : at[1];
  return opcode >= 0xA4 && opcode <= 0xAF;
}

}  // namespace

// 3 and 4 have no common factor, so any 12 consecutive values of n give each pairing of CPU and
// slant once. For example, n = 5 picks kEveryCpu[2] and a slant of 4 bytes.
RunSettings SpreadSettings(size_t n) {
  RunSettings settings;
  settings.cpu = kEveryCpu[n % 3];
  settings.stackSlant = static_cast<uint32_t>(n % 4) * 4;
  return settings;
}

// Begins with a comma because it is meant to be appended to a description of the run; a stack that
// is not slanted goes unmentioned.
std::string Named(const RunSettings& settings) {
  std::string name = std::string(", on ") + ModelOf(settings.cpu).name;
  if (settings.stackSlant != 0) {
    name += ", the stack " + std::to_string(settings.stackSlant) + " bytes off";
  }
  return name;
}

// Returns null with the reason in `error` if any step of Build fails. On success the scripted
// system is handed raw pointers to the program and its storage, which the destructor takes back.
// Keep one program loaded at a time, since the destructor clears both registrations whoever made
// them.
std::unique_ptr<ShippedPe32> ShippedPe32::Load(const std::string& program,
                                               const std::string& debugCopy,
                                               const LoadOptions& options, std::string& error) {
  std::unique_ptr<ShippedPe32> loaded(new ShippedPe32);
  loaded->options_ = options;
  if (!loaded->Build(program, debugCopy, error)) return nullptr;
  scripted::SetServedProgram(loaded.get());
  scripted::SetBlockSource(&loaded->storage_);
  return loaded;
}

ShippedPe32::~ShippedPe32() {
  // Whatever the last run left is given back while the guest memory is still there.
  scripted::ResetOs();
  scripted::SetServedProgram(nullptr);
  scripted::SetBlockSource(nullptr);
  // Build can fail before either of these exists, hence the null checks. The context goes before
  // the engine it was allocated from.
  if (context_ != nullptr) uc_context_free(context_);
  if (uc_ != nullptr) uc_close(uc_);
}

// The order of the steps matters: LayOutImage sets the code's bounds, Decode reads the code within
// them, and Hook needs both the bounds and the decoded instructions. On failure it returns at
// once, and the destructor releases what was already made.
bool ShippedPe32::Build(const std::string& program, const std::string& debugCopy,
                        std::string& error) {
  if (!ReadPe32(program, image_, error) || !debugCopy_.Load(debugCopy, image_, error)) {
    return false;
  }
  // With equal bases the relocation delta would be 0, and a missing or wrong relocation would go
  // unnoticed.
  if (image_.preferredBase == kImageBase) {
    error = program + " prefers the base the emulator moves it to";
    return false;
  }
  if (!UnicornTakesTheStoreShortcuts(error)) return false;
  uc_err opened = uc_open(UC_ARCH_X86, UC_MODE_32, &uc_);
  if (opened != UC_ERR_OK) {
    error = std::string("cannot start the emulator: ") + uc_strerror(opened);
    // Keeps the destructor from closing an engine that never opened.
    uc_ = nullptr;
    return false;
  }
  if (!LayOutImage(error)) return false;
  // LayOutImage sets textStart_ only on meeting an executable section, so 0 means there was none.
  if (textStart_ == 0) {
    error = program + " has no code section";
    return false;
  }
  if (!text_.Decode(imageMemory_ + (textStart_ - kImageBase), textEnd_ - textStart_, textStart_,
                    error)) {
    return false;
  }
  if (!stack_.Build(uc_, memory_, image_.stackReserve, image_.stackCommit, error) ||
      !storage_.Build(uc_, memory_, error)) {
    return false;
  }
  strings_ = memory_.Add(uc_, "the system's strings", kStringsBase, kStringsSize, UC_PROT_READ,
                         nullptr, true, error);
  if (strings_ == nullptr) return false;
  entry_ = kImageBase + image_.entryRva;
  // The debug copy gives addresses for the preferred base, so this one is moved as the image was:
  // a state 0x3010 above the preferred base lies 0x3010 above kImageBase.
  stateAddress_ = debugCopy_.layout().processState - image_.preferredBase + kImageBase;
  // State() relies on this check: it looks up the same address and uses the region without testing
  // for null.
  if (memory_.RegionOf(stateAddress_, debugCopy_.layout().channelListHead + 4) == nullptr) {
    error = "the run-time's state at " + Hex(stateAddress_) + " lies outside the image";
    return false;
  }
  if (!Hook(error)) return false;

  // The registers at the entry point, but for the stack pointer and what the run scribbles:
  // the flags as for every program, the x87 unit as a new thread has it.
  uint32_t eflags = kEntryFlags;
  uint16_t controlWord = kThreadControlWord;
  uc_reg_write(uc_, UC_X86_REG_EFLAGS, &eflags);
  uc_reg_write(uc_, UC_X86_REG_FPCW, &controlWord);
  // The registers must be written before this save, because Run starts from the saved copy each
  // time.
  if (uc_context_alloc(uc_, &context_) != UC_ERR_OK ||
      uc_context_save(uc_, context_) != UC_ERR_OK) {
    error = "cannot keep the emulator's registers";
    return false;
  }
  return true;
}

bool ShippedPe32::LayOutImage(std::string& error) {
  // The image: laid out in memory of its own, moved to its new base, each section mapped
  // at its own protection and the headers read-only.
  const uint32_t imageSize = RoundUp(image_.sizeOfImage);
  // This is the host memory behind the image. The headers and sections are mapped onto it further
  // down, so what is written through imageMemory_ is what the program sees.
  Region* image =
      memory_.Add(uc_, "firstline.exe", kImageBase, imageSize, UC_PROT_NONE, nullptr, false, error);
  if (image == nullptr) return false;
  imageMemory_ = image->host;
  std::copy_n(image_.headers.begin(), std::min<size_t>(image_.headers.size(), imageSize),
              imageMemory_);
  for (const Pe32Section& section : image_.sections) {
    std::copy(section.bytes.begin(), section.bytes.end(), imageMemory_ + section.rva);
  }
  // Unsigned arithmetic wraps, so a move to a lower base works too. With a preferred base of
  // 0x00400000, a stored pointer 0x00401234 becomes kImageBase + 0x1234.
  const uint32_t delta = kImageBase - image_.preferredBase;
  for (uint32_t rva : image_.relocations) {
    // The relocated word is 4 bytes long: in an image of 0x5000 bytes, 0x4FFC is the last place
    // that fits. Written as rva + 4 > imageSize, the test could wrap for a huge rva and let it
    // pass.
    if (rva > imageSize - 4) {
      error = "a base relocation at " + Hex(rva) + " lies outside the image";
      return false;
    }
    uint32_t word = ReadU32(imageMemory_ + rva) + delta;
    std::memcpy(imageMemory_ + rva, &word, 4);
  }
  if (!BuildStubs(imageMemory_, error)) return false;

  // Everything below the first section counts as headers; an image without sections is mapped as
  // headers throughout.
  const uint32_t firstSection = image_.sections.empty() ? imageSize : image_.sections[0].rva;
  if (uc_mem_map_ptr(uc_, kImageBase, firstSection, UC_PROT_READ, imageMemory_) != UC_ERR_OK) {
    error = "cannot map the image's headers";
    return false;
  }
  for (const Pe32Section& section : image_.sections) {
    uint32_t perms = (section.readable ? UC_PROT_READ : 0) |
                     (section.writable ? UC_PROT_WRITE : 0) |
                     (section.executable ? UC_PROT_EXEC : 0);
    // Unicorn maps whole pages only, so a virtual size of 0x1234 has to go in as 0x2000.
    uint32_t size = RoundUp(section.virtualSize);
    uc_err mapped =
        uc_mem_map_ptr(uc_, kImageBase + section.rva, size, perms, imageMemory_ + section.rva);
    if (mapped != UC_ERR_OK) {
      error = "cannot map section " + section.name + ": " + uc_strerror(mapped);
      return false;
    }
    if (section.executable) {
      // The end is one past the last byte of code and is not rounded up, so the hooks over the
      // code leave out the page's padding. One code section is assumed: a later executable one
      // would replace these bounds.
      textStart_ = kImageBase + section.rva;
      textEnd_ = textStart_ + section.virtualSize;
    }
  }
  return true;
}

// Installs the callbacks, each with `this` as its user data. Unicorn's ranges include their last
// address, hence the - 1 on each end, and a range of 1 to 0, whose start is past its end, means
// every address. The chain stops at the first hook that cannot be added.
bool ShippedPe32::Hook(std::string& error) {
  uc_hook hook;
  bool hooked =
      uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnStub), this, kStubBase,
                  kStubBase + kPage - 1) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&OnBlock), this, textStart_,
                  textEnd_ - 1) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&OnBadAccess), this, 1,
                  0) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                  reinterpret_cast<void*>(&OnStorageAccess), this, GuestStorage::kBase,
                  GuestStorage::kBase + GuestStorage::kSize - 1) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this, 1, 0) ==
          UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&OnInvalidInstruction),
                  this, 1, 0) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&OnCpuid), this, 1, 0,
                  UC_X86_INS_CPUID) == UC_ERR_OK;
  // Each instruction the CPU faults on off its operand's boundary, on its own: a hook over
  // a range would cost a call for every instruction in it.
  for (const DecodedInstruction* aligned : text_.AlignmentChecked()) {
    const uint32_t at = textStart_ + aligned->offset;
    hooked = hooked && uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnAligned),
                                   this, at, at) == UC_ERR_OK;
  }
  // This hook costs a callback for every instruction, so it is added only on request; without it
  // the run's instruction count does not advance.
  if (hooked && options_.countInstructions) {
    hooked = uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnInstruction), this,
                         textStart_, textEnd_ - 1) == UC_ERR_OK;
  }
  if (!hooked) error = "cannot hook the emulator";
  return hooked;
}

// Gives the log the code's address at the preferred base, undoing the move to kImageBase, so that
// its addresses agree with the debug copy's.
std::string ShippedPe32::CoverageLog() const {
  return coverage_.Log(textStart_ - kImageBase + image_.preferredBase);
}

void ShippedPe32::Problem(const std::string& what) {
  // The first thing that goes wrong stops the run; what its hooks say after it follows
  // from it.
  if (run_ != nullptr && !stopped_) run_->problems.push_back(what);
  Stop();
}

// Records nothing by itself. The flag keeps the engine from being told twice, and hooks that still
// fire after the stop look at it and do nothing; Run clears it again.
void ShippedPe32::Stop() {
  if (!stopped_) uc_emu_stop(uc_);
  stopped_ = true;
}

scripted::ProgramState ShippedPe32::State() const {
  const RunTimeLayout& layout = debugCopy_.layout();
  const Region* image = memory_.RegionOf(stateAddress_, 1);
  const uint8_t* state = image->host + (stateAddress_ - image->guest);
  uint16_t controlWord = 0;
  uc_reg_read(uc_, UC_X86_REG_FPCW, &controlWord);
  // The walk ends at 64 channels, so a list that loops back on itself gives 64 instead of running
  // forever.
  int channels = 0;
  // The list, read as the program keeps it; a broken one counts as far as it can be read.
  for (uint32_t channel = ReadU32(state + layout.channelListHead); channel != 0 && channels < 64;
       ++channels) {
    // Leaving here skips the increment, so the node that cannot be read is not counted: two good
    // nodes followed by a wild pointer give 2.
    const Region* region = memory_.RegionOf(channel + layout.channelNext, 4);
    if (region == nullptr) break;
    channel = ReadU32(region->host + (channel + layout.channelNext - region->guest));
  }
  return {static_cast<int32_t>(ReadU32(state + layout.gateLock)),
          static_cast<int32_t>(ReadU32(state + layout.channelListLock)),
          static_cast<int32_t>(ReadU32(state + layout.openLock)), controlWord, channels};
}

// Makes one whole run and returns its outcome. Whatever happens, the result either has `exited`
// set or holds at least one problem, so a run that merely stops is never mistaken for a finished
// one.
EmulatedRun ShippedPe32::Run(const std::string& commandLine, const RunSettings& settings) {
  EmulatedRun run;
  scripted::ScriptedOs& system = scripted::Os();
  // Returns before any state of this object is touched; the caller has to reset the scripted
  // system first.
  if (system.LiveAllocations() != 0) {
    run.problems.push_back("the scripted system still holds storage from before the run");
    return run;
  }
  // The hooks write into this local result, so run_ must be null again before the function
  // returns.
  run_ = &run;
  cpu_ = &ModelOf(settings.cpu);
  // A seed of 0 means one is derived from the command line, so the same command line meets the
  // same junk each time and a failure can be repeated.
  junk_.Seed(settings.junkSeed != 0 ? settings.junkSeed
                                    : JunkSeedOf(commandLine.data(), commandLine.size()));
  stopped_ = false;
  lastInstruction_ = 0;
  callStack_ = 0;
  runningBlockSize_ = 0;
  stringsNext_ = 0;
  coverage_.StartRun();
  storage_.StartRun();
  for (const Pe32Section& section : image_.sections) {
    if (!section.writable) continue;
    // The section as the file gives it: its bytes, then zeros.
    uint8_t* host = imageMemory_ + section.rva;
    std::memset(host, 0, RoundUp(section.virtualSize));
    std::copy(section.bytes.begin(), section.bytes.end(), host);
  }
  // Has to come before the writes to the stack pointer and the general registers below, which it
  // would otherwise overwrite with the values saved by Build.
  uc_context_restore(uc_, context_);
  // The stack as a new thread finds it, a return into a trap on top, and every general
  // register but the stack pointer junk.
  uint32_t esp = stack_.StartRun(settings.stackSlant, junk_);
  std::memcpy(stack_.Host(esp), &entryReturn_, 4);
  uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
  for (int reg : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                  UC_X86_REG_EDI, UC_X86_REG_EBP}) {
    // The words come from the generator that StartRun was also given, so changing the order of the
    // registers or of these steps changes what a given seed produces.
    uint32_t junk = junk_.Word();
    uc_reg_write(uc_, reg, &junk);
  }
  system.SetCommandLine(commandLine);

  // The two zeros mean no limit on time or instructions, so a program that loops forever is ended
  // by the block budget in OnBlock.
  uc_err ended = uc_emu_start(uc_, entry_, 0xFFFFFFF0u, 0, 0);
  // When a hook has already given its reason, the engine's error only follows from it and is left
  // out.
  if (ended != UC_ERR_OK && run.problems.empty()) {
    uint32_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    run.problems.push_back(std::string("the emulator stopped: ") + uc_strerror(ended) + " at " +
                           Describe(eip));
  }
  run.exited = system.exited;
  run.exitCode = system.exitCode;
  // Catches an end that neither the engine nor a hook objected to, but in which ExitProcess was
  // never recorded.
  if (!run.exited && run.problems.empty()) {
    uint32_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    run.problems.push_back("the run ended without ExitProcess, at " + Describe(eip));
  }
  storage_.EndRun();
  run_ = nullptr;
  return run;
}

// One hook covers the whole page of stubs, and the address reached tells ServeImport which
// function is being called.
void ShippedPe32::OnStub(uc_engine*, uint64_t address, uint32_t, void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  program.coverage_.CalledOut();
  program.ServeImport(static_cast<uint32_t>(address));
}

EMULATOR_HOT_PATH void ShippedPe32::OnBlock(uc_engine*, uint64_t address, uint32_t size,
                                            void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  if (program.run_ == nullptr || program.stopped_) return;
  const uint32_t at = static_cast<uint32_t>(address - program.textStart_);
  program.runningBlock_ = at;
  // At least 1, so that a block that has run stays distinct from the 0 Run sets at the start.
  program.runningBlockSize_ = std::max<uint32_t>(size, 1);
  // The check comes before the counting, so a block the chosen CPU cannot run adds neither to the
  // coverage nor to the budget.
  if (!RunsBlock(program.text_, *program.cpu_, at, size)) {
    RefuseBlock(program.text_, *program.cpu_, program.textStart_, at, size, program);
    return;
  }
  program.counters_.Ran(at);
  program.coverage_.Ran(at, size);
  // With a budget of 100, the 101st block is the one that stops the run.
  if (++program.run_->blocks > program.options_.blockBudget) {
    program.Problem("no ExitProcess within " + std::to_string(program.options_.blockBudget) +
                    " blocks of code; running " + program.Describe(static_cast<uint32_t>(address)));
  }
}

void ShippedPe32::OnAligned(uc_engine* uc, uint64_t address, uint32_t, void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  if (program.run_ == nullptr || program.stopped_) return;
  const uint32_t at = static_cast<uint32_t>(address);
  // The decoded instructions are looked up by their offset in the code, not by address.
  const DecodedInstruction* instruction = program.text_.StartingAt(at - program.textStart_);
  if (instruction != nullptr) AlignedOperand(uc, *program.cpu_, *instruction, at, program);
}

void ShippedPe32::OnInstruction(uc_engine* uc, uint64_t address, uint32_t, void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  if (program.run_ == nullptr) return;
  const uint8_t* code = program.imageMemory_ + (address - kImageBase);
  // A REP instruction comes back to itself for every iteration and once more to find
  // ECX at 0: that last visit is no iteration.
  if (IsRepString(code) && address == program.lastInstruction_) {
    // For a rep movsd with ECX at 3, the visits see 3, 2, 1 and 0, and the last is dropped, giving
    // 3. With ECX at 0 from the start, the single visit still counts as one, because
    // lastInstruction_ does not match yet.
    uint32_t ecx = 0;
    uc_reg_read(uc, UC_X86_REG_ECX, &ecx);
    if (ecx == 0) return;
  }
  program.lastInstruction_ = address;
  ++program.run_->instructions;
}

EMULATOR_HOT_PATH void ShippedPe32::OnStorageAccess(uc_engine* uc, uc_mem_type type,
                                                    uint64_t address, int size, int64_t,
                                                    void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  if (program.run_ == nullptr || program.stopped_) return;
  const uint32_t at = static_cast<uint32_t>(address);
  const uint32_t bytes = static_cast<uint32_t>(size);
  // The engine knows only pages and their protection; whether these particular bytes may be
  // touched is for the storage to say.
  if (program.storage_.MayTouch(at, bytes)) return;
  uint32_t eip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  program.Problem(program.AccessProblem(type == UC_MEM_WRITE, at, bytes, eip));
}

// Returning true makes Unicorn retry the access, which is right only once the stack has grown to
// cover it; false ends the emulation with an error.
bool ShippedPe32::OnBadAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t,
                              void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  uint32_t eip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  const uint32_t at = static_cast<uint32_t>(address);
  const bool write = type == UC_MEM_WRITE_UNMAPPED;
  if ((write || type == UC_MEM_READ_UNMAPPED) && program.stack_.InReserve(at)) {
    // Read before OnUnmapped is called, so that the message names the guard page as it stood when
    // the access was made.
    const uint32_t guard = program.stack_.guardPage();
    switch (program.stack_.OnUnmapped(at)) {
      case GuestStack::Touch::kGrown: return true;
      case GuestStack::Touch::kPastGuard:
        program.Problem(program.AccessProblem(write, at, static_cast<uint32_t>(size), eip) +
                        "; the stack grows a page at a time by its guard page at " + Hex(guard) +
                        ", and the build has no stack probes, so a frame or an alloca that "
                        "steps over the guard page faults");
        return false;
      case GuestStack::Touch::kPastReserve:
        program.Problem("the stack overflows its reserve: " +
                        program.AccessProblem(write, at, static_cast<uint32_t>(size), eip));
        return false;
      // Not a matter of the stack's growth, so it is reported below like any other bad access.
      case GuestStack::Touch::kElsewhere: break;
    }
  }
  const char* what = "an access";
  switch (type) {
    case UC_MEM_READ_UNMAPPED: what = "a read of unmapped memory"; break;
    case UC_MEM_WRITE_UNMAPPED: what = "a write to unmapped memory"; break;
    case UC_MEM_FETCH_UNMAPPED: what = "a jump to unmapped memory"; break;
    case UC_MEM_READ_PROT: what = "a read of unreadable memory"; break;
    case UC_MEM_WRITE_PROT: what = "a write to read-only memory"; break;
    case UC_MEM_FETCH_PROT: what = "a jump into memory that is not code"; break;
    default: break;
  }
  program.Problem(std::string(what) + ", " + Bytes(size) + " at " + program.Describe(at) +
                  ", by the instruction at " + program.Describe(eip));
  return false;
}

// No interrupt is served, so any that arrives ends the run; an int3, for example, is reported as
// interrupt 3.
void ShippedPe32::OnInterrupt(uc_engine* uc, uint32_t number, void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  uint32_t eip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  program.Problem("interrupt " + std::to_string(number) + " at " + program.Describe(eip));
}

bool ShippedPe32::OnInvalidInstruction(uc_engine* uc, void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  uint32_t eip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  program.Problem("an invalid instruction at " + program.Describe(eip));
  // False tells Unicorn that the instruction was not handled, so emulation does not go on past it.
  return false;
}

int ShippedPe32::OnCpuid(uc_engine* uc, void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  // The answer depends on the CPU chosen for this run, so one loaded program can be run as if on
  // different processors.
  AnswerCpuid(uc, *program.cpu_);
  return 1;  // answered here
}

}  // namespace emulated
