/*
 * Checks that closing a channel takes it apart completely and in a fixed order, over a scripted
 * system that records calls and can be told to fail one. The tests open channels with Open, close
 * them by number, and compare the error number returned, the calls made and what is left in the
 * channel list. ExpectNothingHeld ends each test, so it must come after the last open channel is
 * closed.
 */
#include "tests/unit/channel_fixture.h"

using CloseChannelTest = RunTimeTest;

TEST_F(CloseChannelTest, ReleasesEverythingInItsOrder) {
  Os().AddFile("a.txt", "abc\r\n");
  ASSERT_EQ(Open(1, "a.txt"), kNoError);
  // Taken after the open, so that the calls of opening are left out; the same index then serves
  // the trace below.
  size_t from = Os().Calls().size();
  EXPECT_EQ(CloseChannel(1), kNoError);
  // Unlinked first (no system call), then the handle, the name and the block.
  EXPECT_EQ(ChannelCallsSince(from),
            (Calls{"CloseHandle(h1)", "SysFreeString(mem2)", "SysFreeString(mem1)"}));
  const auto& trace = Os().Trace();
  // Each trace entry carries the list count and both locks beside its call. A count of 0 already
  // at CloseHandle shows that the unlink came first, and the zero locks that no system call is
  // made while either is held.
  for (size_t i = from; i < trace.size(); ++i) {
    SCOPED_TRACE(trace[i].call);
    EXPECT_EQ(trace[i].channelsListed, 0);
    EXPECT_EQ(trace[i].channelListLock, 0);
    EXPECT_EQ(trace[i].openLock, 0);
  }
  EXPECT_EQ(Listed(1), nullptr);
  ExpectNothingHeld();
}

TEST_F(CloseChannelTest, DoesNothingForANumberThatIsNotOpen) {
  EXPECT_EQ(CloseChannel(1), kNoError);
  EXPECT_EQ(Os().Calls().size(), 0u);

  Os().AddFile("a.txt", "abc");
  ASSERT_EQ(Open(1, "a.txt"), kNoError);
  EXPECT_EQ(CloseChannel(1), kNoError);
  size_t afterFirst = Os().Calls().size();
  EXPECT_EQ(CloseChannel(1), kNoError);  // closing twice
  EXPECT_EQ(Os().Calls().size(), afterFirst);

  // A failed open must leave no channel listed under its number, so the close after it finds
  // nothing and makes no call.
  EXPECT_EQ(Open(1, "missing.txt"), kFileMissing);
  size_t afterFailedOpen = Os().Calls().size();
  EXPECT_EQ(CloseChannel(1), kNoError);
  EXPECT_EQ(Os().Calls().size(), afterFailedOpen);
  ExpectNothingHeld();
}

TEST_F(CloseChannelTest, ClosesOnlyTheNumberAsked) {
  Os().AddFile("a.txt", "a");
  Os().AddFile("b.txt", "b");
  Os().AddFile("c.txt", "c");
  ASSERT_EQ(Open(1, "a.txt"), kNoError);
  ASSERT_EQ(Open(2, "b.txt"), kNoError);
  ASSERT_EQ(Open(3, "c.txt"), kNoError);
  // New channels go in at the head, so the list runs 3, 2, 1 here, and closing 2 must join 3 to 1.
  Channel* first = Listed(1);
  Channel* third = Listed(3);
  EXPECT_EQ(CloseChannel(2), kNoError);  // from the middle of the list
  EXPECT_EQ(processState.channelListHead, third);
  EXPECT_EQ(third->next, first);
  EXPECT_EQ(Os().OpenHandles(), 2);
  EXPECT_EQ(CloseChannel(3), kNoError);  // the head
  EXPECT_EQ(processState.channelListHead, first);
  EXPECT_EQ(CloseChannel(1), kNoError);
  ExpectNothingHeld();
}

TEST_F(CloseChannelTest, ReportsAFailedCloseAndStillReleasesTheChannel) {
  Os().AddFile("a.txt", "abc");
  ASSERT_EQ(Open(1, "a.txt"), kNoError);
  // The failure is reported as the close's result but must not cut it short: the name and the
  // block are still freed, and a second close finds no channel.
  Os().Inject("CloseHandle", 1, win32::kErrorNotReady);
  EXPECT_EQ(CloseChannel(1), kMediumNotReady);
  EXPECT_EQ(Os().CallsOf({"SysFreeString"}), (Calls{"SysFreeString(mem2)", "SysFreeString(mem1)"}));
  EXPECT_EQ(Listed(1), nullptr);
  EXPECT_EQ(CloseChannel(1), kNoError);
  ExpectNothingHeld();
}

TEST_F(CloseChannelTest, ClosesAChannelWhoseReadFailed) {
  // 300 bytes without a line end do not fit the 128-byte buffer that Open asks for by default, so
  // ReadLine needs a second read, the one that fails.
  Os().AddFile("a.txt", std::string(300, 'x'));
  Os().Inject("ReadFile", 2, win32::kErrorCrc);
  ASSERT_EQ(Open(1, "a.txt"), kNoError);
  Text line{};
  EXPECT_EQ(ReadLine(1, line), kMediumFault);
  EXPECT_EQ(CloseChannel(1), kNoError);
  ExpectNothingHeld();
}

TEST_F(CloseChannelTest, ReportsAChannelMissingFromTheListFirst) {
  Os().AddFile("a.txt", "abc");
  Os().AddFile("b.txt", "abc");
  ASSERT_EQ(Open(1, "a.txt"), kNoError);
  ASSERT_EQ(Open(2, "b.txt"), kNoError);
  Channel* stray = Listed(1);
  Channel* kept = Listed(2);
  ASSERT_EQ(RemoveChannel(stray), kNoError);
  // Not in the list any more, and the list stays as it is.
  EXPECT_EQ(RemoveChannel(stray), kChannelNotListed);
  EXPECT_EQ(processState.channelListHead, kept);
  EXPECT_EQ(kept->next, nullptr);

  // Taking it apart still closes the handle and releases the storage; the unlink's
  // number wins over a failed close that comes after it.
  Os().Inject("CloseHandle", 1, win32::kErrorCrc);
  EXPECT_EQ(DismantleChannel(stray, true), kChannelNotListed);
  EXPECT_EQ(Os().OpenHandles(), 1);
  // The two blocks left are the name and the block of channel 2, which is still open.
  EXPECT_EQ(Os().LiveAllocations(), 2);
  EXPECT_EQ(CloseChannel(2), kNoError);
  ExpectNothingHeld();
}
