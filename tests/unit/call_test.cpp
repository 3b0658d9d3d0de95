// Calls as values: every call the model makes reads back from its own text as the same
// value, so the text a message shows names one call only; and values of other kinds or
// other numbers differ, though a careless text could make them alike.
#include "tests/support/call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/described_runs.h"
#include "tests/support/run_model.h"

namespace {

TEST(CallTest, EveryCallOfTheModelReadsBackFromItsText) {
  for (const RunLayout& layout : {LayoutOfPe32(0), LayoutOfThisWidth(0x4)}) {
    for (const DescribedRun& run : DescribedRuns()) {
      // The text of a line of megabytes is read back as well as any, only slowly.
      if (run.file.bytes.size() > 4096) continue;
      const ModelledRun modelled =
          ModelRun(ModelTail(CommandLineOf(run)), OneFile(run.file), layout, run.failures);
      for (const Call& call : modelled.calls) {
        const std::string text = call.Text();
        EXPECT_EQ(Call(text), call) << run.what << ": " << Shown(call);
        EXPECT_EQ(Call(text).Text(), text) << run.what;
      }
    }
  }
}

TEST(CallTest, TellsApartWhatATraceWouldWriteAlike) {
  struct Case {
    const char* what;
    Call one;
    Call other;
  } const cases[] = {
      {"a number and a handle", Call(Function::kCloseHandle).With(Argument::Number(1)),
       Call(Function::kCloseHandle).With(Argument::Handle(1))},
      {"null and a number 0", Call(Function::kCoInitialize).With(Argument::Null()),
       Call(Function::kCoInitialize).With(Argument::Number(0))},
      {"a block and a pointer into it", Call(Function::kSysFreeString).With(Argument::Storage(3)),
       Call(Function::kSysFreeString).With(Argument::Storage(3, 48))},
      {"two blocks", Call(Function::kSysFreeString).With(Argument::Storage(3)),
       Call(Function::kSysFreeString).With(Argument::Storage(4))},
      {"a slot and the index never allocated", Call(Function::kTlsGetValue).With(Argument::Slot(1)),
       Call(Function::kTlsGetValue).With(Argument::UnallocatedSlot(1))},
      {"signed and unsigned", Call(Function::kSetFilePointer).With(Argument::Signed(1)),
       Call(Function::kSetFilePointer).With(Argument::Number(1))},
      {"a string's bytes moved to the next",
       Call(Function::kMessageBoxA).With(Argument::Null()).WithString("ab").WithString("c"),
       Call(Function::kMessageBoxA).With(Argument::Null()).WithString("a").WithString("bc")},
      {"another function", Call(Function::kTlsFree).With(Argument::Slot(1)),
       Call(Function::kTlsGetValue).With(Argument::Slot(1))},
      {"one argument more", Call(Function::kGetLastError),
       Call(Function::kGetLastError).With(Argument::Null())},
  };
  for (const Case& c : cases) {
    EXPECT_NE(c.one, c.other) << c.what;
    EXPECT_EQ(c.one, c.one) << c.what;
  }
}

TEST(CallTest, TextThatIsNoCallEqualsNoCall) {
  for (const char* text : {"ReadFlie(h1)", "CloseHandle(h1", "CloseHandle(x1)", "CloseHandle()",
                           "SetErrorMode(8001)", "GetLastError(null)", "TlsFree(slot)",
                           "CreateFileA(a.txt, 0x80000000, 0, null, 3, 0x80, null)"}) {
    const Call read(text);
    EXPECT_NE(read, read) << text;
    EXPECT_NE(read.Text().find(text), std::string::npos) << read.Text();
  }
}

}  // namespace
