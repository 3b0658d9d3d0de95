#include "runtime/ui/show_message.h"

#include "tests/support/run_comparison.h"
#include "tests/support/run_model.h"
#include "tests/support/scripted_scene.h"
#include "tests/unit/run_time_fixture.h"

using ShowMessageTest = RunTimeTest;
using Calls = std::vector<Call>;

namespace {

// An empty string gives the empty Text, whose bytes are null, so there is nothing to copy into.
// The copy writes no NUL; the one after the last byte comes from AllocateText.
Text OwnedText(const std::string& bytes) {
  Text text{};
  EXPECT_EQ(AllocateText(text, static_cast<uint32_t>(bytes.size())), kNoError);
  if (!bytes.empty()) bytes.copy(text.bytes(), bytes.size());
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
      {"null message", "", "", 0, "", kModelTitle},
      {"three bytes", "abc", "", 0, "abc", kModelTitle},
      {"a NUL inside", std::string("ab\0cd", 5), "", 0, "ab", kModelTitle},
      {"several thousand bytes", thousands, "", 0, thousands, kModelTitle},
      {"bytes 0x80 to 0xFF", high, "", 0, high, kModelTitle},
      {"a title of its own", "abc", "x", 0, "abc", "x"},
      // Emptiness is the Text's, not the string's: one NUL byte is a title of its own.
      {"a title of one NUL byte", "abc", std::string(1, '\0'), 0, "abc", ""},
      {"a message of one NUL byte", std::string(1, '\0'), "", 0, "", kModelTitle},
      {"another style", "abc", "", 0x40, "abc", kModelTitle},
  };
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(c.what);
    ShowMessage(ViewOf(c.message), ViewOf(c.title), c.style);
    ASSERT_EQ(Os().Messages().size(), 1u);
    EXPECT_EQ(Os().Messages()[0], c.shown);
    EXPECT_EQ(Os().Titles()[0], c.shownTitle);
    // The pause right before the box, then the box with no owner and the style as given,
    // as the model has them.
    EXPECT_EQ(Os().Calls(), ModelBox(c.message, c.title, c.style));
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
  ShowMessage(ViewOf(bytes), TextView{}, 0);
  asm volatile("fstpl %0" : "=m"(after));
  EXPECT_EQ(ReadFpuControlWord(), callerControlWord);
  EXPECT_EQ(after, -1.25);
  // Each call under a fresh unit, no lock held, the error mode left alone; and nothing
  // about errors: no error mode set, no last error.
  ModelledRunTime model(OneFile({}), LayoutOfThisWidth(0));
  model.ShowMessage(bytes, "", 0);
  for (const std::string& wrong : CompareWithModel("the box", Os().Calls(), &Os().States(),
                                                   ObservedOnScriptedSystem({}), model.SoFar())) {
    ADD_FAILURE() << wrong;
  }
  EXPECT_EQ(Os().CallsOf({"SetErrorMode", "SetLastError", "GetLastError"}), Calls{});
}

// A Text moved in is released once the box has closed, the title before the message; a
// lent one is only looked at and is still its owner's, whole, afterwards.
TEST_F(ShowMessageTest, ReleasesWhatIsHandedOverAfterTheBoxAndLeavesWhatIsLent) {
  struct Case {
    const char* what;
    bool messageHandedOver;
    bool titleHandedOver;
    Calls afterBox;  // message is mem1, title mem2
  } const cases[] = {
      {"both handed over", true, true, {"SysFreeString(mem2)", "SysFreeString(mem1)"}},
      {"the message handed over, the title lent", true, false, {"SysFreeString(mem1)"}},
      {"the message lent, the title handed over", false, true, {"SysFreeString(mem2)"}},
      {"both lent", false, false, {}},
  };
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(c.what);
    Text message = OwnedText("line");
    Text title = OwnedText("title");
    ShowMessage(c.messageHandedOver ? ShownText(std::move(message)) : ShownText(message.View()),
                c.titleHandedOver ? ShownText(std::move(title)) : ShownText(title.View()), 0);
    Calls calls = Os().Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(Calls(calls.begin() + 2, calls.begin() + 4), ModelBox("line", "title", 0));
    EXPECT_EQ(Calls(calls.begin() + 4, calls.end()), c.afterBox);
    // What was handed over is gone from the caller, which a Text moved from is left
    // empty to show; what was lent is still there.
    // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from state is what is asked
    EXPECT_EQ(Bytes(message), c.messageHandedOver ? "" : "line");
    // NOLINTNEXTLINE(bugprone-use-after-move)
    EXPECT_EQ(Bytes(title), c.titleHandedOver ? "" : "title");
    EXPECT_EQ(Os().LiveAllocations(), (c.messageHandedOver ? 0 : 1) + (c.titleHandedOver ? 0 : 1));
    message.Release();
    title.Release();
    EXPECT_EQ(Os().LiveAllocations(), 0);
  }
}

TEST_F(ShowMessageTest, IgnoresAFailedBox) {
  Os().Inject("MessageBoxA", 1);
  ShowMessage(OwnedText("abc"), TextView{}, 0);
  EXPECT_EQ(Os().CallCount("MessageBoxA"), 1);
  EXPECT_EQ(Os().LiveAllocations(), 0);
  EXPECT_EQ(Os().LastError(), win32::kErrorSuccess);
}
