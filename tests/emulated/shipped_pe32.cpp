#include "tests/emulated/shipped_pe32.h"

#include <capstone/capstone.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/emulated/served_imports.h"
#include "tests/support/printable.h"

namespace emulated {

namespace {

constexpr uint32_t kPage = 0x1000;
// The guest's address space. The image goes away from its preferred base, so that its
// base relocations must be right; the rest are the system's, each in a region of its own
// with nothing mapped between, so that a stray pointer faults.
constexpr uint32_t kImageBase = ShippedPe32::kLoadBase;
// The stack, as large as the image asks for its main thread, ends here.
constexpr uint32_t kStackTop = 0x01000000;
constexpr uint32_t kArenaBase = 0x20000000;
constexpr uint32_t kArenaSize = 0x10000000;
// What the pages of a block hold around its own bytes, the same in every run.
constexpr uint8_t kSlackByte = 0xF5;
constexpr uint32_t kStubBase = 0x7FF00000;
constexpr uint32_t kStubBytes = 8;  // each import's stub: ret n, or int3 for the unknown
constexpr uint32_t kStringsBase = 0x7FF10000;
constexpr uint32_t kStringsSize = 0x00010000;
// What a call leaves in the registers that the calling convention does not keep, and
// what the registers hold at the entry point: code that counts on either fails.
constexpr uint32_t kScribble = 0x5CA1AB1E;
// The x87 control word a new thread begins with on Windows.
constexpr uint16_t kThreadControlWord = 0x027F;

// The two CPUs a run may have: what CPUID leaf 1 says of each (the signature in EAX, the
// features in EDX) and what the run then lets the program execute. Both say nothing in
// ECX, so neither has SSE3 or anything later.
struct CpuModel {
  const char* name;
  uint32_t signature;
  uint32_t features;
  CpuNeed offers;
};
// EDX of CPUID leaf 1: the i686's features (x87, TSC, CX8, CMOV), and those that come with
// SSE2 (MMX, FXSR, SSE, SSE2).
constexpr uint32_t kI686Features = 1u << 0 | 1u << 4 | 1u << 8 | 1u << 15;
constexpr uint32_t kSse2Features = 1u << 23 | 1u << 24 | 1u << 25 | 1u << 26;
// EAX: family 6 for both, the plain i686 as its first model.
constexpr CpuModel kWithSse2{"the CPU with SSE2", 0x06F6, kI686Features | kSse2Features,
                             CpuNeed::kSse2};
constexpr CpuModel kWithoutSse2{"the CPU without SSE2", 0x0611, kI686Features, CpuNeed::kI686};
const CpuModel& ModelOf(const RunSettings& settings) {
  return settings.sse2 ? kWithSse2 : kWithoutSse2;
}

// Who gives a block back when no import of the program's does: the scripted system, and
// its reset between runs.
const std::string kBetweenRuns = "the scripted system between runs";
const std::string kNoImport = "the scripted system";

std::string Bytes(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Unicorn's number for one of the general registers as Capstone numbers it; 0 for others.
int UnicornRegister(int capstone) {
  switch (capstone) {
    case X86_REG_EAX: return UC_X86_REG_EAX;
    case X86_REG_EBX: return UC_X86_REG_EBX;
    case X86_REG_ECX: return UC_X86_REG_ECX;
    case X86_REG_EDX: return UC_X86_REG_EDX;
    case X86_REG_ESI: return UC_X86_REG_ESI;
    case X86_REG_EDI: return UC_X86_REG_EDI;
    case X86_REG_EBP: return UC_X86_REG_EBP;
    case X86_REG_ESP: return UC_X86_REG_ESP;
    default: return 0;
  }
}

uint32_t RoundUp(uint32_t value) { return (value + kPage - 1) & ~(kPage - 1); }

uint32_t ReadU32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

// A string instruction behind a REP prefix (an operand-size prefix may come between).
bool IsRepString(const uint8_t* at) {
  if (at[0] != 0xF3 && at[0] != 0xF2) return false;
  uint8_t opcode = at[1] == 0x66 ? at[2] : at[1];
  return opcode >= 0xA4 && opcode <= 0xAF;
}

}  // namespace

// A block handed out in the current run. Its pages are [firstPage, endPage); its bytes end
// as near endPage as the 8-byte alignment lets them.
struct ShippedPe32::Block {
  uint32_t start;
  uint32_t size;
  uint32_t firstPage;
  uint32_t endPage;
  const std::string* obtainedBy;   // the import whose call asked for it
  const std::string* givenBackBy;  // null while the program holds it
};

struct ShippedPe32::Region {
  std::string name;
  uint32_t guest;
  uint32_t size;
  uint32_t perms;
  uint8_t* host;
  bool owned;  // unmapped from this process when the program goes
};

std::unique_ptr<ShippedPe32> ShippedPe32::Load(const std::string& program,
                                               const std::string& debugCopy,
                                               const LoadOptions& options, std::string& error) {
  std::unique_ptr<ShippedPe32> loaded(new ShippedPe32);
  loaded->options_ = options;
  if (!loaded->Build(program, debugCopy, error)) return nullptr;
  scripted::SetServedProgram(loaded.get());
  scripted::SetBlockSource(loaded.get());
  return loaded;
}

ShippedPe32::~ShippedPe32() {
  // Whatever the last run left is given back while the guest memory is still there.
  scripted::ResetOs();
  scripted::SetServedProgram(nullptr);
  scripted::SetBlockSource(nullptr);
  if (context_ != nullptr) uc_context_free(context_);
  if (uc_ != nullptr) uc_close(uc_);
  for (const std::unique_ptr<Region>& region : regions_) {
    if (region->owned) munmap(region->host, region->size);
  }
}

bool ShippedPe32::Map(const std::string& name, uint32_t guest, uint32_t size, uint32_t perms,
                      uint8_t* host, std::string& error) {
  bool owned = host == nullptr;
  if (owned) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
      error = "cannot reserve " + std::to_string(size) + " bytes for " + name;
      return false;
    }
    host = static_cast<uint8_t*>(memory);
  }
  regions_.push_back(std::unique_ptr<Region>(new Region{name, guest, size, perms, host, owned}));
  uc_err mapped = uc_mem_map_ptr(uc_, guest, size, perms, host);
  if (mapped != UC_ERR_OK) {
    error = "cannot map " + name + " at " + Hex(guest) + ": " + uc_strerror(mapped);
    return false;
  }
  return true;
}

bool ShippedPe32::Build(const std::string& program, const std::string& debugCopy,
                        std::string& error) {
  if (!ReadPe32(program, image_, error) || !debugCopy_.Load(debugCopy, image_, error)) {
    return false;
  }
  if (image_.preferredBase == kImageBase) {
    error = program + " prefers the base the emulator moves it to";
    return false;
  }
  uc_err opened = uc_open(UC_ARCH_X86, UC_MODE_32, &uc_);
  if (opened != UC_ERR_OK) {
    error = std::string("cannot start the emulator: ") + uc_strerror(opened);
    uc_ = nullptr;
    return false;
  }

  // The image: laid out in memory of its own, moved to its new base, each section mapped
  // at its own protection and the headers read-only.
  const uint32_t imageSize = RoundUp(image_.sizeOfImage);
  void* memory =
      mmap(nullptr, imageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    error = "cannot lay out the image";
    return false;
  }
  uint8_t* image = static_cast<uint8_t*>(memory);
  imageMemory_ = image;
  std::copy_n(image_.headers.begin(), std::min<size_t>(image_.headers.size(), imageSize), image);
  for (const Pe32Section& section : image_.sections) {
    std::copy(section.bytes.begin(), section.bytes.end(), image + section.rva);
  }
  const uint32_t delta = kImageBase - image_.preferredBase;
  for (uint32_t rva : image_.relocations) {
    if (rva > imageSize - 4) {
      error = "a base relocation at " + Hex(rva) + " lies outside the image";
      munmap(memory, imageSize);
      return false;
    }
    uint32_t word = ReadU32(image + rva) + delta;
    std::memcpy(image + rva, &word, 4);
  }
  std::vector<uint8_t> stubs(kPage, 0xCC);
  for (size_t i = 0; i < image_.imports.size(); ++i) {
    const Pe32Import& import = image_.imports[i];
    uint32_t stub = kStubBase + kStubBytes * static_cast<uint32_t>(i);
    if (import.slotRva > imageSize - 4 || (i + 2) * kStubBytes > kPage) {
      error = "the import slot of " + import.function + " lies outside the image";
      munmap(memory, imageSize);
      return false;
    }
    std::memcpy(image + import.slotRva, &stub, 4);
    served_.push_back(FindServedImport(import.function));
    if (const ServedImport* served = served_.back()) {
      uint16_t popped = static_cast<uint16_t>(4 * served->arguments);
      stubs[kStubBytes * i] = 0xC2;  // ret n
      std::memcpy(&stubs[kStubBytes * i + 1], &popped, 2);
    }
  }
  entryReturn_ = kStubBase + kStubBytes * static_cast<uint32_t>(image_.imports.size());

  const uint32_t firstSection = image_.sections.empty() ? imageSize : image_.sections[0].rva;
  regions_.push_back(std::unique_ptr<Region>(
      new Region{"firstline.exe", kImageBase, imageSize, UC_PROT_NONE, image, true}));
  if (uc_mem_map_ptr(uc_, kImageBase, firstSection, UC_PROT_READ, image) != UC_ERR_OK) {
    error = "cannot map the image's headers";
    return false;
  }
  for (const Pe32Section& section : image_.sections) {
    uint32_t perms = (section.readable ? UC_PROT_READ : 0) |
                     (section.writable ? UC_PROT_WRITE : 0) |
                     (section.executable ? UC_PROT_EXEC : 0);
    uint32_t size = RoundUp(section.virtualSize);
    uc_err mapped = uc_mem_map_ptr(uc_, kImageBase + section.rva, size, perms, image + section.rva);
    if (mapped != UC_ERR_OK) {
      error = "cannot map section " + section.name + ": " + uc_strerror(mapped);
      return false;
    }
    if (section.executable) {
      textStart_ = kImageBase + section.rva;
      textEnd_ = textStart_ + section.virtualSize;
    }
  }
  if (textStart_ == 0) {
    error = program + " has no code section";
    return false;
  }
  if (!text_.Decode(image + (textStart_ - kImageBase), textEnd_ - textStart_, textStart_, error)) {
    return false;
  }

  const uint32_t stackSize = RoundUp(image_.stackReserve);
  if (stackSize == 0 || stackSize > kStackTop) {
    error = program + " asks for a stack of " + std::to_string(image_.stackReserve) + " bytes";
    return false;
  }
  if (!Map("the stack", kStackTop - stackSize, stackSize, UC_PROT_READ | UC_PROT_WRITE, nullptr,
           error) ||
      !Map("the string allocator's and GlobalAlloc's storage", kArenaBase, kArenaSize,
           UC_PROT_READ | UC_PROT_WRITE, nullptr, error) ||
      !Map("the import stubs", kStubBase, kPage, UC_PROT_READ | UC_PROT_EXEC, nullptr, error) ||
      !Map("the system's strings", kStringsBase, kStringsSize, UC_PROT_READ, nullptr, error)) {
    return false;
  }
  std::memcpy(RegionOf(kStubBase, kPage)->host, stubs.data(), stubs.size());
  arena_ = RegionOf(kArenaBase, kArenaSize);
  entry_ = kImageBase + image_.entryRva;
  stateAddress_ = debugCopy_.layout().processState - image_.preferredBase + kImageBase;
  if (RegionOf(stateAddress_, debugCopy_.layout().channelListHead + 4) == nullptr) {
    error = "the run-time's state at " + Hex(stateAddress_) + " lies outside the image";
    return false;
  }

  uc_hook hook;
  bool hooked =
      uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnStub), this, kStubBase,
                  kStubBase + kPage - 1) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&OnBlock), this, textStart_,
                  textEnd_ - 1) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&OnBadAccess), this, 1,
                  0) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                  reinterpret_cast<void*>(&OnArenaAccess), this, kArenaBase,
                  kArenaBase + kArenaSize - 1) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this, 1, 0) ==
          UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&OnInvalidInstruction),
                  this, 1, 0) == UC_ERR_OK &&
      uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&OnCpuid), this, 1, 0,
                  UC_X86_INS_CPUID) == UC_ERR_OK;
  if (hooked && options_.countInstructions) {
    hooked = uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnInstruction), this,
                         textStart_, textEnd_ - 1) == UC_ERR_OK;
  }
  if (!hooked) {
    error = "cannot hook the emulator";
    return false;
  }

  // The registers at the entry point: the stack's top below a return into a trap, every
  // other register scribbled, the x87 unit as a new thread has it.
  uint32_t esp = kStackTop - 16;
  uint32_t eflags = 0x202;
  uint32_t scribble = kScribble;
  uint16_t controlWord = kThreadControlWord;
  for (int reg : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                  UC_X86_REG_EDI, UC_X86_REG_EBP}) {
    uc_reg_write(uc_, reg, &scribble);
  }
  uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
  uc_reg_write(uc_, UC_X86_REG_EFLAGS, &eflags);
  uc_reg_write(uc_, UC_X86_REG_FPCW, &controlWord);
  if (uc_context_alloc(uc_, &context_) != UC_ERR_OK ||
      uc_context_save(uc_, context_) != UC_ERR_OK) {
    error = "cannot keep the emulator's registers";
    return false;
  }
  return true;
}

size_t ShippedPe32::TextSize() const { return textEnd_ - textStart_; }

std::string ShippedPe32::CoverageLog() const {
  const uint32_t text = textStart_ - kImageBase + image_.preferredBase;
  auto block = [text](uint64_t key) {
    return Hex(text + (key & 0xFFFF)) + " " + Hex(key >> 16 & 0xFFFF);
  };
  std::vector<uint64_t> blocks(blocksRun_.begin(), blocksRun_.end());
  std::vector<uint64_t> pairs(pairsRun_.begin(), pairsRun_.end());
  std::sort(blocks.begin(), blocks.end());
  std::sort(pairs.begin(), pairs.end());
  std::string log = "firstline.exe on the emulator: " + std::to_string(runsRecorded_) + " runs, " +
                    std::to_string(blocksRecorded_) + " blocks run\n";
  for (uint64_t key : blocks) log += "block " + block(key) + "\n";
  for (uint64_t pair : pairs) {
    log += "after " + block(pair >> 32) + " " + Hex(text + (pair & 0xFFFF)) + "\n";
  }
  return log;
}

void ShippedPe32::SetBlockCounters(uint8_t* counters, size_t size) {
  counters_ = counters;
  counterCount_ = size;
}

ShippedPe32::Region* ShippedPe32::RegionOf(uint32_t address, uint32_t size) {
  for (const std::unique_ptr<Region>& region : regions_) {
    if (address >= region->guest && address - region->guest <= region->size &&
        size <= region->size - (address - region->guest)) {
      return region.get();
    }
  }
  return nullptr;
}

const ShippedPe32::Region* ShippedPe32::RegionOf(uint32_t address, uint32_t size) const {
  return const_cast<ShippedPe32*>(this)->RegionOf(address, size);
}

void ShippedPe32::Problem(const std::string& what) {
  // The first thing that goes wrong stops the run; what its hooks say after it follows
  // from it.
  if (run_ != nullptr && !stopped_) run_->problems.push_back(what);
  Stop();
}

void ShippedPe32::Stop() {
  if (!stopped_) uc_emu_stop(uc_);
  stopped_ = true;
}

std::string ShippedPe32::Describe(uint32_t address) const {
  const Region* region = RegionOf(address, 1);
  if (region == nullptr) return Hex(address) + " (mapped nowhere)";
  if (region == arena_) return Hex(address) + " (" + AgainstBlocks(address, 1) + ")";
  if (region->guest != kImageBase) return Hex(address) + " (" + region->name + ")";
  uint32_t rva = address - kImageBase;
  std::string where = "firstline.exe+" + Hex(rva);
  for (const Pe32Section& section : image_.sections) {
    if (rva >= section.rva && rva < section.rva + RoundUp(section.virtualSize)) {
      where += " in " + section.name;
      if (section.executable) {
        where += ", at " + debugCopy_.Where(image_.preferredBase + rva);
      }
    }
  }
  return where;
}

void* ShippedPe32::GuestBytes(uint32_t address, uint32_t size, bool writable,
                              const std::string& what) {
  Region* region = RegionOf(address, size);
  bool allowed = region != nullptr && region->guest != kImageBase &&
                 (region->perms & UC_PROT_READ) != 0 &&
                 (!writable || (region->perms & UC_PROT_WRITE) != 0);
  if (region != nullptr && region->guest == kImageBase) {
    // In the image: the section's own protection decides.
    uint32_t rva = address - kImageBase;
    for (const Pe32Section& section : image_.sections) {
      if (rva >= section.rva &&
          rva - section.rva + uint64_t{size} <= RoundUp(section.virtualSize)) {
        allowed = section.readable && (!writable || section.writable);
      }
    }
  }
  if (!allowed) {
    Problem(what + ": " + std::to_string(size) + " bytes at " + Describe(address) + ", which " +
            (writable ? "the system could not write" : "the system could not read"));
    return nullptr;
  }
  // In the storage the system hands out: all of one block the program holds, as the
  // system knows its blocks to the byte.
  if (region == arena_ && BlockWithBytes(address, size) < 0) {
    Problem(what + ": " + Bytes(size) + " at " + Hex(address) + ", " +
            AgainstBlocks(address, size) + ", which the system could not " +
            (writable ? "write" : "read"));
    return nullptr;
  }
  return region->host + (address - region->guest);
}

const char* ShippedPe32::GuestString(uint32_t address, const std::string& what) {
  if (GuestBytes(address, 1, false, what) == nullptr) return nullptr;
  const Region* region = RegionOf(address, 1);
  const uint8_t* start = region->host + (address - region->guest);
  uint32_t room = region->size - (address - region->guest);
  std::string within = region->name;
  if (region == arena_) {
    const Block& block = blocks_[BlockWithBytes(address, 1)];
    room = block.start + block.size - address;
    within = "the end of a block of " + Bytes(block.size) + " (" + *block.obtainedBy + ")";
  }
  const void* end = std::memchr(start, 0, room);
  if (end == nullptr) {
    Problem(what + " at " + Describe(address) + " runs past " + within + " without a NUL");
    return nullptr;
  }
  return reinterpret_cast<const char*>(start);
}

void* ShippedPe32::Opaque(uint32_t value) const {
  const Region* region = RegionOf(value, 0);
  if (value == 0 || region == nullptr) return reinterpret_cast<void*>(uintptr_t{value});
  return region->host + (value - region->guest);
}

uint32_t ShippedPe32::GuestAddress(const void* pointer, const std::string& what) {
  if (pointer == nullptr) return 0;
  const uint8_t* at = static_cast<const uint8_t*>(pointer);
  for (const std::unique_ptr<Region>& region : regions_) {
    if (at >= region->host && at <= region->host + region->size) {
      return region->guest + static_cast<uint32_t>(at - region->host);
    }
  }
  uintptr_t value = reinterpret_cast<uintptr_t>(pointer);
  if (value > 0xFFFFFFFFu) {
    Problem(what + " is a pointer of this process's, not the program's");
    return 0;
  }
  return static_cast<uint32_t>(value);
}

uint32_t ShippedPe32::PlaceString(const std::string& text, const std::string& what) {
  Region* strings = RegionOf(kStringsBase, kStringsSize);
  if (text.size() + 1 > kStringsSize - stringsNext_) {
    Problem(what + " of " + std::to_string(text.size()) + " bytes does not fit the " +
            std::to_string(kStringsSize) + " the emulator keeps for the system's strings");
    return 0;
  }
  std::memcpy(strings->host + stringsNext_, text.c_str(), text.size() + 1);
  uint32_t address = kStringsBase + stringsNext_;
  stringsNext_ += static_cast<uint32_t>(text.size()) + 1;
  return address;
}

void* ShippedPe32::Obtain(size_t bytes) {
  // On 8-byte boundaries, as the system's blocks are on 32-bit, and as near the end of
  // its last page as that lets it end; the page before its first belongs to no block.
  const uint64_t rounded = (uint64_t{bytes} + 7) & ~uint64_t{7};
  const uint64_t pages = std::max<uint64_t>(1, (rounded + kPage - 1) / kPage);
  const uint64_t firstPage = uint64_t{arenaNext_} + kPage;
  const uint64_t endPage = firstPage + pages * kPage;
  if (endPage + kPage > kArenaSize) return nullptr;
  const uint64_t start = endPage - rounded;
  uint8_t* host = arena_->host;
  std::memset(host + firstPage, kSlackByte, start - firstPage);
  std::memset(host + start + bytes, kSlackByte, endPage - start - bytes);
  arenaNext_ = static_cast<uint32_t>(endPage);
  blocks_.push_back({kArenaBase + static_cast<uint32_t>(start), static_cast<uint32_t>(bytes),
                     kArenaBase + static_cast<uint32_t>(firstPage),
                     kArenaBase + static_cast<uint32_t>(endPage),
                     serving_ != nullptr ? serving_ : &kNoImport, nullptr});
  return host + start;
}

void ShippedPe32::Give(void* block) {
  // Its pages are gone to the program from now on, and never handed out again in the
  // same run.
  const uint32_t address =
      kArenaBase + static_cast<uint32_t>(static_cast<uint8_t*>(block) - arena_->host);
  for (size_t i = blocks_.size(); i-- > 0;) {
    if (blocks_[i].start == address && blocks_[i].givenBackBy == nullptr) {
      blocks_[i].givenBackBy = run_ == nullptr       ? &kBetweenRuns
                               : serving_ != nullptr ? serving_
                                                     : &kNoImport;
      lastBlock_ = -1;
      return;
    }
  }
}

int ShippedPe32::BlockWithPages(uint32_t address, uint32_t size) const {
  // The blocks lie in address order: the last one that begins at or below the address.
  auto after =
      std::upper_bound(blocks_.begin(), blocks_.end(), address,
                       [](uint32_t at, const Block& block) { return at < block.firstPage; });
  if (after == blocks_.begin()) return -1;
  const Block& block = *(after - 1);
  if (block.givenBackBy != nullptr || uint64_t{address} + size > block.endPage) return -1;
  return static_cast<int>(after - 1 - blocks_.begin());
}

int ShippedPe32::BlockWithBytes(uint32_t address, uint32_t size) const {
  const int index = BlockWithPages(address, size);
  if (index < 0) return -1;
  const Block& block = blocks_[index];
  if (address < block.start || uint64_t{address} + size > uint64_t{block.start} + block.size) {
    return -1;
  }
  return index;
}

std::string ShippedPe32::AgainstBlocks(uint32_t address, uint32_t size) const {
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

bool ShippedPe32::Accesses(const DecodedInstruction& instruction, uint32_t& address,
                           uint32_t& size) const {
  for (const MemoryOperand& operand : instruction.memory) {
    uint64_t at = static_cast<uint64_t>(operand.displacement);
    bool known = true;
    for (const auto& [reg, scale] :
         {std::pair{operand.base, 1}, std::pair{operand.index, operand.scale}}) {
      if (reg == 0) continue;
      const int unicorn = UnicornRegister(reg);
      uint32_t value = 0;
      known = known && unicorn != 0 && uc_reg_read(uc_, unicorn, &value) == UC_ERR_OK;
      at += uint64_t{value} * static_cast<uint64_t>(scale);
    }
    at &= 0xFFFFFFFFu;
    if (known && at <= address && uint64_t{address} + size <= at + operand.size) {
      address = static_cast<uint32_t>(at);
      size = operand.size;
      return true;
    }
  }
  return false;
}

std::string ShippedPe32::AccessProblem(bool write, uint32_t address, uint32_t size,
                                       uint32_t eip) const {
  // Unicorn says where the program is as of the last instruction that told it, which for
  // an SSE load or store can be one before it; and it reports a wide access in parts. So
  // the instruction is the one of the running block, from there on, whose memory operand
  // holds the access by the registers as they are, and that operand says how wide it is.
  const uint32_t start = textStart_ + runningBlock_;
  const uint32_t end = start + runningBlockSize_;
  uint32_t from = eip >= start && eip < end ? eip : start;
  for (int pass = 0; pass < 2 && runningBlockSize_ != 0; ++pass, from = start) {
    for (uint32_t at = from; at < end;) {
      const DecodedInstruction* instruction = text_.StartingAt(at - textStart_);
      if (instruction == nullptr) break;
      if (Accesses(*instruction, address, size)) {
        eip = at;
        pass = 2;
        break;
      }
      at += instruction->size;
    }
  }
  std::string made;
  if (eip >= textStart_ && eip < textEnd_) {
    if (const DecodedInstruction* instruction = text_.StartingAt(eip - textStart_)) {
      made = ": " + instruction->text;
    }
  }
  return std::string(write ? "a write of " : "a read of ") + Bytes(size) + " at " + Hex(address) +
         ", " + AgainstBlocks(address, size) + ", by the instruction at " + Describe(eip) + made;
}

scripted::ProgramState ShippedPe32::State() const {
  const RunTimeLayout& layout = debugCopy_.layout();
  const Region* image = RegionOf(stateAddress_, 1);
  const uint8_t* state = image->host + (stateAddress_ - image->guest);
  uint16_t controlWord = 0;
  uc_reg_read(uc_, UC_X86_REG_FPCW, &controlWord);
  int channels = 0;
  // The list, read as the program keeps it; a broken one counts as far as it can be read.
  for (uint32_t channel = ReadU32(state + layout.channelListHead); channel != 0 && channels < 64;
       ++channels) {
    const Region* region = RegionOf(channel + layout.channelNext, 4);
    if (region == nullptr) break;
    channel = ReadU32(region->host + (channel + layout.channelNext - region->guest));
  }
  return {static_cast<int32_t>(ReadU32(state + layout.gateLock)),
          static_cast<int32_t>(ReadU32(state + layout.channelListLock)),
          static_cast<int32_t>(ReadU32(state + layout.openLock)), controlWord, channels};
}

EmulatedRun ShippedPe32::Run(const std::string& commandLine, const RunSettings& settings) {
  EmulatedRun run;
  scripted::ScriptedOs& system = scripted::Os();
  if (system.LiveAllocations() != 0) {
    run.problems.push_back("the scripted system still holds storage from before the run");
    return run;
  }
  run_ = &run;
  settings_ = settings;
  stopped_ = false;
  lastInstruction_ = 0;
  previousBlock_ = 0;
  if (recording_) ++runsRecorded_;
  offered_ = ModelOf(settings).offers;
  blocks_.clear();
  lastBlock_ = -1;
  runningBlockSize_ = 0;
  arenaNext_ = 0;
  stringsNext_ = 0;
  for (size_t i = 0; i < image_.sections.size(); ++i) {
    const Pe32Section& section = image_.sections[i];
    if (!section.writable) continue;
    // The section as the file gives it: its bytes, then zeros.
    uint8_t* host = imageMemory_ + section.rva;
    std::memset(host, 0, RoundUp(section.virtualSize));
    std::copy(section.bytes.begin(), section.bytes.end(), host);
  }
  uc_context_restore(uc_, context_);
  uint32_t esp = 0;
  uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
  Region* stack = RegionOf(esp, 4);
  std::memcpy(stack->host + (esp - stack->guest), &entryReturn_, 4);
  system.SetCommandLine(commandLine);

  uc_err ended = uc_emu_start(uc_, entry_, 0xFFFFFFF0u, 0, 0);
  if (ended != UC_ERR_OK && run.problems.empty()) {
    uint32_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    run.problems.push_back(std::string("the emulator stopped: ") + uc_strerror(ended) + " at " +
                           Describe(eip));
  }
  run.exited = system.exited;
  run.exitCode = system.exitCode;
  if (!run.exited && run.problems.empty()) {
    uint32_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    run.problems.push_back("the run ended without ExitProcess, at " + Describe(eip));
  }
  run_ = nullptr;
  return run;
}

void ShippedPe32::ServeImport(uint32_t stub) {
  if (stub == entryReturn_) {
    Problem("the entry point returned instead of calling ExitProcess");
    return;
  }
  const uint32_t index = (stub - kStubBase) / kStubBytes;
  if ((stub - kStubBase) % kStubBytes != 0 || index >= image_.imports.size()) {
    Problem("the program ran the import stubs at " + Hex(stub) + ", which stand for no import");
    return;
  }
  const Pe32Import& import = image_.imports[index];
  uint32_t esp = 0;
  uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
  const Region* stack = RegionOf(esp, 4);
  if (stack == nullptr) {
    Problem(import.function + " called with the stack at " + Hex(esp));
    return;
  }
  const uint32_t back = ReadU32(stack->host + (esp - stack->guest));
  // Reached by a call through its slot: `call [slot]`, or `call reg` with the slot's
  // value in the register, right before the return address, in the program's code.
  bool called = false;
  if (back >= textStart_ + 6 && back <= textEnd_) {
    const uint8_t* code = imageMemory_ + (back - kImageBase);
    const uint32_t slot = kImageBase + import.slotRva;
    if (code[-6] == 0xFF && code[-5] == 0x15 && ReadU32(code - 4) == slot) called = true;
    if (code[-2] == 0xFF && (code[-1] & 0xF8) == 0xD0) {
      static const int kRegisters[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                        UC_X86_REG_EBX, UC_X86_REG_ESP, UC_X86_REG_EBP,
                                        UC_X86_REG_ESI, UC_X86_REG_EDI};
      uint32_t target = 0;
      uc_reg_read(uc_, kRegisters[code[-1] & 7], &target);
      if (target == stub) called = true;
    }
  }
  if (!called) {
    Problem(import.library + "!" + import.function + " reached other than by a call through its " +
            "slot: the return address is " + Describe(back));
    return;
  }
  const ServedImport* served = served_[index];
  if (served == nullptr) {
    Problem("firstline.exe called " + import.library + "!" + import.function +
            ", which the scripted system does not know, from " + Describe(back));
    return;
  }
  uint32_t arguments[8] = {};
  const Region* frame = RegionOf(esp + 4, 4 * served->arguments);
  if (frame == nullptr) {
    Problem(import.function + "'s arguments lie outside the stack, at " + Hex(esp + 4));
    return;
  }
  std::memcpy(arguments, frame->host + (esp + 4 - frame->guest),
              sizeof(uint32_t) * served->arguments);
  uint32_t result = 0;
  serving_ = &import.function;
  const bool servedWell = served->serve(*this, arguments, result);
  serving_ = nullptr;
  if (!servedWell) {
    if (run_ != nullptr && !run_->problems.empty()) {
      run_->problems.back() += ", called from " + Describe(back);
    }
    return;
  }
  if (scripted::Os().exited) {
    Stop();
    return;
  }
  uint32_t scribble = kScribble;
  uc_reg_write(uc_, UC_X86_REG_EAX, &result);
  uc_reg_write(uc_, UC_X86_REG_ECX, &scribble);
  uc_reg_write(uc_, UC_X86_REG_EDX, &scribble);
}

void ShippedPe32::OnStub(uc_engine*, uint64_t address, uint32_t, void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  program.previousBlock_ = 0;
  program.ServeImport(static_cast<uint32_t>(address));
}

void ShippedPe32::OnBlock(uc_engine*, uint64_t address, uint32_t size, void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  if (program.run_ == nullptr || program.stopped_) return;
  const size_t at = static_cast<size_t>(address - program.textStart_);
  if (!program.CheckBlock(static_cast<uint32_t>(at), size)) return;
  if (at < program.counterCount_) ++program.counters_[at];
  if (program.recording_) {
    // A block's key: its offset in .text and its size, both below 2^16, and never 0.
    const uint64_t key = uint64_t{size} << 16 | at;
    if (program.previousBlock_ != key) program.blocksRun_.insert(key);
    if (program.previousBlock_ != 0) program.pairsRun_.insert(program.previousBlock_ << 32 | key);
    program.previousBlock_ = key;
    ++program.blocksRecorded_;
  }
  if (++program.run_->blocks > program.options_.blockBudget) {
    program.Problem("no ExitProcess within " + std::to_string(program.options_.blockBudget) +
                    " blocks of code; running " + program.Describe(static_cast<uint32_t>(address)));
  }
}

bool ShippedPe32::CheckBlock(uint32_t offset, uint32_t size) {
  // The emulator's blocks run straight through, so each one that begins where .text's
  // sweep found an instruction runs exactly the instructions the sweep found, and a block
  // stopped here runs none of them.
  const uint32_t end = offset + std::max<uint32_t>(size, 1);
  runningBlock_ = offset;
  runningBlockSize_ = end - offset;
  if (text_.RunsOn(offered_, offset, end)) return true;
  const uint32_t address = textStart_ + offset;
  auto inside = [&](uint32_t at, const char* how) {
    const DecodedInstruction* holding = text_.Holding(at);
    Problem("a block of code at " + Describe(address) + " " + how + " inside the instruction at " +
            Describe(textStart_ + holding->offset) + ": " + holding->text +
            ", as .text decodes from its start; what it runs was not checked against the CPU");
    return false;
  };
  if (!text_.Begins(offset)) return inside(offset, "begins");
  // Checked before its end, as the emulator may decode an instruction it does not have
  // into something shorter.
  if (const DecodedInstruction* lacked = text_.FirstBeyond(offered_, offset, end)) {
    const std::string where = Describe(textStart_ + lacked->offset);
    if (lacked->requirement.need == CpuNeed::kUndecoded) {
      Problem("a block of code at " + Describe(address) + " runs the " + lacked->text + " at " +
              where + ", which decodes as no instruction");
    } else {
      Problem(std::string(ModelOf(settings_).name) + " lacks " + lacked->text + " (" +
              lacked->requirement.extension + "), at " + where);
    }
    return false;
  }
  if (end > text_.size()) {
    Problem("a block of code at " + Describe(address) + " runs past the end of .text's code");
    return false;
  }
  return inside(end, "ends");
}

void ShippedPe32::OnInstruction(uc_engine* uc, uint64_t address, uint32_t, void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  if (program.run_ == nullptr) return;
  const uint8_t* code = program.imageMemory_ + (address - kImageBase);
  // A REP instruction comes back to itself for every iteration and once more to find
  // ECX at 0: that last visit is no iteration.
  if (IsRepString(code) && address == program.lastInstruction_) {
    uint32_t ecx = 0;
    uc_reg_read(uc, UC_X86_REG_ECX, &ecx);
    if (ecx == 0) return;
  }
  program.lastInstruction_ = address;
  ++program.run_->instructions;
}

void ShippedPe32::OnArenaAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                                int64_t, void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  if (program.run_ == nullptr || program.stopped_) return;
  const uint32_t at = static_cast<uint32_t>(address);
  const uint32_t bytes = static_cast<uint32_t>(size);
  // Most accesses touch the block the one before touched.
  if (program.lastBlock_ >= 0) {
    const Block& last = program.blocks_[program.lastBlock_];
    if (at >= last.firstPage && uint64_t{at} + bytes <= last.endPage) return;
  }
  const int block = program.BlockWithPages(at, bytes);
  if (block >= 0) {
    program.lastBlock_ = block;
    return;
  }
  uint32_t eip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  program.Problem(program.AccessProblem(type == UC_MEM_WRITE, at, bytes, eip));
}

bool ShippedPe32::OnBadAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t,
                              void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  uint32_t eip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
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
  program.Problem(std::string(what) + ", " + std::to_string(size) + " bytes at " +
                  program.Describe(static_cast<uint32_t>(address)) + ", by the instruction at " +
                  program.Describe(eip));
  return false;
}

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
  return false;
}

int ShippedPe32::OnCpuid(uc_engine* uc, void* self) {
  ShippedPe32& program = *static_cast<ShippedPe32*>(self);
  uint32_t leaf = 0;
  uc_reg_read(uc, UC_X86_REG_EAX, &leaf);
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (leaf == 0) {
    eax = 1;  // the highest leaf answered
    std::memcpy(&ebx, "Genu", 4);
    std::memcpy(&edx, "ineI", 4);
    std::memcpy(&ecx, "ntel", 4);
  } else if (leaf == 1) {
    const CpuModel& model = ModelOf(program.settings_);
    eax = model.signature;
    edx = model.features;
  }
  uc_reg_write(uc, UC_X86_REG_EAX, &eax);
  uc_reg_write(uc, UC_X86_REG_EBX, &ebx);
  uc_reg_write(uc, UC_X86_REG_ECX, &ecx);
  uc_reg_write(uc, UC_X86_REG_EDX, &edx);
  return 1;  // answered here
}

}  // namespace emulated
