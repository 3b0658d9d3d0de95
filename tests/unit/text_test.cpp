#include "runtime/text/text.h"

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "tests/unit/run_time_fixture.h"

using TextTest = RunTimeTest;
using Calls = std::vector<Call>;

TEST_F(TextTest, AllocatesTheLengthAndKeepsANulAfterIt) {
  Text text{};
  ASSERT_EQ(AllocateText(text, 5), kNoError);
  ASSERT_NE(text.bytes(), nullptr);
  EXPECT_EQ(text.length(), 5u);
  EXPECT_EQ(text.bytes()[5], '\0');  // the scripted allocator leaves no zeros of its own
  EXPECT_EQ(Os().CallsOf({"SysAllocStringByteLen"}), Calls{"SysAllocStringByteLen(null, 5)"});
  text.Release();
  EXPECT_EQ(text.bytes(), nullptr);
  EXPECT_EQ(text.length(), 0u);
  EXPECT_EQ(Os().CallsOf({"SysFreeString"}), Calls{"SysFreeString(mem1)"});
  ExpectNothingHeld();
}

TEST_F(TextTest, HoldsBytesOfEveryValueNulIncluded) {
  Text text{};
  ASSERT_EQ(AllocateText(text, 256), kNoError);
  for (int i = 0; i < 256; ++i) text.bytes()[i] = static_cast<char>(i);
  std::string expected;
  for (int i = 0; i < 256; ++i) expected += static_cast<char>(i);
  EXPECT_EQ(Bytes(text), expected);
  EXPECT_EQ(text.bytes()[256], '\0');
  text.Release();
  ExpectNothingHeld();
}

TEST_F(TextTest, ZeroBytesAllocateNothing) {
  Text text{};
  EXPECT_EQ(AllocateText(text, 0), kNoError);
  EXPECT_EQ(text.bytes(), nullptr);
  EXPECT_EQ(text.length(), 0u);
  text.Release();  // the empty Text releases nothing
  EXPECT_EQ(Os().CallCount("SysAllocStringByteLen"), 0);
  EXPECT_EQ(Os().CallCount("SysFreeString"), 0);
}

TEST_F(TextTest, RefusedRequestsGiveSevenAndTheEmptyText) {
  struct Case {
    const char* what;
    uint32_t length;
    bool allocatorFails;
    int allocatorCalls;
  };
  const Case cases[] = {
      {"2^31 bytes", 0x80000000u, false, 0},
      {"2^32 - 1 bytes", 0xFFFFFFFFu, false, 0},
      {"the allocator gives nothing", 10, true, 1},
  };
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(c.what);
    if (c.allocatorFails) Os().Inject("SysAllocStringByteLen", 1);
    Text text{};
    EXPECT_EQ(AllocateText(text, c.length), kNoStorage);
    EXPECT_EQ(text.bytes(), nullptr);
    EXPECT_EQ(text.length(), 0u);
    EXPECT_EQ(Os().CallCount("SysAllocStringByteLen"), c.allocatorCalls);
    EXPECT_EQ(Os().LiveAllocations(), 0);
  }
}

TEST_F(TextTest, TheLargestRequestGoesToTheAllocator) {
  Os().Inject("SysAllocStringByteLen", 1);  // keep the test from allocating 2 GB
  Text text{};
  EXPECT_EQ(AllocateText(text, 0x7FFFFFFFu), kNoStorage);
  EXPECT_EQ(Os().CallsOf({"SysAllocStringByteLen"}),
            Calls{"SysAllocStringByteLen(null, 2147483647)"});
}

// One owner only: a Text cannot be copied, so a second owner cannot come about by
// accident. A lent Text is a view, whose bytes its borrower can neither change nor free.
static_assert(!std::is_copy_constructible_v<Text>, "a Text must not be copied");
static_assert(!std::is_copy_assignable_v<Text>, "a Text must not be copied");
static_assert(std::is_same_v<decltype(std::declval<TextView>().bytes()), const char*>,
              "a view must not reach the bytes it shows");
// Nothing but a Text pairs a length with bytes: a view cannot be put together from them.
static_assert(!std::is_constructible_v<TextView, uint32_t, const char*>,
              "a view must not be made from a length and bytes");
static_assert(!std::is_constructible_v<TextView, const char*, uint32_t>,
              "a view must not be made from bytes and a length");

TEST(TextView, ShowsItsTextsLengthAndBytes) {
  Text empty;
  EXPECT_EQ(empty.View().length(), 0u);
  EXPECT_EQ(empty.View().bytes(), nullptr);
  EXPECT_TRUE(empty.View().empty());
  // A view made where anything was left in memory is still the empty Text's.
  alignas(TextView) unsigned char storage[sizeof(TextView)];
  std::memset(storage, 0xCD, sizeof storage);
  const TextView* fresh = new (storage) TextView;
  EXPECT_EQ(fresh->length(), 0u);
  EXPECT_EQ(fresh->bytes(), nullptr);
  EXPECT_TRUE(fresh->empty());
}

TEST_F(TextTest, AViewShowsWhatItsTextHolds) {
  Text text;
  ASSERT_EQ(AllocateText(text, 1), kNoError);
  text.bytes()[0] = '\0';  // one NUL byte is a byte like any other
  const TextView view = text.View();
  EXPECT_EQ(view.length(), 1u);
  EXPECT_EQ(view.bytes(), text.bytes());
  EXPECT_FALSE(view.empty());
  text.Release();
}

// The factory for tests holds a test to what a Text would give: no view that pairs a
// length with bytes that do not end where it says.
TEST(TextViewDeathTest, ForTestsRefusesAViewNoTextCouldGive) {
  struct Case {
    const char* what;
    const char* bytes;
    uint32_t length;
  } const cases[] = {
      {"bytes without a NUL after the last", "abc", 2},
      {"a length without bytes", nullptr, 3},
      {"bytes with length 0", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(TextView::ForTests(c.bytes, c.length), "");
  }
  // And it gives what a Text would.
  const TextView view = TextView::ForTests("abc", 3);
  EXPECT_EQ(view.length(), 3u);
  EXPECT_STREQ(view.bytes(), "abc");
  EXPECT_TRUE(TextView::ForTests(nullptr, 0).empty());
}

TEST_F(TextTest, MovingHandsTheStorageOnAndReleasesWhatTheTargetHeld) {
  enum class Move { kConstruct, kAssign, kAssignToItself };
  struct Case {
    const char* what;
    Move move;
    uint32_t sourceLength;  // 0: the empty Text
    uint32_t targetLength;  // what the target held before an assignment; 0: nothing
    Calls frees;            // storage is numbered as obtained, the source's first
  } const cases[] = {
      {"construction from a Text", Move::kConstruct, 3, 0, {}},
      {"construction from the empty Text", Move::kConstruct, 0, 0, {}},
      {"assignment onto the empty Text", Move::kAssign, 3, 0, {}},
      {"assignment onto a Text with storage", Move::kAssign, 3, 4, {"SysFreeString(mem2)"}},
      {"assignment of the empty Text onto one with storage",
       Move::kAssign,
       0,
       4,
       {"SysFreeString(mem1)"}},
      {"assignment of a Text to itself", Move::kAssignToItself, 3, 0, {}},
  };
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(std::string(c.what) + ": source of " + std::to_string(c.sourceLength) +
                 " bytes, target of " + std::to_string(c.targetLength));
    Text source;
    ASSERT_EQ(AllocateText(source, c.sourceLength), kNoError);
    const char* sourceBytes = source.bytes();
    Text target;
    ASSERT_EQ(AllocateText(target, c.targetLength), kNoError);

    // What the move gave: the source's storage, in the target, and nothing in the source.
    auto check = [&](const Text& result) {
      EXPECT_EQ(Os().CallsOf({"SysFreeString"}), c.frees);
      EXPECT_EQ(result.bytes(), sourceBytes);
      EXPECT_EQ(result.length(), c.sourceLength);
      if (&result != &source) {
        EXPECT_EQ(source.bytes(), nullptr);
        EXPECT_EQ(source.length(), 0u);
      }
      EXPECT_EQ(Os().LiveAllocations(), c.sourceLength != 0 ? 1 : 0);
    };
    switch (c.move) {
      case Move::kConstruct: {
        Text made(std::move(source));
        check(made);
        made.Release();
        break;
      }
      case Move::kAssign:
        target = std::move(source);
        check(target);
        target.Release();
        break;
      case Move::kAssignToItself: {
        Text& same = source;
        source = std::move(same);
        check(source);
        source.Release();
        break;
      }
    }
    EXPECT_EQ(Os().LiveAllocations(), 0);
  }
}

// Whatever the Text held is released before the new storage is asked for, and a refused
// request leaves the empty Text, not the old one.
TEST_F(TextTest, AllocatingReplacesWhatTheTextHeld) {
  struct Case {
    const char* what;
    uint32_t length;
    bool allocatorFails;
    ErrorNumber error;
    Calls calls;  // after the old storage, mem1, was obtained
  } const cases[] = {
      {"five bytes", 5, false, kNoError, {"SysFreeString(mem1)", "SysAllocStringByteLen(null, 5)"}},
      {"no bytes", 0, false, kNoError, {"SysFreeString(mem1)"}},
      {"refused by the allocator",
       5,
       true,
       kNoStorage,
       {"SysFreeString(mem1)", "SysAllocStringByteLen(null, 5)"}},
      {"2^31 bytes", 0x80000000u, false, kNoStorage, {"SysFreeString(mem1)"}},
  };
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(std::string(c.what) + ": " + std::to_string(c.length) + " bytes" +
                 (c.allocatorFails ? ", allocator refuses" : ""));
    if (c.allocatorFails) Os().Inject("SysAllocStringByteLen", 2);
    Text text;
    ASSERT_EQ(AllocateText(text, 2), kNoError);
    const size_t from = Os().Calls().size();
    EXPECT_EQ(AllocateText(text, c.length), c.error);
    Calls calls;
    for (size_t i = from; i < Os().Calls().size(); ++i) calls.push_back(Os().Calls()[i]);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(text.length(), c.error == kNoError ? c.length : 0u);
    EXPECT_EQ(text.bytes() == nullptr, text.length() == 0);
    EXPECT_EQ(Os().LiveAllocations(), text.length() != 0 ? 1 : 0);
    text.Release();
  }
}

// The destructor is only a safety net, but it must hold: a Text that goes out of scope
// gives its storage back, and one that was moved from or released gives nothing twice.
TEST_F(TextTest, ATextGoingOutOfScopeReleasesItsStorageOnce) {
  {
    Text held;
    ASSERT_EQ(AllocateText(held, 3), kNoError);
    Text movedFrom;
    ASSERT_EQ(AllocateText(movedFrom, 4), kNoError);
    Text receiver(std::move(movedFrom));
    Text released;
    ASSERT_EQ(AllocateText(released, 5), kNoError);
    released.Release();
  }
  EXPECT_EQ(Os().CallsOf({"SysFreeString"}),
            (Calls{"SysFreeString(mem3)", "SysFreeString(mem2)", "SysFreeString(mem1)"}));
  ExpectNothingHeld();
}
