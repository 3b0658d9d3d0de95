// Checks for the fuzz targets. A failed check prints the input's reading, what was
// expected and what came, then aborts, so that libFuzzer keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "runtime/error_number.h"
#include "tests/support/error_names.h"
#include "tests/support/printable.h"

namespace fuzz {

using ::Printable;

// Says what the current input means; called only when a check fails.
inline std::function<std::string()>& Context() {
  static std::function<std::string()> context;
  return context;
}

[[noreturn]] inline void Fail(const char* file, int line, const std::string& message) {
  std::string input = Context() ? Context()() : std::string("?");
  std::fprintf(stderr, "%s:%d: %s\n  input: %s\n", file, line, message.c_str(), input.c_str());
  std::abort();
}

inline std::string Shown(long long value) { return std::to_string(value); }
inline std::string Shown(ErrorNumber number) { return Named(number); }
inline std::string Shown(const std::string& value) { return "[" + Printable(value) + "]"; }

template <typename Actual, typename Expected>
void CheckEqual(const char* file, int line, const std::string& what, const Actual& actual,
                const Expected& expected) {
  if (actual == expected) return;
  Fail(file, line, what + ": got " + Shown(actual) + ", expected " + Shown(expected));
}

}  // namespace fuzz

#define FUZZ_CHECK(condition)                                                  \
  do {                                                                         \
    if (!(condition)) ::fuzz::Fail(__FILE__, __LINE__, "failed: " #condition); \
  } while (0)

// Integers are compared and shown as long long, byte strings as std::string.
#define FUZZ_CHECK_INT(what, actual, expected)                                 \
  ::fuzz::CheckEqual(__FILE__, __LINE__, what, static_cast<long long>(actual), \
                     static_cast<long long>(expected))
// The run-time's error numbers, shown with their names.
#define FUZZ_CHECK_NUMBER(what, actual, expected)                                \
  ::fuzz::CheckEqual(__FILE__, __LINE__, what, static_cast<ErrorNumber>(actual), \
                     static_cast<ErrorNumber>(expected))
#define FUZZ_CHECK_BYTES(what, actual, expected) \
  ::fuzz::CheckEqual(__FILE__, __LINE__, what, std::string(actual), std::string(expected))
