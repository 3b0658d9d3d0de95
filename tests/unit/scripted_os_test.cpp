// The scripted system's own guard against tests that cannot fail: a fault that could
// never act is reported, not silently kept.
#include "tests/scripted_os/scripted_os.h"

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
    Os().Inject(c.function, c.nth, {win32::kErrorNotReady, true, c.mayGoUnreached});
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
