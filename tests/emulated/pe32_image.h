// A PE32 file as the emulator loads it: its sections with their protections, its base
// relocations and its imports, read from the file's bytes with every offset and size
// checked, so that a malformed or truncated file is refused with a message that says
// what is wrong and where, never read past its end.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace emulated {

struct Pe32Section {
  std::string name;
  uint32_t rva;
  uint32_t virtualSize;
  std::string bytes;    // what the file holds for it, at most virtualSize
  uint32_t fileOffset;  // where those bytes begin in the file
  bool readable;
  bool writable;
  bool executable;
};

struct Pe32Import {
  std::string library;   // as the import directory names it, e.g. KERNEL32.dll
  std::string function;  // by name; "#n" for an import by ordinal
  uint32_t slotRva;      // its slot in the import address table
};

struct Pe32Image {
  uint32_t preferredBase = 0;
  uint32_t sizeOfImage = 0;
  uint32_t entryRva = 0;
  uint32_t headersSize = 0;
  uint32_t stackReserve = 0;  // what the main thread's stack may grow to
  uint32_t stackCommit = 0;   // and what of it is there when the thread starts
  std::string headers;        // the file's first headersSize bytes
  std::vector<Pe32Section> sections;
  std::vector<uint32_t> relocations;  // RVAs of the 32-bit words to move with the base
  std::vector<Pe32Import> imports;

  const Pe32Section* SectionNamed(const std::string& name) const;
};

// Reads the PE32 at `path`; on failure gives false and says why in `error`.
bool ReadPe32(const std::string& path, Pe32Image& image, std::string& error);

}  // namespace emulated
