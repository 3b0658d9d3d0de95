// The scripted system's own guards against tests that cannot fail: a fault that could
// never act is reported, not silently kept; and storage is aligned no better than the
// system aligns it, so that a record laid out for more is caught here.
#include "tests/scripted_os/scripted_os.h"

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/channel_fixture.h"

namespace {

std::vector<std::string> reports;

void Collect(const std::string& message) { reports.push_back(message); }

class ScriptedOsTest : public RunTimeTest {
 protected:
  void SetUp() override {
    RunTimeTest::SetUp();
    reports.clear();
    scripted::SetReportHook(Collect);
  }
  void TearDown() override {
    // Nothing of this test's own may be left for the fixture's hook to report.
    scripted::ResetOs();
    EXPECT_EQ(reports, std::vector<std::string>{});
    scripted::SetReportHook(FailTheTest);
    RunTimeTest::TearDown();
  }
};

}  // namespace

TEST_F(ScriptedOsTest, ReportsEveryFaultThatCannotAct) {
  struct Case {
    const char* what;
    std::string function;
    int nth;
    bool reached;  // the open below makes one call of each file function
    bool mayGoUnreached;
    std::string report;  // empty: nothing reported
  } const cases[] = {
      {"a misspelt name", "ReadFlie", 1, false, false,
       "fault injected into ReadFlie #1 (last error 21, failing) refused: no scripted "
       "function is called ReadFlie"},
      {"a function that ignores faults", "Sleep", 1, false, false,
       "fault injected into Sleep #1 (last error 21, failing) refused: the scripted Sleep "
       "ignores faults, so the fault could never act"},
      {"call 0", "ReadFile", 0, false, false,
       "fault injected into ReadFile #0 (last error 21, failing) refused: calls are counted "
       "from 1"},
      {"a call that never comes", "ReadFile", 3, false, false,
       "fault injected into ReadFile #3 (last error 21, failing) was never reached: ReadFile "
       "was called 1 time(s) before the reset"},
      {"a call that comes", "ReadFile", 1, true, false, ""},
      {"a call that never comes, picked blind", "ReadFile", 3, false, true, ""},
  };
  for (const Case& c : cases) {
    scripted::ResetOs();
    reports.clear();
    SCOPED_TRACE(std::string(c.what) + ": " + c.function + " #" + std::to_string(c.nth) +
                 (c.mayGoUnreached ? ", may go unreached" : ""));
    Os().AddFile("a.txt", "abc");
    Os().Inject(c.function, c.nth, win32::kErrorNotReady, true, c.mayGoUnreached);
    // One open: one SetFilePointer and one ReadFile.
    const bool opened = Open(1, "a.txt") == kNoError;
    EXPECT_EQ(opened, !c.reached);
    if (opened) CloseChannel(1);
    scripted::ResetOs();
    EXPECT_EQ(reports,
              c.report.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.report});
  }
  reports.clear();
}

// Asking for the calls of a name that is no function's is reported, not answered with
// none, which a test expecting none would take for a pass.
TEST_F(ScriptedOsTest, ReportsAskingForTheCallsOfNoFunction) {
  Os().AddFile("a.txt", "abc");
  ASSERT_EQ(Open(1, "a.txt"), kNoError);
  CloseChannel(1);
  EXPECT_EQ(Os().CallsOf({"ReadFlie", "ReadFile"}).size(), 1u);
  EXPECT_EQ(Os().CallCount("CloseHandel"), 0);
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "the calls of ReadFlie asked for: no function of that name",
                         "the calls of CloseHandel asked for: no function of that name"}));
  reports.clear();
}

// The string allocator's bytes lie one pointer's width past a block boundary of twice
// that width, as the system's do, and never on a wider boundary: storage that needs more
// alignment than the system gives must be misaligned here too. GlobalAlloc gives the
// block's own start.
TEST_F(ScriptedOsTest, AlignsStorageAsTheSystemDoesAndNoMore) {
  const uintptr_t block = 2 * sizeof(void*);
  for (uint32_t length : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 4096u}) {
    SCOPED_TRACE("a string of " + std::to_string(length) + " bytes");
    char* string = SysAllocStringByteLen(nullptr, length);
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(string) % block, sizeof(void*));
    uint32_t recorded = 0;
    std::memcpy(&recorded, string - sizeof recorded, sizeof recorded);
    EXPECT_EQ(recorded, length);  // the length the allocator keeps before the bytes
    SysFreeString(string);
  }
  void* record = GlobalAlloc(win32::kGlobalFixedZeroed, 84);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(record) % block, 0u);
  GlobalFree(record);
  EXPECT_EQ(Os().LiveAllocations(), 0);
}

// Thread-local slots as a process has them: the system's DLLs hold the first few, so the
// program's first slot is not 0, and which it is follows from the command line, the same
// whenever a run is replayed; a slot in range that the program never got still holds a
// value, as on Windows, and the trace names it as never allocated.
TEST_F(ScriptedOsTest, GivesThreadLocalSlotsAsAProcessHasThem) {
  std::vector<uint32_t> firsts;
  for (const char* commandLine :
       {"firstline.exe a.txt", "firstline.exe b.txt", "firstline.exe a.txt"}) {
    scripted::ResetOs();
    SCOPED_TRACE(commandLine);
    Os().SetCommandLine(commandLine);
    const uint32_t slot = TlsAlloc();
    ASSERT_GT(slot, 0u);
    ASSERT_LT(slot, 64u);
    firsts.push_back(slot);
    EXPECT_EQ(TlsAlloc(), slot + 1);  // the lowest free one
    int value = 0;
    EXPECT_EQ(TlsSetValue(slot - 1, &value), 1);  // one of the system's DLLs'
    EXPECT_EQ(TlsGetValue(slot - 1), &value);
    EXPECT_EQ(TlsFree(slot), 1);
    EXPECT_EQ(TlsFree(slot), 0);                             // given back once only
    EXPECT_EQ(TlsSetValue(scripted::kTlsSlots, &value), 0);  // past every slot a process has
    EXPECT_EQ(Os().LastError(), win32::kErrorInvalidParameter);
    const Call never = Call(Function::kTlsGetValue).With(Argument::UnallocatedSlot(slot - 1));
    EXPECT_EQ(Os().Calls()[3], never);
    EXPECT_EQ(Os().Calls()[3].Text(), "TlsGetValue(slot " + Hex(slot - 1) + " never allocated)");
    EXPECT_EQ(Os().Calls()[4], Call("TlsFree(slot1)"));
  }
  EXPECT_EQ(firsts[0], firsts[2]);
  EXPECT_NE(firsts[0], firsts[1]);
}
