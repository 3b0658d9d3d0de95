/*
 * Turns the bytes of a PE32 file, read whole into memory, into a Pe32Image. Headers come first,
 * then the section table, then base relocations and imports, whose RVAs can be turned into file
 * offsets only through sections already read. A read past the end gives 0 or an empty string and
 * is remembered, so the parser can read several fields and check once after them. The first
 * refusal ends the parse with a message.
 */
#include "tests/emulated/pe32_image.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/printable.h"

namespace emulated {

namespace {

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint32_t kScnExecute = 0x20000000;
constexpr uint32_t kScnRead = 0x40000000;
constexpr uint32_t kScnWrite = 0x80000000;
constexpr uint32_t kScnCode = 0x00000020;
constexpr int kImportDirectory = 1;
constexpr int kRelocationDirectory = 5;
constexpr uint16_t kRelocationHighLow = 3;
constexpr uint16_t kRelocationAbsolute = 0;
constexpr uint32_t kOrdinalFlag = 0x80000000u;
constexpr size_t kLongestName = 4096;

// The file's bytes, read with bounds: a read past the end is remembered, not done.
class Bytes {
 public:
  explicit Bytes(std::string bytes) : bytes_(std::move(bytes)) {}

  // Compares in two steps instead of adding, so a huge offset or size cannot wrap. In a file of 10
  // bytes, 3 bytes at offset 8 fail because only 2 are left.
  bool Has(uint64_t offset, uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  uint32_t U32(uint64_t offset) { return Read(offset, 4); }
  uint16_t U16(uint64_t offset) { return static_cast<uint16_t>(Read(offset, 2)); }
  std::string Range(uint64_t offset, uint64_t size) {
    if (!Has(offset, size)) {
      Short(offset, size);
      return {};
    }
    return bytes_.substr(offset, size);
  }
  size_t size() const { return bytes_.size(); }
  // The first read that went past the end, or empty.
  const std::string& shortRead() const { return short_; }

 private:
  uint32_t Read(uint64_t offset, int size) {
    if (!Has(offset, size)) {
      Short(offset, size);
      return 0;
    }
    // Little-endian, built from the highest byte down: 4C 01 gives 0x14C. The cast keeps a byte of
    // 0x80 or more from being sign-extended over the others.
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
      value = value << 8 | static_cast<uint8_t>(bytes_[offset + i]);
    }
    return value;
  }
  void Short(uint64_t offset, uint64_t size) {
    // Later short reads often follow from the zeros the first one gave, so the first is kept.
    if (short_.empty()) {
      short_ = std::to_string(size) + " bytes at file offset " + std::to_string(offset) +
               " lie past the end of the file (" + std::to_string(bytes_.size()) + " bytes)";
    }
  }

  std::string bytes_;
  std::string short_;
};

// Where an RVA lies in the file, through the section that holds it.
bool FileOffsetOf(const Pe32Image& image, const std::vector<uint32_t>& rawOffsets, uint32_t rva,
                  uint32_t size, uint64_t& offset) {
  // Measured against the bytes the file holds, not virtualSize: an RVA in a section's zero-filled
  // tail has no file offset. With 0x200 bytes at RVA 0x1000, 4 bytes at 0x11FC fit and 4 at 0x11FD
  // do not.
  for (size_t i = 0; i < image.sections.size(); ++i) {
    const Pe32Section& section = image.sections[i];
    if (rva >= section.rva && rva - section.rva <= section.bytes.size() &&
        size <= section.bytes.size() - (rva - section.rva)) {
      offset = rawOffsets[i] + (rva - section.rva);
      return true;
    }
  }
  return false;
}

}  // namespace

const Pe32Section* Pe32Image::SectionNamed(const std::string& name) const {
  for (const Pe32Section& section : sections) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

// Expects a fresh `image`: sections, relocations and imports are appended to it, and a failure
// leaves in it what was read so far.
bool ReadPe32(const std::string& path, Pe32Image& image, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  Bytes file(std::string(std::istreambuf_iterator<char>(in), {}));
  // Gives false so that callers can return it directly, and adds the first short read, if there
  // was one, as the likely cause.
  auto fail = [&](const std::string& what) {
    error = path + ": " + (file.shortRead().empty() ? what : what + ": " + file.shortRead());
    return false;
  };

  if (file.Range(0, 2) != "MZ") return fail("no MZ header");
  const uint32_t pe = file.U32(0x3C);
  // The length is given because the literal's own NULs would otherwise end the string after "PE".
  if (file.Range(pe, 4) != std::string("PE\0\0", 4)) return fail("no PE signature");
  const uint64_t coff = pe + 4;
  if (file.U16(coff) != kMachineI386) return fail("not an i386 image");
  const uint16_t sectionCount = file.U16(coff + 2);
  const uint16_t optionalSize = file.U16(coff + 16);
  const uint64_t optional = coff + 20;
  if (file.U16(optional) != kPe32Magic) return fail("not a PE32 image");
  image.entryRva = file.U32(optional + 16);
  image.preferredBase = file.U32(optional + 28);
  image.sizeOfImage = file.U32(optional + 56);
  image.headersSize = file.U32(optional + 60);
  image.stackReserve = file.U32(optional + 72);
  image.stackCommit = file.U32(optional + 76);
  const uint32_t directoryCount = file.U32(optional + 92);
  // The relocation directory is index 5, so six entries of 8 bytes must follow the 96 fixed bytes:
  // an optional header of at least 144.
  if (directoryCount < 6 || optionalSize < 96 + 8 * 6) return fail("too few data directories");
  auto directory = [&](uint32_t index, uint32_t& rva, uint32_t& size) {
    rva = file.U32(optional + 96 + uint64_t{8} * index);
    size = file.U32(optional + 100 + uint64_t{8} * index);
  };
  image.headers = file.Range(0, image.headersSize);
  // Checked before the section table is walked, as a field read short is 0 and could pass for a
  // real value.
  if (!file.shortRead().empty()) return fail("the headers are cut short");

  // Runs index for index with image.sections; FileOffsetOf pairs the two by position.
  std::vector<uint32_t> rawOffsets;
  const uint64_t table = optional + optionalSize;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint64_t at = table + uint64_t{40} * i;
    Pe32Section section;
    section.name = file.Range(at, 8);
    // A name of fewer than 8 characters is padded with NULs; one of exactly 8 has none, and substr
    // then keeps it whole.
    section.name = section.name.substr(0, section.name.find('\0'));
    section.virtualSize = file.U32(at + 8);
    section.rva = file.U32(at + 12);
    const uint32_t rawSize = file.U32(at + 16);
    const uint32_t rawOffset = file.U32(at + 20);
    const uint32_t characteristics = file.U32(at + 36);
    // The raw size is rounded up to the file's alignment, so the padding is cut: 0x200 raw with
    // 0x1B4 virtual keeps 0x1B4. With no raw bytes the offset means nothing and is not read.
    section.bytes = rawSize == 0 ? std::string()
                                 : file.Range(rawOffset, std::min(rawSize, section.virtualSize));
    section.fileOffset = rawOffset;
    section.readable = (characteristics & kScnRead) != 0;
    section.writable = (characteristics & kScnWrite) != 0;
    section.executable = (characteristics & (kScnExecute | kScnCode)) != 0;
    if (!file.shortRead().empty()) return fail("section " + std::to_string(i) + " is cut short");
    // The sum is made in 64 bits: 0xFFFFF000 + 0x2000 would wrap to 0x1000 in 32 and pass.
    if (section.rva % 0x1000 != 0 || section.rva < image.headersSize ||
        uint64_t{section.rva} + section.virtualSize > image.sizeOfImage) {
      return fail("section " + section.name + " at " + Hex(section.rva) +
                  " is not page-aligned inside the image");
    }
    image.sections.push_back(section);
    rawOffsets.push_back(rawOffset);
  }
  if (image.entryRva == 0 || image.entryRva >= image.sizeOfImage) {
    return fail("the entry point " + Hex(image.entryRva) + " lies outside the image");
  }

  uint32_t relocRva = 0, relocSize = 0;
  directory(kRelocationDirectory, relocRva, relocSize);
  uint64_t relocOffset = 0;
  if (relocSize != 0 && !FileOffsetOf(image, rawOffsets, relocRva, relocSize, relocOffset)) {
    return fail("the base relocations at " + Hex(relocRva) + " lie outside every section");
  }
  for (uint32_t done = 0; done < relocSize;) {
    const uint32_t page = file.U32(relocOffset + done);
    const uint32_t blockSize = file.U32(relocOffset + done + 4);
    // A block counts its own 8-byte header, so the lower bound also makes sure the loop moves on.
    // The others keep entries whole and inside the directory.
    if (blockSize < 8 || blockSize > relocSize - done || blockSize % 2 != 0) {
      return fail("a base-relocation block of " + std::to_string(blockSize) + " bytes at " +
                  Hex(relocRva + done));
    }
    for (uint32_t entry = 8; entry < blockSize; entry += 2) {
      // The top 4 bits are the type, the low 12 the offset in the page: 0x3014 on page 0x1000 is
      // type 3 at RVA 0x1014.
      const uint16_t word = file.U16(relocOffset + done + entry);
      const uint16_t type = word >> 12;
      // Padding that fills a block up to a 4-byte boundary; it moves nothing.
      if (type == kRelocationAbsolute) continue;
      if (type != kRelocationHighLow) {
        return fail("a base relocation of type " + std::to_string(type) + " at " +
                    Hex(page + (word & 0xFFF)));
      }
      image.relocations.push_back(page + (word & 0xFFF));
    }
    done += blockSize;
  }

  uint32_t importRva = 0, importSize = 0;
  directory(kImportDirectory, importRva, importSize);
  auto stringAt = [&](uint32_t rva, std::string& text) {
    uint64_t offset = 0;
    if (!FileOffsetOf(image, rawOffsets, rva, 1, offset)) return false;
    text.clear();
    // The NUL must come within kLongestName bytes, so the longest name has 4095 characters. Has is
    // asked first so that an unterminated name is reported as unreadable, not as a short read.
    for (size_t i = 0; i < kLongestName; ++i) {
      if (!file.Has(offset + i, 1)) return false;
      char byte = file.Range(offset + i, 1)[0];
      if (byte == '\0') return true;
      text += byte;
    }
    return false;
  };
  // The size only tells whether there are imports; the list ends at a descriptor whose library
  // name is 0, or fails on leaving the sections.
  for (uint32_t descriptor = importRva; importSize != 0; descriptor += 20) {
    uint64_t at = 0;
    if (!FileOffsetOf(image, rawOffsets, descriptor, 20, at)) {
      return fail("the import descriptor at " + Hex(descriptor) + " lies outside every section");
    }
    const uint32_t lookup = file.U32(at);
    const uint32_t nameRva = file.U32(at + 12);
    const uint32_t slots = file.U32(at + 16);
    if (nameRva == 0) break;
    std::string library;
    if (!stringAt(nameRva, library)) return fail("an unreadable library name at " + Hex(nameRva));
    for (uint32_t i = 0;; ++i) {
      uint64_t entryAt = 0;
      // Without a lookup table the address table is read instead, as in the file it holds the same
      // entries until a loader overwrites them.
      if (!FileOffsetOf(image, rawOffsets, (lookup != 0 ? lookup : slots) + 4 * i, 4, entryAt)) {
        return fail("the import table of " + library + " runs outside every section");
      }
      const uint32_t entry = file.U32(entryAt);
      if (entry == 0) break;
      std::string function;
      // With the top bit set the low 16 bits are the ordinal: 0x80000011 becomes "#17". Otherwise
      // the entry is the RVA of a 2-byte hint with the name after it, hence the + 2.
      if ((entry & kOrdinalFlag) != 0) {
        function = "#" + std::to_string(entry & 0xFFFF);
      } else if (!stringAt(entry + 2, function)) {
        return fail("an unreadable import name of " + library + " at " + Hex(entry + 2));
      }
      // The slot is in the address table even when the name came from the lookup table; the two
      // run in step, so entry 2 has its slot at slots + 8.
      image.imports.push_back({library, function, slots + 4 * i});
    }
  }
  if (!file.shortRead().empty()) return fail("the file is cut short");
  return true;
}

}  // namespace emulated
