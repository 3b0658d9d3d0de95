// The scripted system's bookkeeping: its trace, injected failures, storage, handles and
// thread-local slots. The functions of the program's system interface that keep it are
// system_functions.cpp's; the files and the rules of opening them file_system.cpp's.
#include "tests/scripted_os/scripted_os.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/channels/channel.h"
#include "runtime/platform/fpu_state.h"
#include "runtime/platform/system_api.h"
#include "runtime/process_state.h"

namespace scripted {

namespace {

// A visible pattern rather than zero, so that code which counts on fresh storage being cleared
// shows itself.
constexpr unsigned char kFreshByte = 0xCD;  // what unfilled storage holds

// The system's blocks are aligned to twice a pointer's width: 8 bytes on 32-bit, 16 on
// 64-bit. GlobalAlloc hands out such a block's start. The string allocator puts the
// string's 4-byte length first, padded to a pointer's width, and hands out the bytes
// after it: 4 past an 8-byte boundary on 32-bit, 8 past a 16-byte one on 64-bit. The
// scripted allocators give exactly that, no more, so that storage laid out for a wider
// alignment than the system gives is misaligned here too, and UBSan says so.
class HeapBlocks : public BlockSource {
 public:
  size_t PointerBytes() const override { return sizeof(void*); }
  void* Obtain(size_t bytes) override {
    void* block = nullptr;
    // posix_memalign reports failure by its result and need not leave `block` null, so the result
    // decides what is handed back. Twice a pointer's width is a power of two and a multiple of it,
    // as the call requires.
    return posix_memalign(&block, 2 * sizeof(void*), bytes) == 0 ? block : nullptr;
  }
  void Give(void* block) override { std::free(block); }
};
HeapBlocks heapBlocks;
BlockSource* blockSource = &heapBlocks;

// This process's own run-time, as the host tests and fuzz targets run it.
class OwnRunTime : public ServedProgram {
 public:
  ProgramState State() const override {
    // The list is walked afresh at each traced call, so it has to end in null whenever the program
    // calls the system.
    int channelsListed = 0;
    for (Channel* channel = processState.channelListHead; channel != nullptr;
         channel = channel->next) {
      ++channelsListed;
    }
    return {processState.gateLock, processState.channelListLock, processState.openLock,
            ReadFpuControlWord(), channelsListed};
  }
};
const OwnRunTime ownRunTime;
const ServedProgram* servedProgram = &ownRunTime;

// Not null at any time: ResetOs puts a new system here as soon as it deletes the old one.
ScriptedOs* os = new ScriptedOs;

bool IsAmong(Function function, const std::vector<Function>& functions) {
  return std::find(functions.begin(), functions.end(), function) != functions.end();
}

void PrintAndAbort(const std::string& message) {
  std::fprintf(stderr, "scripted system: %s\n", message.c_str());
  std::abort();
}

ReportHook reportHook = PrintAndAbort;

// Described("ReadFile", 2, 5, true) gives "ReadFile #2 (last error 5, failing)".
std::string Described(const std::string& function, int nth, uint32_t lastError, bool fails) {
  return function + " #" + std::to_string(nth) + " (last error " + std::to_string(lastError) +
         (fails ? ", failing" : ", succeeding") + ")";
}

// The first thread-local slot a process gives the program: past the few that the
// system's DLLs hold, and another for each command line.
uint32_t FirstSlotFor(const std::string& commandLine) {
  uint32_t hash = 2166136261u;  // FNV-1a
  // The bytes are taken as unsigned so that one of 0x80 or more is not sign-extended into the
  // hash's upper bits. The product wraps modulo 2^32, as the hash needs.
  for (unsigned char byte : commandLine) hash = (hash ^ byte) * 16777619u;
  // The result lies in 1 to 62, so slot 0 is the system's in every run. The command line "a"
  // hashes to 3826002220, which leaves 14 modulo 62, so its first slot is 15.
  return 1 + hash % 62;
}

}  // namespace

// The reference is good until the next ResetOs, which deletes the object it names.
ScriptedOs& Os() { return *os; }

const std::vector<Function>& FaultableFunctions() {
  static const std::vector<Function> functions = {
      Function::kCreateFileA,  Function::kGetFileType,          Function::kSetFilePointer,
      Function::kReadFile,     Function::kCloseHandle,          Function::kTlsAlloc,
      Function::kTlsGetValue,  Function::kTlsSetValue,          Function::kTlsFree,
      Function::kGlobalAlloc,  Function::kGlobalFree,           Function::kMessageBoxA,
      Function::kCoInitialize, Function::kSysAllocStringByteLen};
  return functions;
}

// Inject refuses by this list alone, so a scripted function that ignores faults must be listed
// here for a fault in it to be refused.
const std::vector<Function>& FaultlessFunctions() {
  static const std::vector<Function> functions = {
      Function::kSetErrorMode,    Function::kSetLastError, Function::kGetLastError,
      Function::kGetCommandLineA, Function::kExitProcess,  Function::kSleep,
      Function::kCoUninitialize,  Function::kSysFreeString};
  return functions;
}

void SetReportHook(ReportHook hook) { reportHook = hook != nullptr ? hook : PrintAndAbort; }

// The pointer is kept, not a copy, so the program must outlive its service here.
void SetServedProgram(const ServedProgram* program) {
  servedProgram = program != nullptr ? program : &ownRunTime;
}

void SetBlockSource(BlockSource* source) { blockSource = source != nullptr ? source : &heapBlocks; }

void ResetOs() {
  // This has to come before the delete, since it reads the old system's faults and call counts.
  os->ReportUnreachedFaults();
  // Whatever a failed test left is freed here, after its own checks have run.
  delete os;
  // The report hook, the served program and the block source live outside this object, so they
  // carry over to the new system.
  os = new ScriptedOs;
}

// Free erases the entry it is given, which would invalidate a running iterator, so each pass takes
// the first entry anew.
ScriptedOs::~ScriptedOs() {
  while (!allocations_.empty()) Free(allocations_.begin()->first);
}

void ScriptedOs::AddFile(const std::string& name, const std::string& bytes, FileKind kind) {
  File file;
  file.bytes = bytes;
  file.kind = kind;
  // File starts out with a pipe's broken-pipe error, which the other kinds must not carry.
  if (kind != FileKind::kPipe) file.endError = win32::kErrorSuccess;
  // A file already of that name is replaced. Handles refer to files by name, so an open one then
  // stands for the new file.
  files_[name] = file;
}

// Throws std::out_of_range for a name that was not added. Changes made through the reference
// change the stored file itself.
File& ScriptedOs::FileNamed(const std::string& name) { return files_.at(name); }

// With `shareMode` 0, OpenExisting refuses a later open for reading with a sharing violation. The
// name is not checked against the files here.
void ScriptedOs::HoldOpen(const std::string& name, uint32_t shareMode) {
  NewHandle(name, win32::kGenericRead, shareMode, /*ours=*/false);
}

void ScriptedOs::Inject(const InjectedFailure& failure, bool mayGoUnreached) {
  const std::string what = "fault injected into " + Described(NameOf(failure.function), failure.nth,
                                                              failure.lastError, failure.fails);
  if (IsAmong(failure.function, FaultlessFunctions())) {
    reportHook(what + " refused: the scripted " + NameOf(failure.function) +
               " ignores faults, so the fault could never act");
    return;
  }
  // Enter raises the count before it looks for a fault, so the first call is number 1 and a fault
  // at 0 would never match.
  if (failure.nth < 1) {
    reportHook(what + " refused: calls are counted from 1");
    return;
  }
  // The new entry starts as not reached, even where it replaces one that was. A number already
  // passed cannot match: after three calls of a function, Enter next looks for 4.
  faults_[static_cast<size_t>(failure.function)][failure.nth] = {failure, mayGoUnreached, false};
}

void ScriptedOs::Inject(const std::string& function, int nth, win32::ErrorCode lastError,
                        bool fails, bool mayGoUnreached) {
  const std::optional<Function> named = FunctionNamed(function);
  if (!named) {
    reportHook("fault injected into " +
               Described(function, nth, static_cast<uint32_t>(lastError), fails) +
               " refused: no scripted function is called " + function);
    return;
  }
  // The overload taking a Function value makes the remaining checks, so both ways in refuse the
  // same faults.
  Inject({*named, nth, static_cast<uint32_t>(lastError), fails}, mayGoUnreached);
}

void ScriptedOs::ReportUnreachedFaults() const {
  for (size_t function = 0; function < kFunctionCount; ++function) {
    for (const auto& [nth, injected] : faults_[function]) {
      if (injected.reached || injected.mayGoUnreached) continue;
      const char* name = NameOf(static_cast<Function>(function));
      reportHook("fault injected into " +
                 Described(name, nth, injected.failure.lastError, injected.failure.fails) +
                 " was never reached: " + name + " was called " +
                 std::to_string(callCounts_[function]) + " time(s) before the reset");
    }
  }
}

// Enter appends to both vectors together, so index i is the same call in each.
std::vector<TraceEntry> ScriptedOs::Trace() const {
  std::vector<TraceEntry> trace;
  trace.reserve(calls_.size());
  for (size_t i = 0; i < calls_.size(); ++i) trace.emplace_back(calls_[i], states_[i]);
  return trace;
}

namespace {

// The function of that name; a name that is none of them is reported, so that a test
// asking for the calls of a misspelt function cannot pass by finding none.
std::optional<Function> AskedFor(const std::string& function) {
  const std::optional<Function> named = FunctionNamed(function);
  if (!named) reportHook("the calls of " + function + " asked for: no function of that name");
  return named;
}

}  // namespace

std::vector<Call> ScriptedOs::CallsOf(const std::vector<std::string>& functions) const {
  std::vector<Function> named;
  for (const std::string& function : functions) {
    // An unknown name is reported and left out; the calls of the other names are still gathered.
    if (const std::optional<Function> one = AskedFor(function)) named.push_back(*one);
  }
  std::vector<Call> calls;
  // One pass over the trace keeps the order in which the calls were made, whatever the order of
  // the names.
  for (const Call& call : calls_) {
    if (IsAmong(call.function(), named)) calls.push_back(call);
  }
  return calls;
}

int ScriptedOs::CallCount(const std::string& function) const {
  const std::optional<Function> named = AskedFor(function);
  return named ? CallCount(*named) : 0;
}

std::vector<HeldBlock> ScriptedOs::Held() const {
  std::vector<HeldBlock> held;
  for (const auto& [data, allocation] : allocations_) {
    held.push_back({allocation.serial, allocation.asked});
  }
  // The map is ordered by address, which can differ between runs; serials give the same order
  // whenever the allocations are the same.
  std::sort(held.begin(), held.end(),
            [](const HeldBlock& a, const HeldBlock& b) { return a.serial < b.serial; });
  return held;
}

int ScriptedOs::OpenHandles() const {
  int count = 0;
  for (const auto& [value, handle] : handles_) count += handle.ours ? 1 : 0;
  return count;
}

// Handle values rise with each one made, so the program's oldest open handle on the file decides.
// With none open, the whole contents come back, even if an earlier handle read some. A position
// past the end makes substr throw.
std::string ScriptedOs::Unread(const std::string& name) {
  for (const auto& [value, handle] : handles_) {
    if (handle.name == name && handle.ours) return files_.at(name).bytes.substr(handle.position);
  }
  return files_.at(name).bytes;
}

void ScriptedOs::AddMessage(const std::string& text, const std::string& title) {
  messages_.push_back(text);
  titles_.push_back(title);
}

// The state is taken before the scripted function does its work, so a call that changes the error
// mode is traced under the old one. Each call is counted, with or without a fault. The result
// points into `faults_` and lasts until that fault is replaced or the system reset.
const InjectedFailure* ScriptedOs::Enter(Call call) {
  const ProgramState state = servedProgram->State();
  // Read before `call` is moved from on the next line.
  const size_t function = static_cast<size_t>(call.function());
  calls_.push_back(std::move(call));
  states_.push_back({state.gateLock, state.channelListLock, state.openLock, errorMode_,
                     state.fpuControlWord, state.channelsListed});
  const int nth = ++callCounts_[function];
  auto& forFunction = faults_[function];
  if (forFunction.empty()) return nullptr;
  auto forCall = forFunction.find(nth);
  if (forCall == forFunction.end()) return nullptr;
  forCall->second.reached = true;
  return &forCall->second.failure;
}

void ScriptedOs::RecordExit(uint32_t exitCode) {
  Enter(Call(Function::kExitProcess).With(Argument::Number(exitCode)));
  exited = true;
  this->exitCode = exitCode;
  // These are copies of the moment of exit, so storage freed or handles closed afterwards do not
  // alter them.
  liveAllocationsAtExit = LiveAllocations();
  openHandlesAtExit = OpenHandles();
  heldAtExit = Held();
}

size_t ScriptedOs::StringOffset() const { return blockSource->PointerBytes(); }

// With `bytes` 10 and `offset` 8, 18 bytes are obtained, the caller gets the address 8 in, and the
// 10 from there are filled; the first 8 are left as they came. A failed Obtain returns before any
// bookkeeping, so it uses up no serial.
char* ScriptedOs::Allocate(size_t bytes, bool zeroed, size_t offset, size_t asked) {
  void* block = blockSource->Obtain(offset + bytes);
  if (block == nullptr) return nullptr;
  char* data = static_cast<char*>(block) + offset;
  std::memset(data, zeroed ? 0 : kFreshByte, bytes);
  allocations_[data] = {bytes, offset, asked, nextAllocationSerial_++};
  currentBytes_ += bytes;
  if (currentBytes_ > peakBytes_) peakBytes_ = currentBytes_;
  return data;
}

// Takes the address Allocate returned, not the block's start or a pointer inside it. Anything
// else, null included, counts as a bad free and changes nothing more.
bool ScriptedOs::Free(void* data) {
  auto found = allocations_.find(data);
  if (found == allocations_.end()) {
    ++badFrees;
    return false;
  }
  currentBytes_ -= found->second.bytes;
  // Copied out because erasing the entry ends the life of `found`; the offset is still needed to
  // get back to the block's start.
  const size_t offset = found->second.offset;
  allocations_.erase(found);
  blockSource->Give(static_cast<char*>(data) - offset);
  return true;
}

Argument ScriptedOs::Name(const void* pointer) const {
  if (pointer == nullptr) return Argument::Null();
  // A block, or a pointer into one: the last block that starts at or below the pointer.
  auto within = allocations_.upper_bound(const_cast<void*>(pointer));
  if (within != allocations_.begin()) {
    --within;
    const char* start = static_cast<const char*>(within->first);
    size_t into = static_cast<size_t>(static_cast<const char*>(pointer) - start);
    // In a 16-byte block with serial 3, a pointer 5 bytes in is mem3+5, while one 16 bytes in is
    // outside. The test for 0 lets a block of no bytes still be named by its start.
    if (into == 0 || into < within->second.bytes) {
      return Argument::Storage(within->second.serial, into);
    }
  }
  auto handle = handles_.find(const_cast<void*>(pointer));
  if (handle != handles_.end()) return Argument::Handle(handle->second.serial);
  return Argument::Pointer();
}

void* ScriptedOs::NewHandle(const std::string& name, uint32_t access, uint32_t shareMode,
                            bool ours) {
  // Values run 0x104, 0x108 and so on, and are not reused within one system, so a closed handle's
  // value finds nothing later. The test's handles take values too but no serial: after one
  // HoldOpen, the program's first handle is 0x108 and h1.
  void* value = reinterpret_cast<void*>(static_cast<uintptr_t>(0x100 + 4 * ++handlesMade_));
  Handle handle;
  handle.name = name;
  handle.access = access;
  handle.shareMode = shareMode;
  handle.ours = ours;
  handle.serial = ours ? nextHandleSerial_++ : 0;
  handles_[value] = handle;
  return value;
}

Handle* ScriptedOs::HandleFor(void* value) {
  auto found = handles_.find(value);
  return found == handles_.end() ? nullptr : &found->second;
}

// False for a value that is not open, such as one closed twice.
bool ScriptedOs::CloseHandleValue(void* value) { return handles_.erase(value) == 1; }

std::vector<Handle> ScriptedOs::Holders() const {
  std::vector<Handle> holders;
  for (const auto& [value, handle] : handles_) holders.push_back(handle);
  return holders;
}

void ScriptedOs::TakeSystemsSlots() {
  // An empty vector means the slots are not yet laid out. The first slot call fixes them, so a
  // command line set after that does not move them.
  if (!slotsTaken_.empty()) return;
  slotsTaken_.assign(kTlsSlots, false);
  const uint32_t first = FirstSlotFor(commandLine_);
  for (uint32_t index = 0; index < first; ++index) slotsTaken_[index] = true;
}

uint32_t ScriptedOs::AllocateSlot() {
  TakeSystemsSlots();
  // The lowest slot free, as the system gives it.
  for (uint32_t index = 0; index < kTlsSlots; ++index) {
    if (slotsTaken_[index]) continue;
    slotsTaken_[index] = true;
    slotsMade_.push_back(index);
    // Clears what an earlier owner, or a write before the allocation, left in the slot.
    slotValues_[index] = nullptr;
    return index;
  }
  return win32::kTlsOutOfIndexes;
}

bool ScriptedOs::FreeSlot(uint32_t index) {
  // Without this, a free before any allocation would index an empty vector.
  TakeSystemsSlots();
  if (index >= kTlsSlots || !slotsTaken_[index]) return false;
  slotsTaken_[index] = false;
  return true;
}

void** ScriptedOs::SlotValue(uint32_t index) {
  // The lookup creates a null entry for a slot not yet touched, so reading one gives null. Entries
  // are not erased, so the address holds for the system's life.
  return index < kTlsSlots ? &slotValues_[index] : nullptr;
}

Argument ScriptedOs::SlotName(uint32_t index) const {
  // FreeSlot leaves `slotsMade_` alone, so a freed slot keeps its name in the trace.
  for (size_t i = 0; i < slotsMade_.size(); ++i) {
    if (slotsMade_[i] == index) return Argument::Slot(static_cast<int>(i + 1));
  }
  return Argument::UnallocatedSlot(index);
}

// Holds a usable target only while the RunProcess call that filled it is still running.
jmp_buf processExit;

}  // namespace scripted
