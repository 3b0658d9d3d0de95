#include <new>

#include "runtime/channels/channel.h"
#include "runtime/syscall/gated_calls.h"

namespace {

constexpr uint32_t kNameLimit = 255;

// The first 255 bytes of a name, NUL-terminated for the system.
struct EffectiveName {
  uint32_t length;
  bool hasWildcard;
  char bytes[kNameLimit + 1];
};

void FormEffectiveName(TextView fileName, EffectiveName& name) {
  uint32_t length = fileName.length() < kNameLimit ? fileName.length() : kNameLimit;
  bool hasWildcard = false;
  for (uint32_t i = 0; i < length; ++i) {
    char byte = fileName.bytes()[i];
    if (byte == '*' || byte == '?') hasWildcard = true;
    name.bytes[i] = byte;
  }
  name.bytes[length] = '\0';
  name.length = length;
  name.hasWildcard = hasWildcard;
}

// Refusals that need neither the list nor the system.
ErrorNumber CheckRequest(const EffectiveName& name, ChannelNumber number, int32_t recordLength) {
  if (name.length == 0 || name.hasWildcard) return kUnusableName;
  if (number < 0) return kNoSuchChannel;
  if (recordLength < 1) return kRecordLengthBelowOne;
  Channel* open;
  if (FindChannel(number, open) == kNoError) return kChannelInUse;
  return kNoError;
}

// Opens the file, learns its kind and loads a disk file's first record.
ErrorNumber OpenFile(Channel& channel, const EffectiveName& name, ChannelNumber number,
                     uint8_t accessShare, int32_t recordLength, bool& handleObtained) {
  uint32_t desiredAccess = static_cast<uint32_t>(accessShare & 0xC0) << 24;
  uint32_t shareMode = (accessShare & 0x07) - 1u;
  GateResult created = GatedCreateFile(name.bytes, desiredAccess, shareMode);
  SystemHandle handle = reinterpret_cast<SystemHandle>(created.value);
  if (handle == win32::InvalidHandle()) {
    // A failure the system gave no reason for is recorded as kInvalidRequest all the same.
    return created.failed() ? created.errorNumber() : kInvalidRequest;
  }
  handleObtained = true;
  channel.handle = handle;
  channel.number = number;
  channel.recordLength = recordLength;

  // Only the type decides; a last error left by this call is no failure.
  uint32_t fileType = static_cast<uint32_t>(GatedGetFileType(handle).value);
  channel.deviceKind = fileType == win32::kFileTypeDisk ? kDeviceDisk : kDeviceOther;
  if (channel.deviceKind != kDeviceDisk) return kNoError;

  ErrorNumber error = LoadRecord(channel);  // the first record, from offset 0
  // The open reads from the start and stays there, whatever the positioning reported.
  channel.bufferPos = {};
  return error;
}

}  // namespace

ErrorNumber OpenChannel(ChannelNumber number, TextView fileName, uint16_t modeWord,
                        int32_t recordLength) {
  TakeLock(processState.openLock);
  EffectiveName name;
  FormEffectiveName(fileName, name);
  ErrorNumber error = CheckRequest(name, number, recordLength);
  if (error != kNoError) {
    ReleaseLock(processState.openLock);
    return error;
  }

  uint64_t blockSize = sizeof(Channel) + static_cast<uint64_t>(recordLength);
  char* block = nullptr;
  if (blockSize <= kTextLimit) {
    block = SysAllocStringByteLen(nullptr, static_cast<uint32_t>(blockSize));
  }
  if (block == nullptr) {
    ReleaseLock(processState.openLock);
    return kNoStorage;
  }
  // Every field starts at zero: no name, nothing buffered. The buffer after the record
  // is left as the allocator gave it.
  Channel* channel = new (block) Channel{};
  channel->buffer = reinterpret_cast<uint8_t*>(block + sizeof(Channel));
  // Linked in before the file is opened; the fields are filled in as the open goes on.
  InsertChannel(channel);

  bool handleObtained = false;
  error = OpenFile(*channel, name, number, static_cast<uint8_t>(modeWord), recordLength,
                   handleObtained);
  if (error == kNoError) error = AllocateText(channel->nameText, name.length);
  if (error != kNoError) {
    DismantleChannel(channel, handleObtained);
    ReleaseLock(processState.openLock);
    return error;
  }
  ReleaseLock(processState.openLock);
  __builtin_memcpy(channel->nameText.bytes(), name.bytes, name.length);
  return kNoError;
}
