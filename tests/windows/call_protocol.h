// How firstline.exe calls a function it imports, and how the function returns, at the
// width the check is built for. The check's debugger stops each call on its way in,
// reads its arguments, and returns in the function's place or catches its return: it
// must find and leave everything where the function itself would. Each width's call and
// return is described once, here; nothing else in the debugger tells the two apart.
#pragma once

#include <windows.h>

#include <type_traits>

#include "import_calls.h"

// A register of the thread's context, as wide as a word of the program.
using Register = std::conditional_t<sizeof(Word) == 8, DWORD64, DWORD>;
// A register by its place in the thread's context; null where a width has none.
using RegisterOf = Register CONTEXT::*;

struct CallProtocol {
  WORD machine;       // of an image at this width, as its header names it
  const char* width;  // "32-bit", "64-bit"
  RegisterOf ip;
  // At the call, the stack pointer points at the return address.
  RegisterOf sp;
  RegisterOf result;
  // The first arguments go in these registers, in order; the others on the stack. Either
  // way argument i has the stack word i + 1 above the return address: where the first
  // arguments go in registers, the caller leaves their words free as the function's
  // home for them.
  RegisterOf argumentRegisters[4];
  // A stdcall function takes its arguments off the stack as it returns; otherwise the
  // caller does.
  bool calleeTakesArguments;
  // The registers a function may leave with any value: the caller keeps nothing in them
  // across a call.
  RegisterOf scribbled[6];
};

#if defined(_WIN64)
// The x64 calling convention: four arguments in registers, with home words for them.
inline constexpr CallProtocol kCall = {
    IMAGE_FILE_MACHINE_AMD64,
    "64-bit",
    &CONTEXT::Rip,
    &CONTEXT::Rsp,
    &CONTEXT::Rax,
    {&CONTEXT::Rcx, &CONTEXT::Rdx, &CONTEXT::R8, &CONTEXT::R9},
    false,
    {&CONTEXT::Rcx, &CONTEXT::Rdx, &CONTEXT::R8, &CONTEXT::R9, &CONTEXT::R10, &CONTEXT::R11},
};
#else
// stdcall: every argument on the stack, taken off by the function.
inline constexpr CallProtocol kCall = {
    IMAGE_FILE_MACHINE_I386, "32-bit", &CONTEXT::Eip, &CONTEXT::Esp,
    &CONTEXT::Eax,           {},       true,          {&CONTEXT::Ecx, &CONTEXT::Edx},
};
#endif

inline Word Ip(const CONTEXT& context) { return context.*kCall.ip; }
inline Word Sp(const CONTEXT& context) { return context.*kCall.sp; }
inline Word Result(const CONTEXT& context) { return context.*kCall.result; }
inline void SetIp(CONTEXT& context, Word value) { context.*kCall.ip = value; }
inline void SetSp(CONTEXT& context, Word value) { context.*kCall.sp = value; }
inline void SetResult(CONTEXT& context, Word value) { context.*kCall.result = value; }

// Where the stack word of argument `index` is, for a call stopped on its way in.
inline Word ArgumentWord(const CONTEXT& context, int index) {
  return Sp(context) + sizeof(Word) * (index + 1);
}
// The register that carries argument `index`, or null when it goes on the stack.
inline RegisterOf ArgumentRegister(int index) {
  return index < 4 ? kCall.argumentRegisters[index] : nullptr;
}
// The bytes a call of `arguments` arguments takes off the stack as it returns, its return
// address included.
inline Word BytesTakenOnReturn(int arguments) {
  return sizeof(Word) * (1 + (kCall.calleeTakesArguments ? arguments : 0));
}
