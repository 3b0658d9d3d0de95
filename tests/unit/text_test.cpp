#include "runtime/text/text.h"

#include "tests/unit/run_time_fixture.h"

using TextTest = RunTimeTest;

TEST_F(TextTest, AllocatesTheLengthAndKeepsANulAfterIt) {
  Text text{};
  ASSERT_EQ(AllocateText(text, 5), kNoError);
  ASSERT_NE(text.bytes, nullptr);
  EXPECT_EQ(text.length, 5u);
  EXPECT_EQ(text.bytes[5], '\0');  // the scripted allocator leaves no zeros of its own
  EXPECT_EQ(Os().CallsOf({"SysAllocStringByteLen"}),
            std::vector<std::string>{"SysAllocStringByteLen(null, 5)"});
  ReleaseText(text);
  EXPECT_EQ(text.bytes, nullptr);
  EXPECT_EQ(text.length, 0u);
  EXPECT_EQ(Os().CallsOf({"SysFreeString"}), std::vector<std::string>{"SysFreeString(mem1)"});
  ExpectNothingHeld();
}

TEST_F(TextTest, HoldsBytesOfEveryValueNulIncluded) {
  Text text{};
  ASSERT_EQ(AllocateText(text, 256), kNoError);
  for (int i = 0; i < 256; ++i) text.bytes[i] = static_cast<char>(i);
  std::string expected;
  for (int i = 0; i < 256; ++i) expected += static_cast<char>(i);
  EXPECT_EQ(Bytes(text), expected);
  EXPECT_EQ(text.bytes[256], '\0');
  ReleaseText(text);
  ExpectNothingHeld();
}

TEST_F(TextTest, ZeroBytesAllocateNothing) {
  Text text{};
  EXPECT_EQ(AllocateText(text, 0), kNoError);
  EXPECT_EQ(text.bytes, nullptr);
  EXPECT_EQ(text.length, 0u);
  ReleaseText(text);  // the empty Text releases nothing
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
    SCOPED_TRACE(c.what);
    scripted::ResetOs();
    if (c.allocatorFails) Os().Inject("SysAllocStringByteLen", 1, {});
    Text text{};
    EXPECT_EQ(AllocateText(text, c.length), kErrorOutOfMemory);
    EXPECT_EQ(text.bytes, nullptr);
    EXPECT_EQ(text.length, 0u);
    EXPECT_EQ(Os().CallCount("SysAllocStringByteLen"), c.allocatorCalls);
    EXPECT_EQ(Os().LiveAllocations(), 0);
  }
}

TEST_F(TextTest, TheLargestRequestGoesToTheAllocator) {
  Os().Inject("SysAllocStringByteLen", 1, {});  // keep the test from allocating 2 GB
  Text text{};
  EXPECT_EQ(AllocateText(text, 0x7FFFFFFFu), kErrorOutOfMemory);
  EXPECT_EQ(Os().CallsOf({"SysAllocStringByteLen"}),
            std::vector<std::string>{"SysAllocStringByteLen(null, 2147483647)"});
}

TEST_F(TextTest, TakingMovesOwnership) {
  Text owner{};
  ASSERT_EQ(AllocateText(owner, 3), kNoError);
  char* bytes = owner.bytes;
  Text taken = TakeText(owner);
  EXPECT_EQ(owner.bytes, nullptr);
  EXPECT_EQ(owner.length, 0u);
  EXPECT_EQ(taken.bytes, bytes);
  EXPECT_EQ(taken.length, 3u);
  ReleaseText(owner);
  EXPECT_EQ(Os().LiveAllocations(), 1);
  ReleaseText(taken);
  ExpectNothingHeld();
}
