/*
 * Finds where the arguments start in a command line and copies them into a Text. SkipProgramName
 * only moves a pointer along the line; the tests store that pointer in processState.commandTail,
 * and GetCommandTail makes a counted copy from there. The line must therefore outlive every
 * GetCommandTail call that reads it. One table of command lines serves both steps, and the later
 * tests cover repeated calls, empty tails, refused storage and a Text that already holds
 * something.
 */
#include "runtime/frame/command_tail.h"

#include "tests/unit/run_time_fixture.h"

namespace {

// One command line and the tail expected from it; an empty tail means that the pointer ends on the
// line's terminating NUL.
struct TailCase {
  const char* what;
  std::string commandLine;
  std::string tail;
};

// A quoted name runs to its closing quote, an unquoted one to a space or control byte after its
// first byte. Only spaces are then skipped: in "firstline.exe\tnotes.txt" the tab ends the name
// and stays as the first byte of the tail. Bytes such as 0x80 and 0xFF must count as above the
// space; compared as signed values they would end the name early.
const TailCase kTailCases[] = {
    // Quoted program names.
    {"quoted name, two spaces, file", "\"C:\\a b\\firstline.exe\"  notes.txt", "notes.txt"},
    {"quoted name directly followed by the file", "\"firstline.exe\"notes.txt", "notes.txt"},
    {"quoted name, tab, file", "\"firstline.exe\"\tnotes.txt", "\tnotes.txt"},
    {"quoted name alone", "\"firstline.exe\"", ""},
    {"quoted name and spaces only", "\"firstline.exe\"   ", ""},
    {"quote never closed", "\"firstline.exe notes.txt", ""},
    {"empty quoted name", "\"\" notes.txt", "notes.txt"},
    // Unquoted program names.
    {"unquoted name, tab, file", "firstline.exe\tnotes.txt", "\tnotes.txt"},
    {"trailing spaces kept", "firstline.exe notes.txt  ", "notes.txt  "},
    {"quoted file name kept", "firstline.exe \"my notes.txt\"", "\"my notes.txt\""},
    {"file name with spaces", "firstline.exe my notes.txt", "my notes.txt"},
    {"name alone", "firstline.exe", ""},
    {"name and spaces only", "firstline.exe    ", ""},
    {"carriage return after the name", "firstline.exe\rnotes", "\rnotes"},
    {"line feed after the name", "firstline.exe\nnotes", "\nnotes"},
    {"tab as the first byte belongs to the name", "\tfirstline.exe notes.txt", "notes.txt"},
    {"control byte as the first byte belongs to the name", "\x01 notes.txt", "notes.txt"},
    {"high bytes belong to the name", "fi\x80\xFFrst.exe \xE9t\xE9.txt", "\xE9t\xE9.txt"},
    {"high byte as the first byte", "\xC4.exe x", "x"},
    // Leading spaces: the program name is empty.
    {"leading spaces", "   firstline.exe notes.txt", "firstline.exe notes.txt"},
    {"spaces only", "   ", ""},
    {"empty command line", "", ""},
};

}  // namespace

TEST(SkipProgramName, FindsTheTail) {
  for (const TailCase& c : kTailCases) {
    SCOPED_TRACE(std::string(c.what) + ": [" + Printable(c.commandLine) + "]");
    const char* tail = SkipProgramName(c.commandLine.c_str());
    // These two stop the test before a pointer outside the line is read as a string. The end
    // itself is allowed, since an empty tail points at the NUL there.
    ASSERT_GE(tail, c.commandLine.c_str());
    ASSERT_LE(tail, c.commandLine.c_str() + c.commandLine.size());
    EXPECT_EQ(Printable(tail), Printable(c.tail));
    // The tail is a suffix of the line itself: nothing was copied.
    EXPECT_EQ(tail, c.commandLine.c_str() + c.commandLine.size() - c.tail.size());
  }
}

using GetCommandTailTest = RunTimeTest;

TEST_F(GetCommandTailTest, CopiesTheTailByteForByte) {
  for (const TailCase& c : kTailCases) {
    // An empty tail gives a Text with null bytes, which the terminator check below would
    // dereference; AnEmptyTailAllocatesNothing covers that case.
    if (c.tail.empty()) continue;
    scripted::ResetOs();
    SCOPED_TRACE(c.what);
    processState.commandTail = SkipProgramName(c.commandLine.c_str());
    Text tail{};
    ASSERT_EQ(GetCommandTail(tail), kNoError);
    EXPECT_EQ(Printable(Bytes(tail)), Printable(c.tail));
    // The length leaves out the NUL that follows the copied bytes.
    EXPECT_EQ(tail.bytes()[tail.length()], '\0');
    EXPECT_NE(tail.bytes(), processState.commandTail);  // a copy, not the line itself
    tail.Release();
    EXPECT_EQ(Os().LiveAllocations(), 0);
  }
}

TEST_F(GetCommandTailTest, EachCallMakesANewCopy) {
  std::string line = "firstline.exe abc";
  processState.commandTail = SkipProgramName(line.c_str());
  Text first{};
  Text second{};
  ASSERT_EQ(GetCommandTail(first), kNoError);
  ASSERT_EQ(GetCommandTail(second), kNoError);
  EXPECT_NE(first.bytes(), second.bytes());
  EXPECT_EQ(Bytes(first), "abc");
  EXPECT_EQ(Bytes(second), "abc");
  first.Release();
  second.Release();
  ExpectNothingHeld();
}

TEST_F(GetCommandTailTest, AnEmptyTailAllocatesNothing) {
  // The spaces after the name are skipped up to the terminator, so the tail is empty although the
  // line goes on after the name.
  std::string line = "firstline.exe   ";
  processState.commandTail = SkipProgramName(line.c_str());
  Text tail{};
  EXPECT_EQ(GetCommandTail(tail), kNoError);
  EXPECT_EQ(tail.bytes(), nullptr);
  EXPECT_EQ(tail.length(), 0u);
  EXPECT_EQ(Os().CallCount("SysAllocStringByteLen"), 0);
}

TEST_F(GetCommandTailTest, AFailedAllocationGivesSevenAndLeavesTheTailForLater) {
  std::string line = "firstline.exe abc";
  processState.commandTail = SkipProgramName(line.c_str());
  // Only the first allocation fails, so the same call made again below can succeed.
  Os().Inject("SysAllocStringByteLen", 1);
  Text tail{};
  EXPECT_EQ(GetCommandTail(tail), kNoStorage);
  EXPECT_EQ(tail.bytes(), nullptr);
  EXPECT_EQ(tail.length(), 0u);
  EXPECT_EQ(Os().LiveAllocations(), 0);
  // The second call succeeds: nothing was consumed.
  ASSERT_EQ(GetCommandTail(tail), kNoError);
  EXPECT_EQ(Bytes(tail), "abc");
  tail.Release();
}

// The copy takes the place of whatever the caller's Text held, which is released, also
// when there is nothing to copy or the copy is refused.
TEST_F(GetCommandTailTest, ReplacesWhatTheTextHeld) {
  // The table pairs each way a copy can end with the error and the text the caller must see; with
  // no tail and with a refused copy the text is empty, and only the error tells them apart.
  struct Case {
    const char* what;
    std::string commandLine;
    bool copyRefused;
    ErrorNumber error;
    std::string tail;
  } const cases[] = {
      {"a tail to copy", "firstline.exe abc", false, kNoError, "abc"},
      {"no tail", "firstline.exe", false, kNoError, ""},
      {"the copy refused", "firstline.exe abc", true, kNoStorage, ""},
  };
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(std::string(c.what) + ": [" + c.commandLine + "]" +
                 (c.copyRefused ? ", copy refused" : ""));
    processState.commandTail = SkipProgramName(c.commandLine.c_str());
    Text tail;
    // Gives the Text a block of its own first, so that its release can be recognised by name in
    // the calls.
    ASSERT_EQ(AllocateText(tail, 2), kNoError);  // mem1
    // Allocation 1 was the block above, so number 2 is the copy that GetCommandTail asks for.
    if (c.copyRefused) Os().Inject("SysAllocStringByteLen", 2);
    EXPECT_EQ(GetCommandTail(tail), c.error);
    EXPECT_EQ(Bytes(tail), c.tail);
    // Checked before the Release below, so the one free seen here is GetCommandTail's own, and it
    // must be of the old block.
    EXPECT_EQ(Os().CallsOf({"SysFreeString"}), std::vector<Call>{"SysFreeString(mem1)"});
    // One block stays live only where a copy was made: "abc" leaves 1, the two empty results leave
    // 0.
    EXPECT_EQ(Os().LiveAllocations(), c.tail.empty() ? 0 : 1);
    tail.Release();
  }
}
