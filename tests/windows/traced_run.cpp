#include "traced_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "call_protocol.h"
#include "child_process.h"
#include "message_box_window.h"
#include "process_memory.h"
#include "tests/support/printable.h"

namespace {

constexpr BYTE kBreakpoint = 0xCC;
constexpr DWORD kPollMs = 20;
constexpr DWORD kPressAgainMs = 1000;
// Time for a program that was ended to report its end.
constexpr DWORD kEndTimeoutMs = 10000;
// Every breakpoint is two int3 bytes: Windows reports a breakpoint at its int3, Wine one
// byte past it, and either address names the same one. The first half of the page
// stands in for the imported functions, one breakpoint each; the second half for the
// return addresses of the calls on their way, one for each depth.
constexpr Word kTrapBytes = 2;
constexpr Word kReturnTraps = kPageBytes / 2;

// A function may leave any value in the registers that the calling convention does not
// keep across a call; a call that the check answers leaves these, so that code which
// counts on one of them fails here as it would one day against the system's own.
constexpr Word kScribble = static_cast<Word>(0x5CA1AB1E5CA1AB1Eull);
void ScribbleOnVolatileRegisters(CONTEXT& context) {
  for (RegisterOf scribbled : kCall.scribbled) {
    if (scribbled != nullptr) context.*scribbled = kScribble;
  }
}

// An imported function as the program's import address table names it.
struct Import {
  std::string function;
  const ImportRule* rule;  // null for a function the check does not know
  Word real;               // where the slot pointed: the function itself
};

// A call on its way back to the program: from the real function, or from the program's
// own SetLastError when the check failed the call.
struct Pending {
  size_t call;    // its index in the run's calls
  Word returnTo;  // the program's own return address
};

class Debugger {
 public:
  Debugger(HANDLE process, const std::vector<InjectedFault>& faults, TracedRun& run)
      : memory_(process), process_(process), run_(run) {
    for (const InjectedFault& fault : faults) faults_[{fault.function, fault.nth}] = {fault, false};
  }

  // Handles one event; gives how to continue it.
  DWORD OnEvent(const DEBUG_EVENT& event) {
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr)
          CloseHandle(event.u.CreateProcessInfo.hFile);
        threads_[event.dwThreadId] = event.u.CreateProcessInfo.hThread;
        OnStart(reinterpret_cast<Word>(event.u.CreateProcessInfo.lpBaseOfImage));
        break;
      case CREATE_THREAD_DEBUG_EVENT:
        threads_[event.dwThreadId] = event.u.CreateThread.hThread;
        break;
      case EXIT_THREAD_DEBUG_EVENT: threads_.erase(event.dwThreadId); break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        run_.ended = true;
        run_.exitCode = event.u.ExitProcess.dwExitCode;
        break;
      case EXCEPTION_DEBUG_EVENT: return OnException(event);
      default: break;
    }
    return DBG_CONTINUE;
  }

  // Between events: a box that a call put up is answered with OK.
  void OnIdle(DWORD processId) {
    if (!boxUp_ || GetTickCount() - lastPress_ < kPressAgainMs) return;
    for (const TopLevelWindow& window : VisibleWindowsOf(processId)) {
      if (window.className == kDialogClass) {
        PressOk(window.window);
        lastPress_ = GetTickCount();
      }
    }
  }

  void Problem(const std::string& what) {
    run_.problems.push_back(what);
    End();
  }
  void End() {
    if (endAsked_) return;
    TerminateProcess(process_, 1);
    endAsked_ = true;
    endAskedAt_ = GetTickCount();
  }
  bool Ending() const { return endAsked_; }
  DWORD EndAskedAt() const { return endAskedAt_; }
  // The system reported the process to the debugger.
  bool Started() const { return base_ != 0; }
  // The program reached its entry point under the debugger, with every import slot
  // pointed at a breakpoint: from here on the check sees its calls.
  bool Attached() const { return entryReached_ && page_ != 0; }

  // Reports each fault that no call reached.
  void ReportUnreachedFaults() {
    for (const auto& [key, fault] : faults_) {
      if (fault.second) continue;
      run_.problems.push_back("the fault for " + key.first + " #" + std::to_string(key.second) +
                              " was never reached: " + key.first + " was called " +
                              std::to_string(counts_[key.first]) + " time(s)");
    }
  }

 private:
  // The image is mapped and nothing of it has run: a breakpoint goes on its entry point,
  // where the loader has filled in the import address table.
  void OnStart(Word base) {
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS headers{};
    if (!memory_.Read(base, &dos, sizeof dos) ||
        !memory_.Read(base + dos.e_lfanew, &headers, sizeof headers)) {
      Problem("cannot read the program's headers at " + Hex(base));
      return;
    }
    if (headers.FileHeader.Machine != kCall.machine) {
      Problem(std::string("the program is not ") + kCall.width + "; this check debugs only " +
              kCall.width + " programs");
      return;
    }
    base_ = base;
    imageEnd_ = base + headers.OptionalHeader.SizeOfImage;
    entry_ = base + headers.OptionalHeader.AddressOfEntryPoint;
    imports_ = headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    if (!memory_.Read(entry_, &entryByte_, 1) || !memory_.Write(entry_, &kBreakpoint, 1)) {
      Problem("cannot set a breakpoint on the entry point " + Hex(entry_));
    }
  }

  DWORD OnException(const DEBUG_EVENT& event) {
    const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
    Word address = reinterpret_cast<Word>(record.ExceptionAddress);
    if (record.ExceptionCode == EXCEPTION_BREAKPOINT && event.u.Exception.dwFirstChance) {
      OnBreakpoint(address, event.dwThreadId);
      return DBG_CONTINUE;
    }
    bool ours = address >= base_ && address < imageEnd_;
    if (ours || !event.u.Exception.dwFirstChance) {
      Problem("exception " + Hex(record.ExceptionCode) + " at " + Hex(address) +
              (ours ? " (firstline.exe + " + Hex(address - base_) + ")" : "") +
              (event.u.Exception.dwFirstChance ? "" : ", not handled"));
      return DBG_CONTINUE;
    }
    // The system's own, raised and handled inside it.
    return DBG_EXCEPTION_NOT_HANDLED;
  }

  void OnBreakpoint(Word address, DWORD threadId) {
    auto thread = threads_.find(threadId);
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    if (thread == threads_.end() || !GetThreadContext(thread->second, &context)) {
      Problem("cannot read the registers of thread " + std::to_string(threadId));
      return;
    }
    if (!entryReached_) {
      if (address == entry_ || address == entry_ + 1) {
        entryReached_ = true;
        SetIp(context, entry_);
        if (!memory_.Write(entry_, &entryByte_, 1)) Problem("cannot take the entry breakpoint out");
        InstallTraps();
      } else {
        // The loader's own breakpoint, before the program's code runs: stepped over where
        // the system left the thread on it.
        BYTE at = 0;
        if (memory_.Read(Ip(context), &at, 1) && at == kBreakpoint) SetIp(context, Ip(context) + 1);
      }
    } else if (page_ != 0 && address >= page_ && address < page_ + kReturnTraps) {
      OnCall(static_cast<size_t>((address - page_) / kTrapBytes), context);
    } else if (page_ != 0 && address >= page_ + kReturnTraps && address < page_ + kPageBytes) {
      OnReturn(static_cast<size_t>((address - page_ - kReturnTraps) / kTrapBytes), context);
    } else {
      Problem("a breakpoint at " + Hex(address) + " that the check did not set");
      return;
    }
    if (!SetThreadContext(thread->second, &context)) {
      Problem("cannot set the registers of thread " + std::to_string(threadId));
    }
  }

  // Points every slot of the import address table at a breakpoint of its own.
  void InstallTraps() {
    void* page =
        VirtualAllocEx(process_, nullptr, kPageBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (page == nullptr) {
      Problem("cannot allocate the breakpoint page: error " + std::to_string(GetLastError()));
      return;
    }
    std::vector<BYTE> traps(kPageBytes, kBreakpoint);
    DWORD protection = 0;
    if (!WriteProcessMemory(process_, page, traps.data(), traps.size(), nullptr) ||
        !VirtualProtectEx(process_, page, kPageBytes, PAGE_EXECUTE_READ, &protection)) {
      Problem("cannot fill the breakpoint page");
      return;
    }
    page_ = reinterpret_cast<Word>(page);
    if (!PlaceAnswers()) return;
    for (Word at = base_ + imports_;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
      IMAGE_IMPORT_DESCRIPTOR library{};
      if (!memory_.Read(at, &library, sizeof library)) {
        Problem("cannot read the import directory at " + Hex(at));
        return;
      }
      if (library.Name == 0) break;
      // The names, from the lookup table; the slots, to be pointed at the breakpoints.
      std::vector<Word> slots;
      for (Word thunk = base_ + library.OriginalFirstThunk;; thunk += sizeof(Word)) {
        std::optional<Word> entry = memory_.WordAt(thunk);
        std::optional<Word> real =
            memory_.WordAt(base_ + library.FirstThunk + slots.size() * sizeof(Word));
        if (!entry || !real) {
          Problem("cannot read the import table at " + Hex(thunk));
          return;
        }
        if (*entry == 0) break;
        std::string function = IMAGE_SNAP_BY_ORDINAL(*entry)
                                   ? memory_.String(base_ + library.Name, MAX_PATH) + " #" +
                                         std::to_string(IMAGE_ORDINAL(*entry))
                                   : memory_.String(base_ + *entry + sizeof(WORD), MAX_PATH);
        if (function == "SetLastError") setLastError_ = *real;
        slots.push_back(page_ + kTrapBytes * importList_.size());
        importList_.push_back({function, FindImportRule(function), *real});
      }
      if (importList_.size() * kTrapBytes > kReturnTraps ||
          !memory_.Write(base_ + library.FirstThunk, slots.data(), slots.size() * sizeof(Word))) {
        Problem("cannot point the import address table at the breakpoints");
        return;
      }
    }
  }

  // The answers that calls are to give, each with its NUL, in memory of the program's.
  bool PlaceAnswers() {
    std::vector<char> bytes;
    std::map<std::pair<std::string, int>, size_t> offsets;
    for (const auto& [key, fault] : faults_) {
      if (!fault.first.answer) continue;
      offsets[key] = bytes.size();
      bytes.insert(bytes.end(), fault.first.answer->begin(), fault.first.answer->end());
      bytes.push_back('\0');
    }
    if (bytes.empty()) return true;
    void* at =
        VirtualAllocEx(process_, nullptr, bytes.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (at == nullptr || !WriteProcessMemory(process_, at, bytes.data(), bytes.size(), nullptr)) {
      Problem("cannot put the check's answers into the program's memory");
      return false;
    }
    for (const auto& [key, offset] : offsets) answers_[key] = reinterpret_cast<Word>(at) + offset;
    return true;
  }

  std::vector<Word> ArgumentsOf(const CONTEXT& context, int count) {
    std::vector<Word> arguments;
    arguments.reserve(count);
    for (int i = 0; i < count; ++i) {
      RegisterOf in = ArgumentRegister(i);
      arguments.push_back(in != nullptr ? context.*in
                                        : memory_.WordAt(ArgumentWord(context, i)).value_or(0));
    }
    return arguments;
  }

  void OnCall(size_t index, CONTEXT& context) {
    if (index >= importList_.size()) {
      Problem("a breakpoint at " + Hex(page_ + index * kTrapBytes) + " that stands for no import");
      return;
    }
    const Import& import = importList_[index];
    if (import.rule == nullptr) {
      Problem("firstline.exe called " + import.function + ", which the check does not know");
      return;
    }
    const ImportRule& rule = *import.rule;
    Word returnTo = memory_.WordAt(Sp(context)).value_or(0);
    TracedCall call;
    call.function = import.function;
    call.arguments = ArgumentsOf(context, rule.arguments);
    call.call = rule.traced(call.arguments, memory_, names_);
    int nth = ++counts_[import.function];
    auto fault = faults_.find({import.function, nth});
    run_.calls.push_back(call);
    size_t callIndex = run_.calls.size() - 1;

    if (fault == faults_.end()) {
      // Sent on to the function itself, to come back through a breakpoint of its own.
      // ExitProcess does not come back.
      if (import.function != "ExitProcess") CatchReturn(callIndex, returnTo, context);
      if (import.function == "MessageBoxA") boxUp_ = true;
      SetIp(context, import.real);
      return;
    }
    fault->second.second = true;
    const InjectedFault& injected = fault->second.first;
    if (rule.failure == nullptr && !injected.answer) {
      Problem("a fault for " + import.function + ", which cannot fail");
      return;
    }
    TracedCall& failed = run_.calls.back();
    failed.answeredByCheck = true;
    if (injected.answer) {
      failed.result = answers_[{injected.function, injected.nth}];
      Answer(failed, returnTo, rule, context);
      return;
    }
    failed.result = rule.failure(failed.arguments);
    // A failed read has read nothing.
    if (import.function == "ReadFile" && failed.arguments[3] != 0) {
      DWORD none = 0;
      memory_.Write(failed.arguments[3], &none, sizeof none);
    }
    if (rule.failureSetsLastError) {
      // The program's own SetLastError leaves the reason, and returns to the breakpoint
      // that gives the program the result. What it takes off the stack as it returns
      // (its return address, and its argument where that goes on the stack) is laid just
      // below where the failed call's would end, so that afterwards the stack stands as
      // the failed call would have left it.
      Word at = Sp(context) + BytesTakenOnReturn(rule.arguments) - BytesTakenOnReturn(1);
      std::vector<Word> frame = {ReturnTrap()};
      if (ArgumentRegister(0) != nullptr) {
        context.*ArgumentRegister(0) = injected.lastError;
      } else {
        frame.push_back(injected.lastError);
      }
      if (setLastError_ == 0 || !memory_.Write(at, frame.data(), frame.size() * sizeof(Word))) {
        Problem("cannot leave a last error for " + import.function);
        return;
      }
      pending_.push_back({callIndex, returnTo});
      SetSp(context, at);
      SetIp(context, setLastError_);
      return;
    }
    Answer(failed, returnTo, rule, context);
  }

  // Returns from the call to the program with the check's result, as the function would.
  void Answer(TracedCall& call, Word returnTo, const ImportRule& rule, CONTEXT& context) {
    call.returned = true;
    ScribbleOnVolatileRegisters(context);
    SetResult(context, call.result);
    SetIp(context, returnTo);
    SetSp(context, Sp(context) + BytesTakenOnReturn(rule.arguments));
  }

  // Catches the return of the call at `callIndex`: its return address becomes the
  // breakpoint of its depth, and `returnTo` is kept to go back to from there.
  void CatchReturn(size_t callIndex, Word returnTo, CONTEXT& context) {
    Word trap = ReturnTrap();
    if (!memory_.Write(Sp(context), &trap, sizeof trap)) {
      Problem("cannot catch the return of " + run_.calls[callIndex].function);
      return;
    }
    pending_.push_back({callIndex, returnTo});
  }
  Word ReturnTrap() const { return page_ + kReturnTraps + kTrapBytes * pending_.size(); }

  void OnReturn(size_t depth, CONTEXT& context) {
    if (depth + 1 != pending_.size()) {
      Problem("a return at depth " + std::to_string(depth) + " with " +
              std::to_string(pending_.size()) + " calls on their way");
      return;
    }
    Pending back = pending_.back();
    pending_.pop_back();
    TracedCall& call = run_.calls[back.call];
    call.returned = true;
    if (call.answeredByCheck) {
      ScribbleOnVolatileRegisters(context);
      SetResult(context, call.result);
    } else {
      call.result = Result(context);
      const ImportRule& rule = *FindImportRule(call.function);
      if (rule.returned != nullptr) {
        call.resultName = rule.returned(call.arguments, call.result, names_);
      }
    }
    if (call.function == "MessageBoxA") boxUp_ = false;
    SetIp(context, back.returnTo);
  }

  ProcessMemory memory_;
  HANDLE process_;
  TracedRun& run_;
  std::map<std::pair<std::string, int>, std::pair<InjectedFault, bool>> faults_;  // and reached
  std::map<std::string, int> counts_;
  std::map<DWORD, HANDLE> threads_;
  Word base_ = 0;
  Word imageEnd_ = 0;
  Word entry_ = 0;
  DWORD imports_ = 0;
  BYTE entryByte_ = 0;
  bool entryReached_ = false;
  Word page_ = 0;
  Word setLastError_ = 0;
  std::vector<Import> importList_;
  std::vector<Pending> pending_;
  std::map<std::pair<std::string, int>, Word> answers_;  // where each answer stands
  TraceNames names_;
  bool boxUp_ = false;
  DWORD lastPress_ = 0;
  bool endAsked_ = false;
  DWORD endAskedAt_ = 0;
};

// How the debugger fares with the program on this system: not known until the first run
// has tried; then attached for good, or refused for the reason in `refusal`.
enum class Access { kUnknown, kAttached, kRefused };
Access access = Access::kUnknown;
std::string refusal;

TracedTotals totals;

// The time a run gives the debugger to attach, that is for the program to reach its
// entry point: the run's own limit, unless FIRSTLINE_CHECK_ATTACH_MS asks for less. A
// test asks for 0 to see the check handle a debugger that cannot attach, as it must
// where the system forbids debugging.
DWORD AttachTimeoutMs(DWORD timeoutMs) {
  char text[16] = {};
  DWORD length = GetEnvironmentVariableA("FIRSTLINE_CHECK_ATTACH_MS", text, sizeof text);
  if (length == 0 || length >= sizeof text) return timeoutMs;
  return std::min<DWORD>(timeoutMs, std::strtoul(text, nullptr, 10));
}

}  // namespace

const std::string& DebuggerRefusal() { return refusal; }

TracedTotals TracedRunTotals() { return totals; }

TracedRun RunTraced(const std::string& programPath, const std::string& commandLine,
                    const std::string& folder, const std::vector<InjectedFault>& faults,
                    DWORD timeoutMs, const std::atomic<bool>* stopRequested) {
  TracedRun run;
  if (access == Access::kRefused) {
    run.problems.push_back("the debugger cannot attach to firstline.exe: " + refusal);
    return run;
  }
  ChildProcess child;
  DWORD error = child.Start(programPath, commandLine, folder, DEBUG_ONLY_THIS_PROCESS);
  if (error != 0) {
    run.problems.push_back("cannot start " + programPath + " under the debugger: error " +
                           std::to_string(error));
    if (access == Access::kUnknown) {
      access = Access::kRefused;
      refusal = run.problems.front();
    }
    return run;
  }
  Debugger debugger(child.Handle(), faults, run);
  DWORD started = GetTickCount();
  DWORD attachTimeoutMs = AttachTimeoutMs(timeoutMs);
  bool stopped = false;
  while (!run.ended) {
    DWORD waited = GetTickCount() - started;
    if (!debugger.Ending()) {
      if (stopRequested != nullptr && *stopRequested) {
        stopped = true;
        debugger.Problem("stopped by the user");
      } else if (!debugger.Attached() && waited >= attachTimeoutMs) {
        debugger.Problem(debugger.Started()
                             ? "firstline.exe did not reach its entry point under the debugger "
                               "within " +
                                   std::to_string(attachTimeoutMs) + " ms"
                             : "no debug event came within " + std::to_string(attachTimeoutMs) +
                                   " ms");
      } else if (waited > timeoutMs) {
        debugger.Problem("no end after " + std::to_string(timeoutMs) + " ms");
      }
    } else if (GetTickCount() - debugger.EndAskedAt() > kEndTimeoutMs) {
      run.problems.push_back("the program did not end when told to");
      break;
    }
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, kPollMs)) {
      debugger.OnIdle(child.Id());
      continue;
    }
    DWORD status = debugger.OnEvent(event);
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  if (!debugger.Attached()) {
    if (run.problems.empty()) {
      run.problems.push_back("firstline.exe ended with exit code " + std::to_string(run.exitCode) +
                             " before its entry point");
    }
    // The first run that tries tells whether the debugger can attach on this system.
    if (access == Access::kUnknown && !stopped) {
      access = Access::kRefused;
      refusal = run.problems.front();
    }
    return run;
  }
  access = Access::kAttached;
  if (run.ended && run.problems.empty()) debugger.ReportUnreachedFaults();
  ++totals.runs;
  totals.calls += static_cast<long long>(run.calls.size());
  return run;
}
