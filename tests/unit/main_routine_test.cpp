// The whole program over the scripted system: the real frame, the real main routine.
// The error word is watched through the link-time wrap of RecordError
// (recorded_errors.h), so that the routine's own frame is observed without changing its
// code.
#include "app/main_routine.h"

#include "tests/support/described_runs.h"
#include "tests/support/judged_runs.h"
#include "tests/unit/channel_fixture.h"
#include "tests/unit/host_runs.h"
#include "tests/unit/recorded_errors.h"

namespace {

using scripted::TraceEntry;
using Texts = std::vector<std::string>;

// A gated call with the gate's own steps around it, as the model has them; the error mode
// before was 0.
Calls Gated(const Call& call) { return ModelGated(call, 0); }

// The pause and the box showing `text` under the program's title, as the model has them.
Calls BoxCalls(const std::string& text) { return ModelBox(text, "", 0); }

// Flattens the groups into one list in the order given, so that a whole run can be compared with
// the trace in a single step.
Calls Join(std::initializer_list<Calls> parts) {
  Calls joined;
  for (const Calls& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

class MainRoutineTest : public RunTimeTest {
 protected:
  void SetUp() override {
    RunTimeTest::SetUp();
    ForgetRecordings();
  }

  // The numbers recorded, in order, and the error word the routine ended with.
  static std::vector<ErrorNumber> Recorded() { return RecordedNumbers(); }
  static ErrorWord FinalWord() { return Recordings().empty() ? 0 : Recordings().back().wordAfter; }
  // The word after `number` was recorded last (record_error_test.cpp pins the layout).
  static ErrorWord RecordedWord(ErrorNumber number) {
    return kErrorRecordedFlag | static_cast<ErrorWord>(number);
  }
};

}  // namespace

TEST_F(MainRoutineTest, ShowsTheFirstLineOfTheNamedFile) {
  Os().AddFile("notes.txt", "abc\r\ndef\r\n");
  EXPECT_EQ(scripted::RunProcess("firstline.exe notes.txt"), 0u);
  const std::string block = ChannelBlockRequest(128);
  // The main routine's own calls, written here by hand; the frame's around them are the
  // model's.
  const Calls mainCalls = Join({
      // GetCommandTail
      {"SysAllocStringByteLen(null, 9)"},
      // OpenChannel
      {block},
      Gated(CreateFileCall("notes.txt")),
      Gated("GetFileType(h1)"),
      Gated("SetFilePointer(h1, 0, &0, 0)"),
      Gated(ReadFileCall("mem3", 128)),
      {"SysAllocStringByteLen(null, 9)"},
      // ReadLine
      {"SysAllocStringByteLen(null, 3)"},
      // CloseChannel
      Gated("CloseHandle(h1)"),
      {"SysFreeString(mem4)", "SysFreeString(mem3)"},
      // ShowMessage: the pause and the box, as the model has them.
      BoxCalls("abc"),
      // lineText, then fileName
      {"SysFreeString(mem5)", "SysFreeString(mem2)"},
  });
  EXPECT_EQ(Os().Calls(), ModelFrame(0, LayoutOfThisWidth(0), {}, mainCalls).calls);
  EXPECT_EQ(Recorded(), std::vector<ErrorNumber>{});
  EXPECT_EQ(Os().Messages(), Texts{"abc"});
  EXPECT_EQ(Os().liveAllocationsAtExit, 0);
  EXPECT_EQ(Os().openHandlesAtExit, 0);
}

// Every described run, judged call by call against the model of a run, as the emulated
// runs of the PE32 judge them too.
TEST_F(MainRoutineTest, MakesTheCallsOfEveryDescribedRun) {
  for (const DescribedRun& described : DescribedRuns()) {
    for (const std::string& wrong : JudgeRun(HostWay(), described)) ADD_FAILURE() << wrong;
  }
}

TEST_F(MainRoutineTest, ShowsAnEmptyBoxForEveryFailureAndEndsWithZero) {
  struct Case {
    const char* what;
    std::string commandLine;
    std::vector<ErrorNumber> recorded;
    ErrorWord word;
    std::string shown;
    // clang-format off
  } const cases[] = {
      {"a readable line", "firstline.exe a.txt", {}, 0, "first"},
      {"no tail", "firstline.exe", {kUnusableName, kNoSuchChannel},
       RecordedWord(kNoSuchChannel), ""},
      {"no tail but spaces", "firstline.exe   ", {kUnusableName, kNoSuchChannel},
       RecordedWord(kNoSuchChannel), ""},
      {"a missing file", "firstline.exe missing.txt", {kFileMissing, kNoSuchChannel},
       RecordedWord(kNoSuchChannel), ""},
      {"wildcards, with a matching file present", "firstline.exe a.*",
       {kUnusableName, kNoSuchChannel}, RecordedWord(kNoSuchChannel), ""},
      {"a question mark", "firstline.exe a.tx?", {kUnusableName, kNoSuchChannel},
       RecordedWord(kNoSuchChannel), ""},
      {"a directory", "firstline.exe folder", {kAccessRefused, kNoSuchChannel},
       RecordedWord(kNoSuchChannel), ""},
      {"no read permission", "firstline.exe secret.txt", {kAccessRefused, kNoSuchChannel},
       RecordedWord(kNoSuchChannel), ""},
      {"held open by another", "firstline.exe held.txt", {kAccessRefused, kNoSuchChannel},
       RecordedWord(kNoSuchChannel), ""},
      {"a quoted file name", "firstline.exe \"a.txt\"", {kOtherSystemFailure, kNoSuchChannel},
       RecordedWord(kNoSuchChannel), ""},
      {"an empty file", "firstline.exe empty.txt", {kEndOfInput}, RecordedWord(kEndOfInput), ""},
      {"a file that begins with 0x1A", "firstline.exe eof.txt", {kEndOfInput},
       RecordedWord(kEndOfInput), ""},
      {"a file that begins with CR", "firstline.exe cr.txt", {}, 0, ""},
      {"a file without CR", "firstline.exe lf.txt", {}, 0, "one\ntwo\n"},
      {"a NUL in the line", "firstline.exe nul.txt", {}, 0, "ab"},
      {"a name with spaces, unquoted", "firstline.exe my notes.txt", {}, 0, "spaced"},
      {"a quoted program name", "\"C:\\x y\\firstline.exe\" a.txt", {}, 0, "first"},
      {"a tab before the name", "firstline.exe\ta.txt", {kFileMissing, kNoSuchChannel},
       RecordedWord(kNoSuchChannel), ""},
      {"trailing spaces", "firstline.exe a.txt ", {kFileMissing, kNoSuchChannel},
       RecordedWord(kNoSuchChannel), ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(std::string(c.what) + ": [" + Printable(c.commandLine) + "]");
    ForgetRecordings();
    Os().AddFile("a.txt", "first\r\nsecond\r\n");
    Os().AddFile("folder", "", scripted::FileKind::kDirectory);
    Os().AddFile("secret.txt", "x");
    Os().FileNamed("secret.txt").readable = false;
    Os().AddFile("held.txt", "x");
    Os().HoldOpen("held.txt");
    Os().AddFile("empty.txt", "");
    Os().AddFile("eof.txt",
                 "\x1A"
                 "abc");
    Os().AddFile("cr.txt", "\rabc");
    Os().AddFile("lf.txt", "one\ntwo\n");
    Os().AddFile("nul.txt", std::string("ab\0cd\r\n", 7));
    Os().AddFile("my notes.txt", "spaced\r\n");

    EXPECT_EQ(scripted::RunProcess(c.commandLine), 0u);
    EXPECT_EQ(Recorded(), c.recorded);
    EXPECT_EQ(FinalWord(), c.word);
    if (!Recordings().empty()) {
      EXPECT_EQ(Recordings().front().wordBefore, 0u);
    }
    EXPECT_EQ(Os().Messages(), Texts{c.shown});
    EXPECT_EQ(Os().Titles(), Texts{kModelTitle});
    // Closed before the box went up, the pause right before it and no channel listed at
    // it, and nothing left behind at the end.
    size_t box = Os().Calls().size();
    for (size_t i = 0; i < Os().Calls().size(); ++i) {
      if (Os().Calls()[i].function() == Function::kMessageBoxA) box = i;
    }
    for (size_t i = box; i < Os().Calls().size(); ++i) {
      EXPECT_NE(Os().Calls()[i].function(), Function::kCloseHandle);
    }
    ASSERT_GT(box, 0u);
    EXPECT_EQ(Os().Calls()[box - 1], BoxCalls(c.shown)[0]);
    EXPECT_EQ(Os().States()[box].channelsListed, 0);
    EXPECT_EQ(Os().liveAllocationsAtExit, 0);
    EXPECT_EQ(Os().openHandlesAtExit, 0);
  }
}

TEST_F(MainRoutineTest, GoesOnWhenTheTailCannotBeCopied) {
  Os().AddFile("a.txt", "first\r\n");
  Os().Inject("SysAllocStringByteLen", 1);
  EXPECT_EQ(scripted::RunProcess("firstline.exe a.txt"), 0u);
  EXPECT_EQ(Recorded(), (std::vector<ErrorNumber>{kNoStorage, kUnusableName, kNoSuchChannel}));
  EXPECT_EQ(FinalWord(), RecordedWord(kNoSuchChannel));
  EXPECT_EQ(Os().Messages(), Texts{""});
  EXPECT_EQ(Os().liveAllocationsAtExit, 0);
}

TEST_F(MainRoutineTest, RecordsAFailedCloseAndStillShowsTheLine) {
  Os().AddFile("a.txt", "first\r\n");
  Os().Inject("CloseHandle", 1, win32::kErrorNotReady);
  EXPECT_EQ(scripted::RunProcess("firstline.exe a.txt"), 0u);
  EXPECT_EQ(Recorded(), std::vector<ErrorNumber>{kMediumNotReady});
  EXPECT_EQ(Os().Messages(), Texts{"first"});
  EXPECT_EQ(Os().liveAllocationsAtExit, 0);
}

TEST_F(MainRoutineTest, ShowsTheBoxUnderAFreshUnitAndPutsTheStartUpStateBack) {
  Os().AddFile("a.txt", "first\r\n");
  // The box's calls under the fresh unit the model demands of them, as of every call.
  for (const std::string& wrong : JudgeRun(HostWay(), "a one-line file", "firstline.exe a.txt")) {
    ADD_FAILURE() << wrong;
  }
  bool afterBox = false;
  for (const TraceEntry& entry : Os().Trace()) {
    if (entry.function == Function::kMessageBoxA || entry.function == Function::kSleep) {
      afterBox = true;
    } else if (afterBox) {
      // Bit 6 is reserved and reads back as 1: this is the start-up word 0x133F.
      EXPECT_EQ(entry.fpuControlWord, 0x137F) << entry.call;
    }
  }
  EXPECT_TRUE(afterBox);
}
