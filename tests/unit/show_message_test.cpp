#include "runtime/ui/show_message.h"

#include "tests/unit/run_time_fixture.h"

using ShowMessageTest = RunTimeTest;
using Calls = std::vector<std::string>;

namespace {

Text OwnedText(const std::string& bytes) {
  Text text{};
  EXPECT_EQ(AllocateText(text, static_cast<uint32_t>(bytes.size())), kNoError);
  if (!bytes.empty()) bytes.copy(text.bytes, bytes.size());
  return text;
}

}  // namespace

TEST_F(ShowMessageTest, ShowsTheMessageUpToItsFirstNul) {
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  std::string thousands(5000, 'w');
  struct Case {
    const char* what;
    std::string message;  // empty: the null Text
    std::string title;    // empty: the null Text
    uint32_t style;
    std::string shown;
    std::string shownTitle;
  } const cases[] = {
      {"null message", "", "", 0, "", "Corvantide"},
      {"three bytes", "abc", "", 0, "abc", "Corvantide"},
      {"a NUL inside", std::string("ab\0cd", 5), "", 0, "ab", "Corvantide"},
      {"several thousand bytes", thousands, "", 0, thousands, "Corvantide"},
      {"bytes 0x80 to 0xFF", high, "", 0, high, "Corvantide"},
      {"a title of its own", "abc", "x", 0, "abc", "x"},
      {"another style", "abc", "", 0x40, "abc", "Corvantide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scripted::ResetOs();
    Text message = BorrowedText(c.message);
    Text title = BorrowedText(c.title);
    ShowMessage(message, Ownership::kBorrowed, title, Ownership::kBorrowed, c.style);
    ASSERT_EQ(Os().Messages().size(), 1u);
    EXPECT_EQ(Os().Messages()[0], c.shown);
    EXPECT_EQ(Os().Titles()[0], c.shownTitle);
    const auto& trace = Os().Trace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].call, "Sleep(5)");  // right before the box
    EXPECT_EQ(trace[1].function, "MessageBoxA");
    EXPECT_EQ(trace[1].call.rfind("MessageBoxA(null, ", 0), 0u);
    EXPECT_EQ(trace[1].call.substr(trace[1].call.rfind(", ")),
              ", " + std::to_string(c.style) + ")");
    EXPECT_EQ(Os().LiveAllocations(), 0);
  }
}

TEST_F(ShowMessageTest, RunsTheBoxWithTheUnitReinitialisedAndTakesNoLock) {
  const uint16_t callerControlWord = 0x0A7F;
  LoadFpuControlWord(callerControlWord);
  double before = -1.25;
  double after = 0;
  asm volatile("fldl %0" : : "m"(before));
  std::string bytes = "abc";
  Text message = BorrowedText(bytes);
  Text title{};
  ShowMessage(message, Ownership::kBorrowed, title, Ownership::kBorrowed, 0);
  asm volatile("fstpl %0" : "=m"(after));
  EXPECT_EQ(ReadFpuControlWord(), callerControlWord);
  EXPECT_EQ(after, -1.25);
  for (const auto& entry : Os().Trace()) {
    SCOPED_TRACE(entry.call);
    EXPECT_EQ(entry.fpuControlWord, 0x037F);
    EXPECT_EQ(entry.gateLock, 0);
    EXPECT_EQ(entry.channelListLock, 0);
    EXPECT_EQ(entry.openLock, 0);
  }
  // Nothing about errors: no error mode, no last error.
  EXPECT_EQ(Os().CallsOf({"SetErrorMode", "SetLastError", "GetLastError"}), Calls{});
}

TEST_F(ShowMessageTest, ReleasesOwnedTextsAfterTheBoxAndLeavesBorrowedOnes) {
  Text message = OwnedText("line");
  Text title = OwnedText("title");
  ShowMessage(message, Ownership::kOwned, title, Ownership::kOwned, 0);
  EXPECT_EQ(Os().Calls(), (Calls{"SysAllocStringByteLen(null, 4)",
                                 "SysAllocStringByteLen(null, 5)", "Sleep(5)",
                                 "MessageBoxA(null, \"line\", \"title\", 0)",
                                 "SysFreeString(mem2)", "SysFreeString(mem1)"}));
  EXPECT_EQ(message.bytes, nullptr);
  EXPECT_EQ(title.bytes, nullptr);
  EXPECT_EQ(Os().LiveAllocations(), 0);

  Text borrowed = OwnedText("kept");
  Text noTitle{};
  ShowMessage(borrowed, Ownership::kBorrowed, noTitle, Ownership::kOwned, 0);
  EXPECT_EQ(Bytes(borrowed), "kept");
  EXPECT_EQ(Os().LiveAllocations(), 1);
  ReleaseText(borrowed);
}

TEST_F(ShowMessageTest, IgnoresAFailedBox) {
  Os().Inject("MessageBoxA", 1, {});
  Text message = OwnedText("abc");
  Text title{};
  ShowMessage(message, Ownership::kOwned, title, Ownership::kBorrowed, 0);
  EXPECT_EQ(Os().CallCount("MessageBoxA"), 1);
  EXPECT_EQ(Os().LiveAllocations(), 0);
  EXPECT_EQ(Os().LastError(), 0u);
}
