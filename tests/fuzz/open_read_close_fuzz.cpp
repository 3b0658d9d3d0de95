// A whole channel life over the scripted system: open, one or two line reads, close, on
// a file of any bytes, kind and loads, with OS calls made to fail or to leave a last
// error. Every operation's outcome and the channel's state after it are checked against
// the one model of the run-time's operations (tests/support/run_model.h), and at the end
// every call made and the state it ran under, through the one comparison with the model
// (tests/support/run_comparison.h); after every run nothing may be left: no storage, no
// handle, no channel, no lock held. The reads take either step of the reader's scan, and
// each step is also run on the file's bytes against a byte-by-byte model: pairs of words
// at both widths, 4 bytes as the PE32 runs it and 8 as the twin would, and 16 bytes with
// SSE2, each handed exactly the bytes it may read.
//
// Input layout (missing bytes read as 0): the file as tests/fuzz/fuzz_input.h reads it
// (bytes 0 to 3; bit 6 of byte 0: read a second line; bit 7: close the other channel
// first), then
//   byte 4  record length (RecordLength)
//   byte 5  bits 0-2 the channel number (kNumbers); bits 3-5 the number of another
//           channel opened first on a small disk file (0: none, k: kNumbers[k - 1]);
//           bit 6 the reads scan with pairs of words, as on a CPU without SSE2
//   then    the faults (ReadInjections over kFaultFunctions), then the file's bytes; the
//           file is cut at 32 KiB and at 512 reads' worth
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/main_routine.h"
#include "runtime/channels/channel.h"
#include "runtime/channels/copy_line_run.h"
#include "runtime/platform/fpu_state.h"
#include "runtime/process_state.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/scripted_os/scripted_os.h"
#include "tests/support/error_names.h"
#include "tests/support/run_comparison.h"
#include "tests/support/run_model.h"
#include "tests/support/scripted_scene.h"

namespace {

using namespace fuzz;  // NOLINT(google-build-using-namespace): the input's reading is this target's

constexpr int32_t kOtherRecordLength = 128;
constexpr size_t kLongestFile = size_t{32} * 1024;
constexpr size_t kMostReads = 512;  // each read is a handful of traced calls

const int16_t kNumbers[8] = {1, 0, -1, 2, 32767, -32768, 7, 1};
// The calls a channel's life makes that can fail.
const std::vector<Function> kFaultFunctions = {
    Function::kCreateFileA, Function::kGetFileType, Function::kSetFilePointer,
    Function::kReadFile,    Function::kCloseHandle, Function::kSysAllocStringByteLen};

int32_t RecordLength(uint8_t choice) {
  if (choice < 0xF0) return choice + 1;
  switch (choice) {
    case 0xF0: return 0;
    case 0xF1: return -1;
    case 0xF2: return INT32_MIN;
    case 0xF3: return INT32_MAX;
    case 0xF5: return 256;
    case 0xF6: return 4096;
    default: return 128;
  }
}

struct Run {
  FuzzFile file;
  bool twoReads;
  bool otherClosedFirst;
  int32_t recordLength;
  int16_t number;
  bool hasOther;
  int16_t otherNumber;
  bool wordScan;
  std::vector<InjectedFailure> failures;
};

Run Parse(const uint8_t* data, size_t size) {
  InputBytes input(data, size);
  Run run;
  run.file = ReadFuzzFile(input);
  run.twoReads = (run.file.ownFlags & 1) != 0;
  run.otherClosedFirst = (run.file.ownFlags & 2) != 0;
  run.recordLength = RecordLength(input.Byte());
  uint8_t numbers = input.Byte();
  run.number = kNumbers[numbers & 7];
  int other = (numbers >> 3) & 7;
  run.hasOther = other != 0;
  run.otherNumber = run.hasOther ? kNumbers[other - 1] : 0;
  run.wordScan = (numbers & 0x40) != 0;
  run.failures = ReadInjections(input, kFaultFunctions);
  const std::string bytes = input.Rest();
  // A disk file is read a record at a time, unless its kind is not learnt.
  bool typeFails = false;
  for (const InjectedFailure& failure : run.failures)
    typeFails |= failure.function == Function::kGetFileType;
  const bool diskReads =
      run.file.kind == scripted::FileKind::kDisk && run.recordLength > 0 && !typeFails;
  const size_t longest = std::min(
      kLongestFile, ReadsWorth(kMostReads, static_cast<size_t>(diskReads ? run.recordLength : 1),
                               run.file.loads));
  run.file.bytes = Repeated(bytes, run.file.repeats, longest);
  return run;
}

std::string Describe(const Run& run) {
  std::string text = DescribeFile(run.file);
  text += ", channel " + std::to_string(run.number) + ", record length " +
          std::to_string(run.recordLength) + ", name [" + fuzz::Printable(run.file.naming.given) +
          "]";
  if (run.hasOther) text += ", other channel " + std::to_string(run.otherNumber);
  if (run.otherClosedFirst) text += " closed first";
  if (run.twoReads) text += ", two reads";
  text += run.wordScan ? ", scanned in pairs of words" : ", scanned with SSE2";
  return text + ", " + Described(run.failures);
}

const std::string kOtherName = "other.dat";
const std::string kOtherBytes = "zz\r\n";

Channel* Listed(int16_t number) {
  for (Channel* channel = processState.channelListHead; channel != nullptr;
       channel = channel->next) {
    if (channel->number == number) return channel;
  }
  return nullptr;
}

// The channel's read position and buffer as the model has them.
void CheckChannelState(const ModelChannel& expected) {
  Channel* channel = Listed(expected.number);
  FUZZ_CHECK(channel != nullptr);
  FUZZ_CHECK_INT("device kind", channel->deviceKind, expected.disk ? 1 : 2);
  if (expected.disk) {
    FUZZ_CHECK_INT("bufferPos", channel->bufferPos.Value(), expected.bufferPos);
    FUZZ_CHECK_INT("bufferIndex", channel->bufferIndex, expected.bufferIndex);
    FUZZ_CHECK_INT("bufferCount", channel->bufferCount, expected.bufferCount);
    FUZZ_CHECK(channel->bufferCount <= static_cast<uint32_t>(channel->recordLength));
  } else {
    FUZZ_CHECK_INT("bufferIndex", channel->bufferIndex, 0);
    // Nothing is held back: what the source still has is what the model has not read.
    const std::string& all = expected.file.bytes;
    size_t consumed = expected.position < all.size() ? expected.position : all.size();
    FUZZ_CHECK_BYTES("unread bytes", scripted::Os().Unread(expected.name), all.substr(consumed));
  }
}

std::string Bytes(const Text& text) {
  return text.bytes() == nullptr ? std::string() : std::string(text.bytes(), text.length());
}

TextView Borrowed(const std::string& bytes) {
  return TextView::ForTests(bytes.empty() ? nullptr : bytes.data(),
                            static_cast<uint32_t>(bytes.size()));
}

void CheckLocksFree() {
  FUZZ_CHECK_INT("gate lock", processState.gateLock, 0);
  FUZZ_CHECK_INT("channel-list lock", processState.channelListLock, 0);
  FUZZ_CHECK_INT("open lock", processState.openLock, 0);
}

// One read: its number and line against the model, its storage growing geometrically
// and given back.
void CheckRead(ModelledRunTime& model, const Run& run) {
  scripted::ScriptedOs& os = scripted::Os();
  const int allocationsBefore = os.CallCount(Function::kSysAllocStringByteLen);
  const size_t bytesBefore = os.AllocatedBytes();
  const size_t peakBefore = os.PeakAllocatedBytes();
  Text line{};
  const ErrorNumber error = ReadLine(run.number, line);
  const int allocationsAfter = os.CallCount(Function::kSysAllocStringByteLen);
  CheckLocksFree();
  const ModelledLine expected = model.ReadLine(run.number);
  FUZZ_CHECK_NUMBER("read error", error, expected.error);
  FUZZ_CHECK_BYTES("line", Bytes(line), expected.line);
  if (line.length() == 0) {
    FUZZ_CHECK(line.bytes() == nullptr);  // the empty Text owns nothing
  } else {
    FUZZ_CHECK_INT("byte after the line", line.bytes()[line.length()], 0);
    // Linear copying: a few allocations per doubling of the line, and never more than
    // a small multiple of the line held at once.
    const size_t length = line.length();
    const int allocations = allocationsAfter - allocationsBefore;
    const int doublings = static_cast<int>(std::ceil(std::log2(1.0 + length / 256.0)));
    FUZZ_CHECK(allocations >= 1 && allocations <= 2 + 2 * doublings);
    FUZZ_CHECK(os.PeakAllocatedBytes() <= std::max(peakBefore, bytesBefore + 3 * length + 1024));
  }
  if (const ModelChannel* channel = model.Channel(run.number)) CheckChannelState(*channel);
  line.Release();
  model.Release(expected.storage);
  FUZZ_CHECK_INT("bytes held after the line is released", os.AllocatedBytes(), bytesBefore);
}

using ScanFunction = uint32_t (*)(const uint8_t* from, uint8_t* to, uint32_t limit);

// One scan of `limit` bytes from `start` by the step `name`, handed exactly those bytes:
// the count and the bytes against the model, and nothing written past them.
void CheckLineScanAt(const char* name, ScanFunction scan, const std::string& bytes, size_t start,
                     uint32_t limit) {
  uint32_t expected = 0;
  while (expected < limit && !ModelEndsLine(bytes[start + expected])) {
    ++expected;
  }
  // A block of its own, so that a read past the limit is one past the block's end.
  const std::unique_ptr<uint8_t[]> source(new uint8_t[limit]);
  std::memcpy(source.get(), bytes.data() + start, limit);
  constexpr uint8_t kGuard = 0xA5;
  std::vector<uint8_t> destination(limit + 16, kGuard);
  const uint32_t count = scan(source.get(), destination.data(), limit);
  const std::string what = std::string(name) + " from offset " + std::to_string(start) +
                           ", limit " + std::to_string(limit);
  FUZZ_CHECK_INT(what + ": bytes taken", count, expected);
  if (std::memcmp(destination.data(), bytes.data() + start, count) != 0) {
    FUZZ_CHECK_BYTES(what + ": bytes copied",
                     std::string(destination.begin(), destination.begin() + count),
                     bytes.substr(start, count));
  }
  const auto written = std::find_if(destination.begin() + count, destination.end(),
                                    [](uint8_t byte) { return byte != kGuard; });
  FUZZ_CHECK_INT(what + ": first destination byte written past the copy",
                 written - destination.begin(), destination.size());
}

// From each of the first sixteen offsets, so from every place within a block, up to the
// end of the bytes and up to a record's length of them.
void CheckLineScan(const std::string& bytes, int32_t recordLength) {
  for (size_t start = 0; start < 16 && start <= bytes.size(); ++start) {
    const uint32_t rest = static_cast<uint32_t>(bytes.size() - start);
    const uint32_t record =
        recordLength > 0 && static_cast<uint32_t>(recordLength) < rest ? recordLength : rest;
    for (uint32_t limit : {rest, record}) {
      CheckLineScanAt("pairs of 4-byte words", CopyLineRun<uint32_t>, bytes, start, limit);
      CheckLineScanAt("pairs of 8-byte words", CopyLineRun<uint64_t>, bytes, start, limit);
      CheckLineScanAt("16 bytes with SSE2", CopyLineRunSse2, bytes, start, limit);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Run run = Parse(data, size);
  fuzz::Context() = [&] { return Describe(run); };
  CheckLineScan(run.file.bytes, run.recordLength);

  scripted::ResetOs();
  ResetProcessState();
  processState.scanWithSse2 = !run.wordScan;
  scripted::ScriptedOs& os = scripted::Os();
  StageFile(run.file);
  os.AddFile(kOtherName, kOtherBytes);
  // The input picks its faults blind: a call it names may never come. Whether the calls
  // the model makes reach it is checked by the calls themselves, at the end.
  for (const InjectedFailure& failure : run.failures) os.Inject(failure, /*mayGoUnreached=*/true);
  ModelledRunTime model(ScriptedWorld(), LayoutOfThisWidth(0), run.failures);
  const uint16_t controlWord = ReadFpuControlWord();
  const uint16_t mode = kSequentialInputNoSharing;

  if (run.hasOther) {
    FUZZ_CHECK_NUMBER("open of the other channel",
                      OpenChannel(run.otherNumber, Borrowed(kOtherName), mode, kOtherRecordLength),
                      model.OpenChannel(run.otherNumber, kOtherName, mode, kOtherRecordLength));
  }
  const std::string& given = run.file.naming.given;
  FUZZ_CHECK_NUMBER("open", OpenChannel(run.number, Borrowed(given), mode, run.recordLength),
                    model.OpenChannel(run.number, given, mode, run.recordLength));
  CheckLocksFree();
  if (const ModelChannel* channel = model.Channel(run.number)) {
    CheckChannelState(*channel);
    const Text& kept = Listed(run.number)->nameText;
    FUZZ_CHECK_BYTES("name kept", Bytes(kept), channel->name);
    FUZZ_CHECK_INT("byte after the name kept", kept.bytes()[kept.length()], 0);
  }

  CheckRead(model, run);
  if (run.twoReads) CheckRead(model, run);

  std::vector<int16_t> closing = {run.number};
  if (run.hasOther) {
    closing.insert(run.otherClosedFirst ? closing.begin() : closing.end(), run.otherNumber);
  }
  for (int16_t number : closing) {
    FUZZ_CHECK_NUMBER("close of channel " + std::to_string(number), CloseChannel(number),
                      model.CloseChannel(number));
    FUZZ_CHECK(Listed(number) == nullptr);
  }

  // Every call as the model makes it, each under the state the rules demand, and nothing
  // left, whatever failed on the way.
  const std::vector<std::string> wrong = CompareWithModel(
      "the channel's life", os.Calls(), &os.States(), ObservedOnScriptedSystem({}), model.SoFar());
  if (!wrong.empty()) {
    std::string message;
    for (const std::string& one : wrong) message += "\n  " + one;
    fuzz::Fail(__FILE__, __LINE__, "the calls went wrong:" + message);
  }
  FUZZ_CHECK_INT("live allocations", os.LiveAllocations(), 0);
  FUZZ_CHECK_INT("model's live allocations", model.LiveAllocations(), 0);
  FUZZ_CHECK_INT("open handles", os.OpenHandles(), 0);
  FUZZ_CHECK(processState.channelListHead == nullptr);
  CheckLocksFree();
  FUZZ_CHECK_INT("error mode", os.ErrorMode(), 0);
  FUZZ_CHECK_INT("x87 control word", ReadFpuControlWord(), controlWord);
  scripted::ResetOs();
  return 0;
}
