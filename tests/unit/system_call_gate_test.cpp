#include "runtime/syscall/system_call_gate.h"

#include <type_traits>

#include "runtime/syscall/gated_calls.h"
#include "tests/support/run_model.h"
#include "tests/unit/run_time_fixture.h"

using SystemCallGateTest = RunTimeTest;

// The system's numbers and the run-time's are two types, and no number becomes either
// unasked: only the map turns a last error into an ErrorNumber.
static_assert(!std::is_convertible_v<win32::ErrorCode, ErrorNumber>,
              "a last error is no ErrorNumber");
static_assert(!std::is_convertible_v<ErrorNumber, win32::ErrorCode>,
              "an ErrorNumber is no last error");
// These look at implicit conversion only; naming the type, as in win32::ErrorCode{40}, still
// works.
static_assert(!std::is_convertible_v<uint32_t, ErrorNumber>, "a bare number is no ErrorNumber");
static_assert(!std::is_convertible_v<uint32_t, win32::ErrorCode>, "a bare number is no last error");
static_assert(!std::is_convertible_v<ErrorNumber, uint32_t>, "an ErrorNumber is no bare number");
static_assert(!std::is_convertible_v<win32::ErrorCode, uint32_t>, "a last error is no bare number");

// The run-time's map against the tests' own statement of the gate's table
// (ModelGateNumber), which the model of a run judges every run by.
TEST_F(SystemCallGateTest, MapsEveryLastErrorThroughTheTable) {
  // Every code with an entry of its own, the disk-full code that shares one, and codes
  // around them and at the ends of the unsigned range.
  std::vector<uint32_t> codes;
  for (uint32_t code = 0; code <= 300; ++code) codes.push_back(code);
  for (uint32_t code : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) codes.push_back(code);
  for (uint32_t code : codes) {
    EXPECT_EQ(MapSystemError(win32::ErrorCode{code}), ModelGateNumber(code))
        << "last error " << code;
  }
  // A few that the rest of the program counts on by name.
  struct Case {
    win32::ErrorCode lastError;
    ErrorNumber number;
    // clang-format off
  } const named[] = {
      {win32::kErrorFileNotFound, kFileMissing}, {win32::kErrorPathNotFound, kFolderMissing},
      {win32::kErrorAccessDenied, kAccessRefused}, {win32::kErrorNotReady, kMediumNotReady},
      {win32::kErrorCrc, kMediumFault}, {win32::kErrorSharingViolation, kAccessRefused},
      {win32::kErrorHandleEof, kEndOfInput},
      // Both disk-full codes share index 39.
      {win32::kErrorHandleDiskFull, kMediumFull}, {win32::kErrorDiskFull, kMediumFull},
      {win32::kErrorBrokenPipe, kOtherSystemFailure},
      {win32::kErrorAlreadyExists, kOtherSystemFailure},
      {win32::kErrorInvalidName, kOtherSystemFailure},
  };
  // clang-format on
  for (const Case& c : named) {
    EXPECT_EQ(MapSystemError(c.lastError), c.number)
        << "last error " << win32::Decimal(c.lastError);
  }
}

// The rows pair success and failure values with last errors both ways round, so a gate that looked
// at the returned value would fail some of them.
TEST_F(SystemCallGateTest, JudgesByTheLastErrorAlone) {
  struct Case {
    const char* what;
    uint32_t returned;
    win32::ErrorCode lastError;
    bool failed;
    ErrorNumber number;
  } const cases[] = {
      {"success", 1, win32::kErrorSuccess, false, kNoError},
      {"failure value, last error 0: a success", 0, win32::kErrorSuccess, false, kNoError},
      {"success value, ERROR_ALREADY_EXISTS: a failure", 1, win32::kErrorAlreadyExists, true,
       kOtherSystemFailure},
      {"file not found", 0, win32::kErrorFileNotFound, true, kFileMissing},
      {"handle end of file", 0, win32::kErrorHandleEof, true, kEndOfInput},
      {"disk full", 0, win32::kErrorDiskFull, true, kMediumFull},
      {"largest code", 0xFFFFFFFFu, win32::ErrorCode{0xFFFFFFFFu}, true, kOtherSystemFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GateResult result = SystemCallGate([&] {
      // Runs after the gate has cleared the last error, so this code is the one the gate reads
      // back.
      SetLastError(c.lastError);
      return uintptr_t{c.returned};
    });
    EXPECT_EQ(result.value, c.returned);
    EXPECT_EQ(result.failed(), c.failed);
    EXPECT_EQ(result.lastError, c.lastError);
    if (c.failed) {
      EXPECT_EQ(result.errorNumber(), c.number);
    }
    // A failure must give up the lock just as a success does.
    ExpectLocksFree();
  }
}

TEST_F(SystemCallGateTest, KeepsAFailingFunctionsOwnResult) {
  Os().AddFile("a.txt", "abc");
  // CreateFileA hands back a good handle but leaves ERROR_ALREADY_EXISTS behind.
  Os().Inject("CreateFileA", 1, win32::kErrorAlreadyExists, /*fails=*/false);
  GateResult created = GatedCreateFile("a.txt", win32::kGenericRead, 0);
  EXPECT_TRUE(created.failed());
  EXPECT_EQ(created.errorNumber(), kOtherSystemFailure);
  SystemHandle handle = reinterpret_cast<SystemHandle>(created.value);
  ASSERT_NE(handle, win32::InvalidHandle());
  EXPECT_EQ(Os().OpenHandles(), 1);
  // And a failure value with last error 0 is a success.
  Os().Inject("CloseHandle", 1, win32::kErrorSuccess, /*fails=*/true);
  GateResult closed = GatedCloseHandle(handle);
  EXPECT_FALSE(closed.failed());
  EXPECT_EQ(closed.value, 0u);
}

TEST_F(SystemCallGateTest, RunsTheStepsInOrderUnderTheLock) {
  Os().AddFile("a.txt", "abc");
  Os().SetErrorModeValue(0x0004);
  const uint16_t callerControlWord = 0x027F;  // 53-bit precision, unlike a fresh unit's
  LoadFpuControlWord(callerControlWord);
  GateResult result = GatedCreateFile("missing.txt", win32::kGenericRead, 0);
  uint16_t afterwards = ReadFpuControlWord();
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(result.errorNumber(), kFileMissing);
  EXPECT_EQ(reinterpret_cast<SystemHandle>(result.value), win32::InvalidHandle());

  // The gate's own calls around the call, as the model of a run has them.
  EXPECT_EQ(Os().Calls(),
            ModelGated("CreateFileA(\"missing.txt\", 0x80000000, 0, null, 3, 0x80, null)", 0x0004));
  const auto& trace = Os().Trace();
  ASSERT_EQ(trace.size(), 5u);
  for (const auto& entry : trace) {
    SCOPED_TRACE(entry.call);
    EXPECT_EQ(entry.gateLock, -1);  // held throughout
    EXPECT_EQ(entry.channelListLock, 0);
  }
  // The call runs with no error boxes and with the unit reinitialised; the caller's
  // control word is back before the last error is read.
  EXPECT_EQ(trace[2].errorMode, win32::kErrorModeNoBoxes);
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(trace[i].fpuControlWord, kModelFreshControlWord) << trace[i].call;
  }
  for (int i : {3, 4}) EXPECT_EQ(trace[i].fpuControlWord, callerControlWord) << trace[i].call;

  EXPECT_EQ(afterwards, callerControlWord);
  EXPECT_EQ(Os().ErrorMode(), 0x0004u);
  ExpectLocksFree();
}

TEST_F(SystemCallGateTest, PutsTheCallersFloatingPointRegistersBack) {
  double before = 2.5;
  double after = 0;
  uint16_t statusInside = 0;
  // This value occupies a register while the gate runs, and 2.5 is exact in a double, so the
  // comparison at the end can be exact.
  asm volatile("fldl %0" : : "m"(before));
  SystemCallGate([&] {
    // System code finds an empty register stack and may use it as it likes.
    asm volatile("fnstsw %0" : "=m"(statusInside));
    // Three values are pushed and never popped. The gate must discard them when it restores the
    // caller's registers, or the pop after it would give 0 instead of 2.5.
    asm volatile("fldz; fldz; fldz");
    return uintptr_t{0};
  });
  asm volatile("fstpl %0" : "=m"(after));
  EXPECT_EQ(after, 2.5);
  // Bits 11 to 13 of the status word hold the stack top. A push counts it down modulo 8, so 2.5
  // loaded onto a fresh stack would leave it at 7; 0 shows that the unit was reinitialised before
  // the call.
  EXPECT_EQ((statusInside >> 11) & 7, 0) << "stack top inside the gate";
}
