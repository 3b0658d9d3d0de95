/*
 * Opens channels over the scripted system and judges each open by four things: the error number
 * returned, the channel record and its place in the list, the system calls made, and what is still
 * held afterwards. An open that succeeds asks for the channel's block, opens the file, learns its
 * type, loads the first record of a disk file and copies the name last; one that fails must undo
 * as much of this as it had done. The tests share processState and the scripted system, so loops
 * that use the same file names and channel number again reset the system first, and most tests
 * close what they opened before they check that nothing is held.
 */
#include "tests/unit/channel_fixture.h"

using OpenChannelTest = RunTimeTest;

TEST_F(OpenChannelTest, OpensADiskFileAndLoadsItsFirstRecord) {
  std::string bytes;
  // Since 7 is odd, the pattern repeats only after 256 bytes, so a load from a wrong offset shows:
  // the byte at 128 is 896 mod 256 = 128, not 0. It also puts zeros and control bytes into the
  // file, which the load must pass through unchanged.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
  Os().AddFile("data.bin", bytes);
  ASSERT_EQ(Open(1, "data.bin"), kNoError);

  Channel* channel = Listed(1);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(processState.channelListHead, channel);
  EXPECT_EQ(channel->next, nullptr);
  EXPECT_EQ(channel->number, 1);
  EXPECT_EQ(channel->deviceKind, kDeviceDisk);
  EXPECT_EQ(channel->recordLength, 128);
  EXPECT_EQ(channel->bufferPos.Value(), 0u);
  EXPECT_EQ(channel->bufferIndex, 0u);
  EXPECT_EQ(channel->bufferCount, 128u);
  // The buffer follows the record in its block.
  EXPECT_EQ(channel->buffer, reinterpret_cast<uint8_t*>(channel) + sizeof(Channel));
  // Only 128 of the 1000 bytes are loaded: one record, however long the file is.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(channel->buffer), 128), bytes.substr(0, 128));
  EXPECT_EQ(Bytes(channel->nameText), "data.bin");
  // The name has 8 bytes, so index 8 is the one just past the text; it must hold the terminator
  // although the length does not count it.
  EXPECT_EQ(channel->nameText.bytes()[8], '\0');
  EXPECT_EQ(Os().OpenHandles(), 1);

  // The whole order is pinned. The block comes first because the load reads straight into it
  // (mem1), and the name is copied last, once the load has succeeded. The gate's own steps around
  // the calls do not appear in this list.
  EXPECT_EQ(ChannelCallsSince(0),
            (Calls{ChannelBlockRequest(128), CreateFileCall("data.bin"), "GetFileType(h1)",
                   "SetFilePointer(h1, 0, &0, 0)", ReadFileCall("mem1", 128),
                   "SysAllocStringByteLen(null, 8)"}));
  EXPECT_EQ(CloseChannel(1), kNoError);
  ExpectNothingHeld();
}

TEST_F(OpenChannelTest, TakesTheLocksInTheirOrder) {
  Os().AddFile("a.txt", "abc");
  ASSERT_EQ(Open(1, "a.txt"), kNoError);
  for (const auto& entry : Os().Trace()) {
    SCOPED_TRACE(entry.call);
    EXPECT_EQ(entry.openLock, -1);        // held for the whole open
    EXPECT_EQ(entry.channelListLock, 0);  // never held around a system call
    // An open allocates twice, for the block and for the name, and those are the calls made
    // outside the gate. Only the block's request may see an empty list; the name's request, 5
    // bytes here, comes when the channel is already listed.
    bool gated = entry.function != Function::kSysAllocStringByteLen;
    EXPECT_EQ(entry.gateLock, gated ? -1 : 0);
    // The channel is listed from before the file is opened.
    EXPECT_EQ(entry.channelsListed, entry.function == Function::kSysAllocStringByteLen &&
                                            entry.call == ChannelBlockRequest(128)
                                        ? 0
                                        : 1);
  }
  ExpectLocksFree();
  // Closed only after the trace has been judged, since the close would add calls of its own to it.
  CloseChannel(1);
}

TEST_F(OpenChannelTest, KnowsDiskFilesFromEverythingElse) {
  struct Case {
    const char* what;
    scripted::FileKind kind;
    uint16_t deviceKind;
    // clang-format off
  } const cases[] = {
      {"disk file", scripted::FileKind::kDisk, kDeviceDisk},
      {"character device", scripted::FileKind::kCharacterDevice, kDeviceOther},
      {"pipe", scripted::FileKind::kPipe, kDeviceOther},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The cases use the same file name and channel number, and the call counts below must start
    // from zero.
    scripted::ResetOs();
    SCOPED_TRACE(c.what);
    Os().AddFile("source", "abc\r\n", c.kind);
    ASSERT_EQ(Open(1, "source"), kNoError);
    Channel* channel = Listed(1);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->deviceKind, c.deviceKind);
    bool disk = c.deviceKind == kDeviceDisk;
    // The file has 5 bytes, fewer than a record, so a disk file gives a count of 5; the other
    // kinds start with an empty buffer and leave the loading to a later read.
    EXPECT_EQ(channel->bufferCount, disk ? 5u : 0u);
    // Nothing is positioned or read on a device or a pipe: its bytes stay in the source.
    EXPECT_EQ(Os().CallCount("SetFilePointer"), disk ? 1 : 0);
    EXPECT_EQ(Os().CallCount("ReadFile"), disk ? 1 : 0);
    EXPECT_EQ(Os().Unread("source"), disk ? "" : "abc\r\n");
    EXPECT_EQ(CloseChannel(1), kNoError);
    ExpectNothingHeld();
  }
}

TEST_F(OpenChannelTest, LoadsWhatAShortFileHas) {
  // The sizes lie on both sides of the 128-byte record. An empty file still opens, with a count of
  // 0, so the end of input is not an error of the open; at 129 bytes the last byte is left for the
  // next load.
  for (size_t size : {0u, 1u, 50u, 127u, 128u, 129u}) {
    scripted::ResetOs();
    SCOPED_TRACE(size);
    Os().AddFile("f", std::string(size, 'q'));
    ASSERT_EQ(Open(1, "f"), kNoError);
    EXPECT_EQ(Listed(1)->bufferCount, size < 128 ? size : 128u);
    EXPECT_EQ(Listed(1)->bufferIndex, 0u);
    EXPECT_EQ(Listed(1)->bufferPos.Value(), 0u);
    CloseChannel(1);
  }
}

TEST_F(OpenChannelTest, AcceptsNumberZeroAndAnyRecordLength) {
  Os().AddFile("a.txt", "abcdef");
  // Record length 1 is the smallest accepted: the buffer then takes just the first of the six
  // bytes. Channel number 0 is as good as any positive one.
  ASSERT_EQ(Open(0, "a.txt", 1), kNoError);
  EXPECT_EQ(Listed(0)->bufferCount, 1u);
  // The first allocation is the channel's block, whose size follows the record length; the name's
  // allocation comes second.
  EXPECT_EQ(Os().CallsOf({"SysAllocStringByteLen"})[0], ChannelBlockRequest(1));
  EXPECT_EQ(CloseChannel(0), kNoError);
  ExpectNothingHeld();
}

TEST_F(OpenChannelTest, UsesOnlyTheFirst255BytesOfTheName) {
  std::string name255(255, 'n');
  struct Case {
    const char* what;
    std::string name;
    // clang-format off
  } const cases[] = {
      {"exactly 255 bytes", name255},
      {"300 bytes", name255 + std::string(45, 'x')},
      {"a wildcard after the 255th byte goes unnoticed", name255 + "*?"},
  };
  // clang-format on
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(c.what);
    // The file is listed under the cut name, so the longer names can be found only if the open
    // cuts them to 255 bytes before it calls the system.
    Os().AddFile(name255, "line\r\n");
    ASSERT_EQ(Open(1, c.name), kNoError);
    EXPECT_EQ(Os().CallsOf({"CreateFileA"}), Calls{CreateFileCall(name255)});
    // The channel keeps the cut name too, not the one the caller gave.
    EXPECT_EQ(Bytes(Listed(1)->nameText), name255);
    CloseChannel(1);
    ExpectNothingHeld();
  }
}

TEST_F(OpenChannelTest, RefusesBadRequestsWithoutTouchingAnything) {
  Os().AddFile("a.txt", "abc");
  Os().AddFile("open.txt", "xyz");
  ASSERT_EQ(Open(1, "open.txt"), kNoError);
  Channel* open = Listed(1);
  // The question mark is the 255th byte, the last one that is judged. One byte further on it would
  // be cut off with the rest and go unnoticed.
  std::string wildcardAt255 = std::string(254, 'n') + "?";
  struct Case {
    const char* what;
    std::string name;
    ChannelNumber number;
    int32_t recordLength;
    ErrorNumber error;
    // clang-format off
  } const cases[] = {
      {"empty name", "", 2, 128, kUnusableName},
      {"asterisk", "*.txt", 2, 128, kUnusableName},
      {"question mark", "a?.txt", 2, 128, kUnusableName},
      {"wildcard as the 255th byte", wildcardAt255, 2, 128, kUnusableName},
      {"wildcard in a long name's first 255 bytes", wildcardAt255 + "xyz", 2, 128, kUnusableName},
      {"negative number", "a.txt", -1, 128, kNoSuchChannel},
      {"most negative number", "a.txt", -32768, 128, kNoSuchChannel},
      {"record length 0", "a.txt", 2, 0, kRecordLengthBelowOne},
      {"record length -1", "a.txt", 2, -1, kRecordLengthBelowOne},
      {"number already open", "a.txt", 1, 128, kChannelInUse},
      // The name is judged first, then the number, then the record length.
      {"empty name and negative number", "", -1, 0, kUnusableName},
      {"negative number and record length 0", "a.txt", -1, 0, kNoSuchChannel},
      {"open number and record length 0", "a.txt", 1, 0, kRecordLengthBelowOne},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The system is not reset between these cases, because channel 1 has to stay open through all
    // of them. The mark separates the calls of this attempt from those before it.
    size_t before = Os().Calls().size();
    // Whether the number is in use is judged last: number 1 with record length 128 gives
    // kChannelInUse, but with record length 0 it gives kRecordLengthBelowOne.
    EXPECT_EQ(Open(c.number, c.name, c.recordLength), c.error);
    // A refusal comes before the first system call, so not even the block is asked for and there
    // is nothing to undo.
    EXPECT_EQ(ChannelCallsSince(before), Calls{});
    EXPECT_EQ(processState.channelListHead, open);
    EXPECT_EQ(open->next, nullptr);
    EXPECT_EQ(Os().LiveAllocations(), 2);  // the open channel's block and name
    EXPECT_EQ(Os().OpenHandles(), 1);
    ExpectLocksFree();
  }
  EXPECT_EQ(Bytes(open->nameText), "open.txt");
  EXPECT_EQ(CloseChannel(1), kNoError);
  ExpectNothingHeld();
}

TEST_F(OpenChannelTest, CleansUpEveryFailureOfTheSystem) {
  const std::string block = ChannelBlockRequest(128);
  struct Case {
    const char* what;
    std::string name;
    std::string function;  // the call to fail, with `lastError`; empty: the world fails
    // Counts the calls of that one function. For SysAllocStringByteLen, 1 is the channel's block
    // and 2 is the copy of the name.
    int nth;
    win32::ErrorCode lastError;
    ErrorNumber error;
    // The complete list, clean-up included. The handle is closed before the block is freed, and
    // there is no CloseHandle where CreateFileA gave no handle. When the block itself is refused,
    // its request is the only call.
    Calls calls;
    // clang-format off
  } const cases[] = {
      {"file not found", "missing.txt", "", 0, win32::kErrorSuccess, kFileMissing,
       {block, CreateFileCall("missing.txt"), "SysFreeString(mem1)"}},
      {"path not found", "nodir\\a.txt", "", 0, win32::kErrorSuccess, kFolderMissing,
       {block, CreateFileCall("nodir\\a.txt"), "SysFreeString(mem1)"}},
      {"a directory", "folder", "", 0, win32::kErrorSuccess, kAccessRefused,
       {block, CreateFileCall("folder"), "SysFreeString(mem1)"}},
      {"no read permission", "secret.txt", "", 0, win32::kErrorSuccess, kAccessRefused,
       {block, CreateFileCall("secret.txt"), "SysFreeString(mem1)"}},
      {"held open by another", "held.txt", "", 0, win32::kErrorSuccess, kAccessRefused,
       {block, CreateFileCall("held.txt"), "SysFreeString(mem1)"}},
      {"ill-formed name", "\"a.txt\"", "", 0, win32::kErrorSuccess, kOtherSystemFailure,
       {block, CreateFileCall("\"a.txt\""), "SysFreeString(mem1)"}},
      {"no handle and no reason", "a.txt", "CreateFileA", 1, win32::kErrorSuccess,
       kInvalidRequest,
       {block, CreateFileCall("a.txt"), "SysFreeString(mem1)"}},
      {"positioning: bad CRC", "a.txt", "SetFilePointer", 1, win32::kErrorCrc, kMediumFault,
       {block, CreateFileCall("a.txt"), "GetFileType(h1)", "SetFilePointer(h1, 0, &0, 0)",
        "CloseHandle(h1)", "SysFreeString(mem1)"}},
      {"positioning: not ready", "a.txt", "SetFilePointer", 1, win32::kErrorNotReady,
       kMediumNotReady,
       {block, CreateFileCall("a.txt"), "GetFileType(h1)", "SetFilePointer(h1, 0, &0, 0)",
        "CloseHandle(h1)", "SysFreeString(mem1)"}},
      {"first load: bad CRC", "a.txt", "ReadFile", 1, win32::kErrorCrc, kMediumFault,
       {block, CreateFileCall("a.txt"), "GetFileType(h1)", "SetFilePointer(h1, 0, &0, 0)",
        ReadFileCall("mem1", 128), "CloseHandle(h1)", "SysFreeString(mem1)"}},
      {"first load: not ready", "a.txt", "ReadFile", 1, win32::kErrorNotReady, kMediumNotReady,
       {block, CreateFileCall("a.txt"), "GetFileType(h1)", "SetFilePointer(h1, 0, &0, 0)",
        ReadFileCall("mem1", 128), "CloseHandle(h1)", "SysFreeString(mem1)"}},
      {"no storage for the name", "a.txt", "SysAllocStringByteLen", 2, win32::kErrorSuccess,
       kNoStorage,
       {block, CreateFileCall("a.txt"), "GetFileType(h1)", "SetFilePointer(h1, 0, &0, 0)",
        ReadFileCall("mem1", 128), "SysAllocStringByteLen(null, 5)", "CloseHandle(h1)",
        "SysFreeString(mem1)"}},
      {"no storage for the channel", "a.txt", "SysAllocStringByteLen", 1, win32::kErrorSuccess,
       kNoStorage, {block}},
  };
  // clang-format on
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(c.what);
    Os().AddFile("a.txt", "abc\r\n");
    Os().AddFile("folder", "", scripted::FileKind::kDirectory);
    Os().AddFile("secret.txt", "abc");
    Os().FileNamed("secret.txt").readable = false;
    Os().AddFile("held.txt", "abc");
    if (c.name == "held.txt") Os().HoldOpen("held.txt");
    // Rows without a function need no injection: the scripted file, or its absence, makes
    // CreateFileA fail by itself.
    if (!c.function.empty()) Os().Inject(c.function, c.nth, c.lastError);

    EXPECT_EQ(Open(1, c.name), c.error);
    EXPECT_EQ(ChannelCallsSince(0), c.calls);
    // The channel is listed before the file is opened, so a failure after that point must also
    // take it off the list.
    EXPECT_EQ(Listed(1), nullptr);
    ExpectNothingHeld();
    // The file is free again at once.
    if (c.name == "a.txt") {
      // An injected failure hits one call only. If the first ReadFile failed, this open makes the
      // second and succeeds. A handle left open by the failed attempt would make it fail with
      // kAccessRefused.
      ASSERT_EQ(Open(1, "a.txt"), kNoError);
      EXPECT_EQ(CloseChannel(1), kNoError);
    }
  }
}

TEST_F(OpenChannelTest, KeepsTheListAsItWasWhenAnOpenFails) {
  Os().AddFile("first.txt", "1");
  Os().AddFile("second.txt", "2");
  ASSERT_EQ(Open(3, "first.txt"), kNoError);
  ASSERT_EQ(Open(4, "second.txt"), kNoError);
  Channel* newest = Listed(4);
  Channel* oldest = Listed(3);
  // The count includes calls made before the injection: the two opens above loaded one record
  // each, so the third ReadFile is the first load of channel 5.
  Os().Inject("ReadFile", 3, win32::kErrorCrc);
  Os().AddFile("third.txt", "3");
  EXPECT_EQ(Open(5, "third.txt"), kMediumFault);
  // New channels go in at the head, so channel 5 stood before channel 4 when its load failed.
  // Taking it off must make channel 4 the head again and leave the link from 4 to 3 as it was.
  EXPECT_EQ(processState.channelListHead, newest);
  EXPECT_EQ(newest->next, oldest);
  EXPECT_EQ(oldest->next, nullptr);
  EXPECT_EQ(Os().OpenHandles(), 2);
  // Channel 3 is the end of the list and goes first, so this close has to unlink a channel that is
  // not the head.
  EXPECT_EQ(CloseChannel(3), kNoError);
  EXPECT_EQ(CloseChannel(4), kNoError);
  ExpectNothingHeld();
}

TEST_F(OpenChannelTest, AllowsNoSecondOpenOfTheSameFile) {
  Os().AddFile("a.txt", "abc");
  ASSERT_EQ(Open(1, "a.txt"), kNoError);
  EXPECT_EQ(Open(2, "a.txt"), kAccessRefused);  // the first open shares nothing
  EXPECT_EQ(Listed(2), nullptr);
  EXPECT_EQ(CloseChannel(1), kNoError);
  // The refused open left number 2 free, and closing channel 1 released the file, so the same
  // request now succeeds.
  EXPECT_EQ(Open(2, "a.txt"), kNoError);
  EXPECT_EQ(CloseChannel(2), kNoError);
  ExpectNothingHeld();
}

TEST_F(OpenChannelTest, LetsTheHandleAloneDecide) {
  Os().AddFile("a.txt", "abc\r\n");
  // A good handle with a last error left behind is an open file.
  Os().Inject("CreateFileA", 1, win32::kErrorAlreadyExists, /*fails=*/false);
  // The type alone decides, whatever GetFileType leaves in the last error.
  Os().Inject("GetFileType", 1, win32::kErrorInvalidName, /*fails=*/false);
  ASSERT_EQ(Open(1, "a.txt"), kNoError);
  EXPECT_EQ(Listed(1)->deviceKind, kDeviceDisk);
  EXPECT_EQ(CloseChannel(1), kNoError);

  // A GetFileType that fails gives FILE_TYPE_UNKNOWN: not a disk file, and no failure.
  Os().Inject("GetFileType", 2, win32::kErrorAccessDenied);
  // This is the second GetFileType since the reset, the first having been made by the open above,
  // hence the 2 in the injection.
  ASSERT_EQ(Open(1, "a.txt"), kNoError);
  EXPECT_EQ(Listed(1)->deviceKind, kDeviceOther);
  // The file has 5 bytes, but because its type is unknown the open loads none of them.
  EXPECT_EQ(Listed(1)->bufferCount, 0u);
  EXPECT_EQ(CloseChannel(1), kNoError);
  ExpectNothingHeld();
}

TEST_F(OpenChannelTest, StaysAtTheStartWhateverThePositioningReports) {
  // INVALID_SET_FILE_POINTER with no last error is a success for the gate; the open
  // does not take the position it reports.
  Os().AddFile("a.txt", "abcdef\r\n");
  Os().Inject("SetFilePointer", 1, win32::kErrorSuccess, /*fails=*/true);
  // With records of 4 bytes the open loads "abcd" and the line goes on past the buffer, so
  // ReadLine must position the file for a second load.
  ASSERT_EQ(Open(1, "a.txt", 4), kNoError);
  EXPECT_EQ(Listed(1)->bufferPos.Value(), 0u);
  EXPECT_EQ(Listed(1)->bufferCount, 4u);
  Text line{};
  ASSERT_EQ(ReadLine(1, line), kNoError);
  EXPECT_EQ(Bytes(line), "abcdef");
  // The second load starts at 0 + 4 = 4, the buffer's position plus its count. Had the open taken
  // over the reported 0xFFFFFFFF as its position, this call would show another offset.
  EXPECT_EQ(Os().CallsOf({"SetFilePointer"}),
            (Calls{"SetFilePointer(h1, 0, &0, 0)", "SetFilePointer(h1, 4, &0, 0)"}));
  // The line's text belongs to the caller and would otherwise count as still held below.
  line.Release();
  EXPECT_EQ(CloseChannel(1), kNoError);
  ExpectNothingHeld();
}

TEST_F(OpenChannelTest, LeavesTheCallersNameAlone) {
  Os().AddFile("a.txt", "abc");
  std::string name = "a.txt";
  Text fileName{};
  ASSERT_EQ(AllocateText(fileName, 5), kNoError);
  name.copy(fileName.bytes(), 5);
  // Calls OpenChannel directly, so that the view passed is of a text this test owns and can
  // compare with the channel's own.
  ASSERT_EQ(OpenChannel(1, fileName.View(), 0x01A1, 128), kNoError);
  EXPECT_NE(Listed(1)->nameText.bytes(), fileName.bytes());  // a copy of its own
  EXPECT_EQ(Bytes(fileName), "a.txt");
  EXPECT_EQ(CloseChannel(1), kNoError);
  // Closing frees the channel's copy of the name, not the caller's text, which is still released
  // here.
  EXPECT_EQ(Bytes(fileName), "a.txt");
  fileName.Release();
  ExpectNothingHeld();
}

// The mode word's low byte gives the access and the share code; the share mode handed to
// the system is the code less one in 32 bits, so code 0 gives 0xFFFFFFFF. The other bits
// play no part.
TEST_F(OpenChannelTest, TakesTheAccessAndTheShareModeFromTheModeWord) {
  struct Case {
    const char* what;
    // Bit 7 of the low byte asks for read access, bit 6 for write access, and the lowest three
    // bits are the share code. 0x01A1 has bit 7 and code 1, giving 0x80000000 and share mode 0.
    // 0xFEB9 has the low byte 1011 1001, again bit 7 and code 1, so it gives the same call.
    uint16_t modeWord;
    std::string access;
    // Written in decimal, as the trace shows it, while the access is in hexadecimal. Code 7 gives
    // 6, and code 0 wraps round to 4294967295.
    std::string shareMode;
    // clang-format off
  } const cases[] = {
      {"sequential input, no sharing", 0x01A1, "0x80000000", "0"},
      {"share code 0", 0x01A0, "0x80000000", "4294967295"},
      {"share code 2", 0x01A2, "0x80000000", "1"},
      {"share code 7", 0x01A7, "0x80000000", "6"},
      {"write access alone", 0x0141, "0x40000000", "0"},
      {"read and write access", 0x01C1, "0xc0000000", "0"},
      {"no access", 0x0101, "0x0", "0"},
      {"bits 3 to 5 and the high byte", 0xFEB9, "0x80000000", "0"},
  };
  // clang-format on
  for (const Case& c : cases) {
    scripted::ResetOs();
    SCOPED_TRACE(c.what);
    Os().AddFile("a.txt", "abc\r\n");
    // Without read access the first load fails; only the open's own call matters here.
    if (OpenChannel(1, ViewOf("a.txt"), c.modeWord, 128) == kNoError) CloseChannel(1);
    // Exactly one CreateFileA is expected, whether or not the open went on to succeed.
    EXPECT_EQ(Os().CallsOf({"CreateFileA"}), Calls{"CreateFileA(\"a.txt\", " + c.access + ", " +
                                                   c.shareMode + ", null, 3, 0x80, null)"});
    // Holds on both paths: an open that succeeded was closed above, and one that failed has
    // cleaned up after itself.
    ExpectNothingHeld();
  }
}
