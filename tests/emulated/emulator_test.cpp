// The emulator itself, on files and runs that go wrong: each must end with a message that
// names what and where, never hang or bring this program down, and the next run must
// start clean. The broken files are copies of the shipped PE32 and of its debug copy,
// changed where the test says. Also what its check of the CPU reads, what each instruction
// needs, and the shipped file's own code held to it where no run goes.
//
// Usage: emulator_tests <firstline.exe> <firstline-debug.exe> [GoogleTest options]
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/emulated/decoded_text.h"
#include "tests/emulated/shipped_pe32.h"
#include "tests/support/described_runs.h"
#include "tests/support/printable.h"
#include "tests/support/run_comparison.h"
#include "tests/support/run_model.h"
#include "tests/support/scripted_scene.h"

namespace {

std::string programPath;
std::string debugCopyPath;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A copy of the PE32 and of its debug copy, changed alike at an address of the image. The
// files go into a folder of the copy's own in the working folder (the build's, under
// ctest), which goes when the copy does.
class BrokenCopy {
 public:
  BrokenCopy() {
    char folder[] = "firstline-emulated-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
      folder_ = folder;
    } else {
      ADD_FAILURE() << "cannot make a folder for a broken copy in the working folder";
    }
    program_ = FileBytes(programPath);
    debugCopy_ = FileBytes(debugCopyPath);
    std::string error;
    emulated::ReadPe32(programPath, image_, error);
  }
  ~BrokenCopy() {
    if (folder_.empty()) return;
    for (const char* file : {"/firstline.exe", "/firstline-debug.exe"}) {
      std::remove((folder_ + file).c_str());
    }
    rmdir(folder_.c_str());
  }
  BrokenCopy(const BrokenCopy&) = delete;
  BrokenCopy& operator=(const BrokenCopy&) = delete;

  const emulated::Pe32Image& image() const { return image_; }

  // `bytes` written over both files at `rva`, with no base relocation left in them.
  void Patch(uint32_t rva, const std::string& bytes) {
    emulated::Pe32Image debugImage;
    std::string error;
    emulated::ReadPe32(debugCopyPath, debugImage, error);
    PatchAt(program_, image_, rva, bytes);
    PatchAt(debugCopy_, debugImage, rva, bytes);
    DropRelocations(program_, image_, rva, static_cast<uint32_t>(bytes.size()));
    DropRelocations(debugCopy_, debugImage, rva, static_cast<uint32_t>(bytes.size()));
  }
  void ReplaceText(const std::string& from, const std::string& to) {
    program_.replace(program_.find(from), from.size(), to);
  }
  void Cut(size_t size) { program_.resize(size); }

  // The files' paths; empty, which no load finds, without a folder to write them in.
  std::string ProgramFile() const { return Written("/firstline.exe", program_); }
  std::string DebugCopyFile() const { return Written("/firstline-debug.exe", debugCopy_); }

 private:
  std::string Written(const char* name, const std::string& bytes) const {
    if (folder_.empty()) return "";
    WriteFile(folder_ + name, bytes);
    return folder_ + name;
  }

  static void PatchAt(std::string& file, const emulated::Pe32Image& image, uint32_t rva,
                      const std::string& bytes) {
    for (const emulated::Pe32Section& section : image.sections) {
      if (rva >= section.rva && rva < section.rva + section.bytes.size()) {
        file.replace(section.fileOffset + (rva - section.rva), bytes.size(), bytes);
      }
    }
  }

  static uint32_t U32(const std::string& file, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, file.data() + at, 4);
    return value;
  }

  // The relocations of the words that a patch overwrites would move the patch's own bytes
  // with the base: each becomes one of the padding entries that move nothing.
  static void DropRelocations(std::string& file, const emulated::Pe32Image& image, uint32_t rva,
                              uint32_t size) {
    // The optional header's sixth data directory.
    const size_t directory = size_t{U32(file, 0x3C)} + 24 + 96 + 40;
    const uint32_t relocations = U32(file, directory);
    const uint32_t relocationsSize = U32(file, directory + 4);
    size_t at = 0;
    for (const emulated::Pe32Section& section : image.sections) {
      if (relocations >= section.rva && relocations < section.rva + section.bytes.size()) {
        at = section.fileOffset + (relocations - section.rva);
      }
    }
    for (size_t done = 0; at != 0 && done + 8 <= relocationsSize;) {
      const uint32_t page = U32(file, at + done);
      const uint32_t blockSize = U32(file, at + done + 4);
      if (blockSize < 8) break;
      for (size_t entry = 8; entry + 2 <= blockSize; entry += 2) {
        uint16_t word = 0;
        std::memcpy(&word, file.data() + at + done + entry, 2);
        const uint32_t moved = page + (word & 0xFFF);
        if (word >> 12 != 0 && moved + 4 > rva && moved < rva + size) {
          file.replace(at + done + entry, 2, std::string(2, '\0'));
        }
      }
      done += blockSize;
    }
  }

  std::string folder_;
  std::string program_;
  std::string debugCopy_;
  emulated::Pe32Image image_;
};

std::string Le32(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

// Bytes of code written as a string literal, NULs and all.
template <size_t N>
std::string Code(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

// Whether a message names a guest address in .text with its function or source line, as
// "in .text, at 0x4018d5 (ProcessEntry, runtime/frame/process_entry.cpp:38)".
bool NamesASourceLine(const std::string& message) {
  static const std::regex line(R"(in \.text, at 0x[0-9a-f]+ \([^)]*\.(cpp|h):[0-9]+\))");
  return std::regex_search(message, line);
}

uint32_t SlotOf(const emulated::Pe32Image& image, const std::string& function) {
  for (const emulated::Pe32Import& import : image.imports) {
    if (import.function == function) return import.slotRva;
  }
  return 0;
}

void FailTheTest(const std::string& message) { ADD_FAILURE() << message; }

// Code for the entry point of a copy: pushes, calls of imports through their slots (as
// the harness requires) and bytes of the test's own.
class EntryCode {
 public:
  explicit EntryCode(const emulated::Pe32Image& image) : image_(image) {}
  EntryCode& Bytes(const std::string& bytes) {
    code_ += bytes;
    return *this;
  }
  EntryCode& Push(uint32_t value) { return Bytes("\x68" + Le32(value)); }
  EntryCode& Call(const std::string& function) {
    EXPECT_NE(SlotOf(image_, function), 0u) << "firstline.exe imports no " << function;
    return Bytes("\xFF\x15" + Le32(emulated::ShippedPe32::kLoadBase + SlotOf(image_, function)));
  }
  // ExitProcess(0): the end of a run that went as it should.
  EntryCode& Exit() { return Push(0).Call("ExitProcess"); }
  // Goes on with `body` unless EAX is 0, and jumps past it when it is (to the Exit that
  // follows).
  EntryCode& UnlessNull(const EntryCode& body) {
    return Bytes("\x85\xC0\x74" + std::string(1, static_cast<char>(body.code_.size())))
        .Bytes(body.code_);
  }
  const std::string& code() const { return code_; }

 private:
  const emulated::Pe32Image& image_;
  std::string code_;
};

TEST(EmulatorTest, RefusesMalformedOrTruncatedFiles) {
  struct Case {
    const char* what;
    size_t cutTo;  // 0: not cut
    std::string from, to;
    const char* says;
  } const cases[] = {
      {"a file cut inside its headers", 300, "", "", "past the end of the file"},
      {"a file cut inside its code", 1200, "", "", "past the end of the file"},
      {"no PE signature", 0, std::string("PE\0\0", 4), "PX", "no PE signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrokenCopy copy;
    if (c.cutTo != 0) copy.Cut(c.cutTo);
    if (!c.from.empty()) copy.ReplaceText(c.from, c.to);
    std::string error;
    std::unique_ptr<emulated::ShippedPe32> program =
        emulated::ShippedPe32::Load(copy.ProgramFile(), debugCopyPath, {}, error);
    EXPECT_EQ(program, nullptr);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(EmulatorTest, RefusesADebugCopyOfAnotherBuild) {
  BrokenCopy copy;
  std::string error;
  EXPECT_EQ(emulated::ShippedPe32::Load(programPath, copy.ProgramFile(), {}, error), nullptr);
  const emulated::Pe32Section* text = copy.image().SectionNamed(".text");
  ASSERT_NE(text, nullptr);
  copy.Patch(text->rva, "\x90");
  // Only the program changed: its code is not the debug copy's.
  std::unique_ptr<emulated::ShippedPe32> program =
      emulated::ShippedPe32::Load(copy.ProgramFile(), debugCopyPath, {}, error);
  EXPECT_EQ(program, nullptr);
  EXPECT_NE(error.find("holds other code"), std::string::npos) << error;
}

// Code of the test's own at the entry point, or an import renamed: each run must fail
// naming the fault and where, twice over, while the other runs go on.
TEST(EmulatorTest, EndsAFaultyRunNamingWhatAndWhere) {
  BrokenCopy probe;
  const emulated::Pe32Image& image = probe.image();
  const uint32_t load = emulated::ShippedPe32::kLoadBase;
  const uint32_t sleepSlot = load + SlotOf(image, "Sleep");
  struct Case {
    const char* what;
    std::string entryCode;
    std::string renamedImport;
    std::vector<const char*> says;
  } const cases[] = {
      {"a loop that never ends", "\xEB\xFE", "", {"no ExitProcess within 10000 blocks"}},
      {"a read of address 0",
       std::string("\xA1\0\0\0\0", 5),
       "",
       {"a read of unmapped memory, 4 bytes at 0x0", "by the instruction at firstline.exe+"}},
      {"a write to the image's headers",
       "\xC7\x05" + Le32(load) + std::string(4, '\0'),
       "",
       {"a write to read-only memory", "firstline.exe+0x0"}},
      {"a write to the code",
       "\xC7\x05" + Le32(load + image.entryRva) + std::string(4, '\0'),
       "",
       {"a write to read-only memory", "in .text"}},
      {"a jump through an import's slot",
       "\xFF\x25" + Le32(sleepSlot),
       "",
       {"KERNEL32.dll!Sleep reached other than by a call"}},
      {"an import the scripted system does not know",
       "",
       "Sleep",
       {"called KERNEL32.dll!Slept, which the scripted system does not know", "show_message.cpp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrokenCopy copy;
    if (!c.entryCode.empty()) copy.Patch(image.entryRva, c.entryCode);
    if (!c.renamedImport.empty()) {
      copy.ReplaceText(c.renamedImport + std::string(1, '\0'), "Slept" + std::string(1, '\0'));
    }
    std::string error;
    emulated::LoadOptions options;
    options.blockBudget = 10000;
    std::unique_ptr<emulated::ShippedPe32> program =
        emulated::ShippedPe32::Load(copy.ProgramFile(), copy.DebugCopyFile(), options, error);
    ASSERT_NE(program, nullptr) << error;
    for (int run = 0; run < 2; ++run) {
      scripted::ResetOs();
      scripted::Os().AddFile("a.txt", "abc\r\n");
      const emulated::EmulatedRun ended = program->Run("firstline.exe a.txt");
      ASSERT_EQ(ended.problems.size(), 1u);
      for (const char* part : c.says) {
        EXPECT_NE(ended.problems[0].find(part), std::string::npos) << ended.problems[0];
      }
    }
  }
}

// The CPU's check reads Capstone's decoding, whose groups alone would let some instructions
// through: each row is one instruction's bytes and what it needs.
TEST(EmulatorTest, TellsWhatEachInstructionNeedsOfTheCpu) {
  using emulated::CpuNeed;
  struct Case {
    const char* what;
    std::string bytes;
    CpuNeed need;
    const char* extension;  // null for the i686
  } const cases[] = {
      // The i686: integer instructions, CMOV, the x87, and the hints that run as nops.
      {"mov eax, ecx", Code("\x89\xC8"), CpuNeed::kI686, nullptr},
      {"cmovbe edi, ebx", Code("\x0F\x46\xFB"), CpuNeed::kI686, nullptr},
      {"cmpxchg8b [esi]", Code("\x0F\xC7\x0E"), CpuNeed::kI686, nullptr},
      {"rep movsb", Code("\xF3\xA4"), CpuNeed::kI686, nullptr},
      {"fld dword [eax]", Code("\xD9\x00"), CpuNeed::kI686, nullptr},
      {"fcomi st(1)", Code("\xDB\xF1"), CpuNeed::kI686, nullptr},
      {"fnstcw [eax]", Code("\xD9\x38"), CpuNeed::kI686, nullptr},
      {"nop dword [eax + eax] (padding)", Code("\x0F\x1F\x44\x00\x00"), CpuNeed::kI686, nullptr},
      {"pause, which Capstone groups with SSE2", Code("\xF3\x90"), CpuNeed::kI686, nullptr},
      // MMX.
      {"emms", Code("\x0F\x77"), CpuNeed::kMmx, "MMX"},
      {"movd mm0, eax", Code("\x0F\x6E\xC0"), CpuNeed::kMmx, "MMX"},
      // SSE, with the integer instructions on MMX registers that Capstone calls MMX's.
      {"xorps xmm0, xmm1", Code("\x0F\x57\xC1"), CpuNeed::kSse, "SSE"},
      {"ldmxcsr [eax]", Code("\x0F\xAE\x10"), CpuNeed::kSse, "SSE"},
      {"sfence", Code("\x0F\xAE\xF8"), CpuNeed::kSse, "SSE"},
      {"pminub mm0, mm1", Code("\x0F\xDA\xC1"), CpuNeed::kSse, "SSE"},
      {"pmovmskb eax, mm0", Code("\x0F\xD7\xC0"), CpuNeed::kSse, "SSE"},
      {"fxsave [eax], with no group at all", Code("\x0F\xAE\x00"), CpuNeed::kSse, "FXSR"},
      // SSE2, with those on MMX registers that Capstone calls MMX's.
      {"movdqu xmm0, [eax]", Code("\xF3\x0F\x6F\x00"), CpuNeed::kSse2, "SSE2"},
      {"pminub xmm0, xmm1", Code("\x66\x0F\xDA\xC1"), CpuNeed::kSse2, "SSE2"},
      {"pmovmskb eax, xmm1", Code("\x66\x0F\xD7\xC1"), CpuNeed::kSse2, "SSE2"},
      {"lfence", Code("\x0F\xAE\xE8"), CpuNeed::kSse2, "SSE2"},
      {"movnti [eax], ecx", Code("\x0F\xC3\x08"), CpuNeed::kSse2, "SSE2"},
      {"paddq mm0, mm1", Code("\x0F\xD4\xC1"), CpuNeed::kSse2, "SSE2"},
      // Beyond SSE2: groups of their own, or none, or only the x87's.
      {"fisttp word [eax], which Capstone calls the x87's", Code("\xDF\x08"), CpuNeed::kBeyond,
       "SSE3"},
      {"lddqu xmm0, [eax]", Code("\xF2\x0F\xF0\x00"), CpuNeed::kBeyond, "SSE3"},
      {"pshufb mm0, mm1", Code("\x0F\x38\x00\xC1"), CpuNeed::kBeyond, "SSSE3"},
      {"pminud xmm0, xmm1", Code("\x66\x0F\x38\x3B\xC1"), CpuNeed::kBeyond, "SSE4.1"},
      {"crc32 eax, ecx", Code("\xF2\x0F\x38\xF1\xC1"), CpuNeed::kBeyond, "SSE4.2"},
      {"popcnt eax, ecx", Code("\xF3\x0F\xB8\xC1"), CpuNeed::kBeyond, "POPCNT"},
      {"lzcnt eax, ecx", Code("\xF3\x0F\xBD\xC1"), CpuNeed::kBeyond, "LZCNT"},
      {"tzcnt eax, ecx", Code("\xF3\x0F\xBC\xC1"), CpuNeed::kBeyond, "BMI"},
      {"movbe eax, [eax]", Code("\x0F\x38\xF0\x00"), CpuNeed::kBeyond, "MOVBE"},
      {"vmovdqu xmm0, [eax]", Code("\xC5\xFA\x6F\x00"), CpuNeed::kBeyond, "AVX"},
      {"vzeroupper", Code("\xC5\xF8\x77"), CpuNeed::kBeyond, "AVX"},
      {"andn eax, ecx, edx", Code("\xC4\xE2\x70\xF2\xC2"), CpuNeed::kBeyond, "BMI"},
      {"sysenter", Code("\x0F\x34"), CpuNeed::kBeyond, "SEP"},
      // What faults at ring 3 on every CPU, Capstone's group for it or not; and what a
      // program may run there though the group says otherwise.
      {"cli", Code("\xFA"), CpuNeed::kRing0, "privileged"},
      {"hlt", Code("\xF4"), CpuNeed::kRing0, "privileged"},
      {"rdmsr, with no group", Code("\x0F\x32"), CpuNeed::kRing0, "privileged"},
      {"clts, with no group", Code("\x0F\x06"), CpuNeed::kRing0, "privileged"},
      {"mov eax, cr0", Code("\x0F\x20\xC0"), CpuNeed::kRing0, "privileged"},
      {"mov dr7, eax", Code("\x0F\x23\xF8"), CpuNeed::kRing0, "privileged"},
      {"sysexit", Code("\x0F\x35"), CpuNeed::kRing0, "privileged"},
      {"in al, dx, with no group", Code("\xEC"), CpuNeed::kRing0, "port I/O"},
      {"out 0x80, al", Code("\xE6\x80"), CpuNeed::kRing0, "port I/O"},
      {"outsb", Code("\x6E"), CpuNeed::kRing0, "port I/O"},
      {"int 0x2e", Code("\xCD\x2E"), CpuNeed::kRing0, "an interrupt gate"},
      {"int1", Code("\xF1"), CpuNeed::kRing0, "an interrupt gate"},
      {"int3, the breakpoint a program may raise", Code("\xCC"), CpuNeed::kI686, nullptr},
      {"rdtsc", Code("\x0F\x31"), CpuNeed::kI686, nullptr},
      {"mov ds, eax, which Capstone calls privileged", Code("\x8E\xD8"), CpuNeed::kI686, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emulated::DecodedText text;
    std::string error;
    const std::string code = c.bytes + "\xC3";  // and a ret, so that the sweep goes on past it
    ASSERT_TRUE(text.Decode(reinterpret_cast<const uint8_t*>(code.data()),
                            static_cast<uint32_t>(code.size()), 0x401000, error))
        << error;
    const emulated::DecodedInstruction* decoded = text.StartingAt(0);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->size, c.bytes.size()) << decoded->text;
    EXPECT_EQ(decoded->requirement.need, c.need) << decoded->text;
    EXPECT_EQ(decoded->requirement.extension == nullptr ? std::string("none")
                                                        : decoded->requirement.extension,
              c.extension == nullptr ? std::string("none") : c.extension)
        << decoded->text;
    EXPECT_TRUE(text.Begins(static_cast<uint32_t>(c.bytes.size())));
  }
}

// Which memory operands the CPU faults on off a boundary: each row is one instruction's
// bytes, the boundary its operand needs (0 for none) and how many bytes that operand
// spans.
TEST(EmulatorTest, TellsWhichOperandsTheCpuFaultsOnOffTheirBoundary) {
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t alignment;
    uint32_t size;  // of the operand that must be aligned
  } const cases[] = {
      {"movaps xmm0, [eax]", Code("\x0F\x28\x00"), 16, 16},
      {"movaps [eax], xmm0", Code("\x0F\x29\x00"), 16, 16},
      {"movdqa xmm0, [eax]", Code("\x66\x0F\x6F\x00"), 16, 16},
      {"movdqa [eax], xmm0", Code("\x66\x0F\x7F\x00"), 16, 16},
      {"movntdq [eax], xmm0", Code("\x66\x0F\xE7\x00"), 16, 16},
      {"movntps [eax], xmm0", Code("\x0F\x2B\x00"), 16, 16},
      {"pcmpeqb xmm0, [eax]", Code("\x66\x0F\x74\x00"), 16, 16},
      {"pxor xmm0, [esi + 4*ecx + 8]", Code("\x66\x0F\xEF\x44\x8E\x08"), 16, 16},
      {"addps xmm0, [eax]", Code("\x0F\x58\x00"), 16, 16},
      {"fxsave [eax], over 512 bytes", Code("\x0F\xAE\x00"), 16, 512},
      {"fxrstor [eax]", Code("\x0F\xAE\x08"), 16, 512},
      // Made to take any address, or narrower than 16 bytes.
      {"movups xmm0, [eax]", Code("\x0F\x10\x00"), 0, 0},
      {"movupd xmm0, [eax]", Code("\x66\x0F\x10\x00"), 0, 0},
      {"movdqu [eax], xmm0", Code("\xF3\x0F\x7F\x00"), 0, 0},
      {"lddqu xmm0, [eax]", Code("\xF2\x0F\xF0\x00"), 0, 0},
      {"movq xmm0, [eax]", Code("\xF3\x0F\x7E\x00"), 0, 0},
      {"addss xmm0, [eax]", Code("\xF3\x0F\x58\x00"), 0, 0},
      {"movntq [eax], mm0", Code("\x0F\xE7\x00"), 0, 0},
      {"movnti [eax], ecx", Code("\x0F\xC3\x08"), 0, 0},
      {"pxor mm0, [eax]", Code("\x0F\xEF\x00"), 0, 0},
      {"fnsave [eax]", Code("\xDD\x30"), 0, 0},
      {"mov eax, [eax]", Code("\x8B\x00"), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emulated::DecodedText text;
    std::string error;
    const std::string code = c.bytes + "\xC3";
    ASSERT_TRUE(text.Decode(reinterpret_cast<const uint8_t*>(code.data()),
                            static_cast<uint32_t>(code.size()), 0x401000, error))
        << error;
    const emulated::DecodedInstruction* decoded = text.StartingAt(0);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->alignment, c.alignment) << decoded->text;
    EXPECT_EQ(text.AlignmentChecked().size(), c.alignment != 0 ? 1u : 0u) << decoded->text;
    if (c.alignment != 0) {
      ASSERT_LT(decoded->alignedOperand, decoded->memory.size());
      EXPECT_EQ(decoded->memory[decoded->alignedOperand].size, c.size) << decoded->text;
    }
  }
}

// The shipped file's own code: every instruction beyond the i686 lies in the line scan's
// SSE2 step, which runs only where CPUID says SSE2, and is named by its line there even
// where it comes from an intrinsic in the compiler's header. A run refuses such an
// instruction only where it runs it; this holds the code that no run reaches too.
TEST(EmulatorTest, FindsCodeBeyondTheI686OnlyInTheSse2Step) {
  emulated::Pe32Image image;
  emulated::DebugCopy debugCopy;
  std::string error;
  ASSERT_TRUE(emulated::ReadPe32(programPath, image, error)) << error;
  ASSERT_TRUE(debugCopy.Load(debugCopyPath, image, error)) << error;
  const emulated::Pe32Section* text = image.SectionNamed(".text");
  ASSERT_NE(text, nullptr);
  const uint32_t start = image.preferredBase + text->rva;
  emulated::DecodedText decoded;
  ASSERT_TRUE(decoded.Decode(reinterpret_cast<const uint8_t*>(text->bytes.data()),
                             std::min<uint32_t>(text->virtualSize, text->bytes.size()), start,
                             error))
      << error;
  int beyond = 0;
  for (uint32_t offset = 0; offset < decoded.size();) {
    const emulated::DecodedInstruction* instruction = decoded.StartingAt(offset);
    ASSERT_NE(instruction, nullptr);
    if (instruction->requirement.need != emulated::CpuNeed::kI686) {
      ++beyond;
      const std::string where = debugCopy.Where(start + offset);
      EXPECT_LE(instruction->requirement.need, emulated::CpuNeed::kSse2) << instruction->text;
      EXPECT_NE(where.find("(CopyLineRunSse2, runtime/channels/copy_line_run.h:"),
                std::string::npos)
          << instruction->text << " at " << where;
    }
    offset += instruction->size;
  }
  EXPECT_GT(beyond, 0) << "no SSE2 step in " << programPath;
}

// Code at the entry point, then ExitProcess(0), run on each CPU in turn and on the first
// again: each run must exit as it should or end naming the instruction its CPU lacks or
// faults on, where it is and its source line, before it runs; and the next run on the
// same program starts clean.
TEST(EmulatorTest, RunsOnlyWhatTheRunsCpuHas) {
  BrokenCopy probe;
  const emulated::Pe32Image& image = probe.image();
  const std::string entry = "firstline.exe+" + Hex(image.entryRva) + " in .text";
  using emulated::Cpu;
  struct Case {
    const char* what;
    std::string code;
    std::vector<Cpu> runsOn;
    std::vector<std::string> says;  // what a run that ends says, after the CPU's name
  } const cases[] = {
      {"the x87 and CMOV",
       Code("\xD9\xE8\xDD\xD8\x0F\x44\xC1"),
       {Cpu::kI686, Cpu::kPentium3, Cpu::kSse2},
       {}},
      {"pause, a hint that every x86 runs",
       Code("\xF3\x90"),
       {Cpu::kI686, Cpu::kPentium3, Cpu::kSse2},
       {}},
      {"MMX", Code("\x0F\x77"), {Cpu::kPentium3, Cpu::kSse2}, {" lacks emms (MMX), at " + entry}},
      {"SSE",
       Code("\x0F\x57\xC0"),
       {Cpu::kPentium3, Cpu::kSse2},
       {" lacks xorps xmm0, xmm0 (SSE), at " + entry}},
      {"SSE2",
       Code("\x66\x0F\xEF\xC0\x66\x0F\xD7\xC0"),
       {Cpu::kSse2},
       {" lacks pxor xmm0, xmm0 (SSE2), at " + entry}},
      {"SSE2 after an instruction the i686 has, in the same block",
       Code("\x90\x66\x0F\xEF\xC0"),
       {Cpu::kSse2},
       {" lacks pxor xmm0, xmm0 (SSE2), at firstline.exe+" + Hex(image.entryRva + 1)}},
      {"SSSE3",
       Code("\x66\x0F\x38\x00\xC0"),
       {},
       {" lacks pshufb xmm0, xmm0 (SSSE3), at " + entry}},
      {"SSE3 on the x87",
       Code("\xD9\xE8\xDB\x4C\x24\xF8"),
       {},
       {" lacks fisttp dword ptr [esp - 8] (SSE3), at firstline.exe+" + Hex(image.entryRva + 2)}},
      {"POPCNT", Code("\xF3\x0F\xB8\xC0"), {}, {" lacks popcnt eax, eax (POPCNT)"}},
      {"AVX", Code("\xC5\xF9\xEF\xC0"), {}, {" lacks vpxor xmm0, xmm0, xmm0 (AVX)"}},
      // What a program at ring 3 faults on, whatever the CPU.
      {"cli around a lock",
       Code("\xFA\x90\xFB"),
       {},
       {" refuses cli (privileged), as every CPU does at ring 3, at " + entry}},
      {"hlt", Code("\xF4"), {}, {" refuses hlt (privileged)"}},
      {"a read of a port",
       Code("\xEC"),
       {},
       {" refuses in al, dx (port I/O), as every CPU does at ring 3 without the I/O privilege"}},
      {"a read of a control register",
       Code("\x0F\x20\xC0"),
       {},
       {" refuses mov eax, cr0 (privileged)"}},
      {"a system call through an interrupt gate",
       Code("\xCD\x2E"),
       {},
       {" refuses int 0x2e (an interrupt gate), the system's own way into its kernel"}},
      // A jump into the middle of `mov eax, 0xc0ef0f66` runs the pxor its immediate holds.
      {"code run from inside an instruction",
       Code("\xEB\x01\xB8\x66\x0F\xEF\xC0"),
       {},
       {"a block of code at firstline.exe+" + Hex(image.entryRva + 3) + " in .text, at ",
        "begins inside the instruction at firstline.exe+" + Hex(image.entryRva + 2) +
            " in .text, at ",
        ": mov eax, 0xc0ef0f66, as .text decodes from its start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrokenCopy copy;
    EntryCode code(image);
    code.Bytes(c.code).Exit();
    copy.Patch(image.entryRva, code.code());
    std::string error;
    std::unique_ptr<emulated::ShippedPe32> program =
        emulated::ShippedPe32::Load(copy.ProgramFile(), copy.DebugCopyFile(), {}, error);
    ASSERT_NE(program, nullptr) << error;
    for (Cpu cpu : {Cpu::kI686, Cpu::kPentium3, Cpu::kSse2, Cpu::kI686}) {
      const std::string name = emulated::ModelOf(cpu).name;
      SCOPED_TRACE(name);
      scripted::ResetOs();
      emulated::RunSettings settings;
      settings.cpu = cpu;
      const emulated::EmulatedRun run = program->Run("firstline.exe", settings);
      if (std::find(c.runsOn.begin(), c.runsOn.end(), cpu) != c.runsOn.end()) {
        EXPECT_TRUE(run.problems.empty()) << run.problems.front();
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.exitCode, 0u);
        continue;
      }
      ASSERT_EQ(run.problems.size(), 1u);
      EXPECT_FALSE(run.exited);
      EXPECT_TRUE(NamesASourceLine(run.problems[0])) << run.problems[0];
      for (const std::string& part : c.says) {
        const std::string said = part[0] == ' ' ? name + part : part;
        EXPECT_NE(run.problems[0].find(said), std::string::npos) << run.problems[0];
      }
    }
  }
}

// Code at the entry point of a copy, and how its runs must end.
struct EntryCase {
  const char* what;
  EntryCode code;
  const char* allocation;  // the import whose first call the second run fails
  emulated::Cpu cpu;
  std::vector<std::string> says;  // empty: the run must exit as it should
};

// What the cases of a table are made of: code for the image's entry point, and a string of
// `length` bytes taken, its address left in EAX (0 when the allocation fails).
class EntryCodes {
 public:
  EntryCodes() = default;
  const emulated::Pe32Image& image() const { return probe_.image(); }
  EntryCode Code() const { return EntryCode(image()); }
  EntryCode String(uint32_t length) const {
    return std::move(Code().Push(length).Push(0).Call("SysAllocStringByteLen"));
  }

 private:
  BrokenCopy probe_;
};

// Runs each case's code at the entry point of a copy three times: the first and third
// runs must end as the case says (or exit as they should where it says nothing), word for
// word alike; the second, with the case's allocation failed so that its code skips the
// access, must exit as it should.
void ExpectEachRunEnds(std::vector<EntryCase> cases) {
  scripted::SetReportHook(FailTheTest);
  for (EntryCase& c : cases) {
    SCOPED_TRACE(c.what);
    BrokenCopy copy;
    c.code.Exit();
    copy.Patch(copy.image().entryRva, c.code.code());
    std::string error;
    std::unique_ptr<emulated::ShippedPe32> program =
        emulated::ShippedPe32::Load(copy.ProgramFile(), copy.DebugCopyFile(), {}, error);
    ASSERT_NE(program, nullptr) << error;
    std::vector<std::string> said;
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      scripted::ResetOs();
      if (run == 1) scripted::Os().Inject(c.allocation, 1, {});
      emulated::RunSettings settings;
      settings.cpu = c.cpu;
      const emulated::EmulatedRun ended = program->Run("firstline.exe", settings);
      if (run == 1 || c.says.empty()) {
        EXPECT_TRUE(ended.problems.empty()) << ended.problems.front();
        EXPECT_TRUE(ended.exited);
        continue;
      }
      ASSERT_EQ(ended.problems.size(), 1u);
      for (const std::string& part : c.says) {
        EXPECT_NE(ended.problems[0].find(part), std::string::npos) << ended.problems[0];
      }
      EXPECT_TRUE(NamesASourceLine(ended.problems[0])) << ended.problems[0];
      said.push_back(ended.problems[0]);
    }
    if (said.size() == 2) EXPECT_EQ(said[0], said[1]);
  }
  scripted::ResetOs();
  scripted::SetReportHook(nullptr);
}

// Code at the entry point that takes a block of storage and touches it, or has the system
// touch it, where it may not. Each run must end naming the access, the block and where;
// a run whose allocation fails skips the access and must exit as it should; and the run
// after that must end as the first did, word for word, its block at the same address.
TEST(EmulatorTest, EndsARunThatTouchesPastABlockOrOneGivenBack) {
  const EntryCodes codes;
  auto code = [&codes] { return codes.Code(); };
  // A string of 10 bytes: with its length before and its terminator after, a block of 16,
  // which ends at the end of its page. One of 8 is a block of 14, two bytes short of it.
  auto string = [&codes](uint32_t length) { return codes.String(length); };
  auto readAt = [](uint32_t offset) { return "\x8B\x88" + Le32(offset); };  // mov ecx, [eax+n]
  auto freed = [&](const char* free) {  // mov esi, eax; push eax; call the free
    return std::move(code().Bytes("\x89\xC6\x50").Call(free));
  };
  ExpectEachRunEnds({
      {"a read of a string's last four bytes",
       string(10).UnlessNull(code().Bytes(readAt(8))),
       "SysAllocStringByteLen",
       emulated::Cpu::kI686,
       {}},
      {"a read that runs one byte past a string's block",
       string(10).UnlessNull(code().Bytes(readAt(9))),
       "SysAllocStringByteLen",
       emulated::Cpu::kI686,
       {"a read of 4 bytes at 0x",
        ", running 1 byte past the end of a block of 16 bytes (SysAllocStringByteLen), by the "
        "instruction at firstline.exe+",
        ": mov ecx, dword ptr [eax + 9]"}},
      {"a read of the two bytes the system's alignment leaves after a block",
       string(8).UnlessNull(code().Bytes("\x66" + readAt(10))),
       "SysAllocStringByteLen",
       emulated::Cpu::kI686,
       {}},
      {"a read that runs past them",
       string(8).UnlessNull(code().Bytes(readAt(10))),
       "SysAllocStringByteLen",
       emulated::Cpu::kI686,
       {"a read of 4 bytes at 0x", ", just past the end of a block of 14 bytes"}},
      {"a write just past a string's block",
       string(10).UnlessNull(code().Bytes("\x89\x88" + Le32(12))),
       "SysAllocStringByteLen",
       emulated::Cpu::kI686,
       {"a write of 4 bytes at 0x", ", just past the end of a block of 16 bytes"}},
      {"a read of 16 bytes with SSE2 that runs past a string's block",
       string(10).UnlessNull(code().Bytes("\xF3\x0F\x6F\x80" + Le32(2))),
       "SysAllocStringByteLen",
       emulated::Cpu::kSse2,
       {"a read of 16 bytes at 0x", ", running 6 bytes past the end of a block of 16 bytes",
        ": movdqu xmm0, xmmword ptr [eax + 2]"}},
      {"a read of a string given back",
       string(10).UnlessNull(freed("SysFreeString").Bytes("\x8B\x0E")),
       "SysAllocStringByteLen",
       emulated::Cpu::kI686,
       {"a read of 4 bytes at 0x",
        ", in a block of 16 bytes (SysAllocStringByteLen) given back by SysFreeString, by the "
        "instruction at firstline.exe+",
        ": mov ecx, dword ptr [esi]"}},
      {"a write to global memory given back",
       code()
           .Push(16)
           .Push(0)
           .Call("GlobalAlloc")
           .UnlessNull(freed("GlobalFree").Bytes("\x89\x0E")),
       "GlobalAlloc",
       emulated::Cpu::kI686,
       {"a write of 4 bytes at 0x",
        ", in a block of 16 bytes (GlobalAlloc) given back by GlobalFree"}},
      // The system itself, reading and writing for the program.
      {"the box's text in a string given back",
       string(10).UnlessNull(
           freed("SysFreeString").Push(0).Bytes("\x56\x56").Push(0).Call("MessageBoxA")),
       "SysAllocStringByteLen",
       emulated::Cpu::kI686,
       {"MessageBoxA's text: 1 byte at 0x",
        ", in a block of 16 bytes (SysAllocStringByteLen) given back by SysFreeString, which "
        "the "
        "system could not read, called from firstline.exe+"}},
      {"the box's text without a NUL before its block ends",
       string(10).UnlessNull(code().Push(0).Bytes("\x50\x50").Push(0).Call("MessageBoxA")),
       "SysAllocStringByteLen",
       emulated::Cpu::kI686,
       {"MessageBoxA's text at 0x",
        "runs past the end of a block of 16 bytes (SysAllocStringByteLen) without a NUL"}},
      {"a string's source running past its block",
       string(10).UnlessNull(code().Push(100).Bytes("\x50").Call("SysAllocStringByteLen")),
       "SysAllocStringByteLen",
       emulated::Cpu::kI686,
       {"SysAllocStringByteLen's source: 100 bytes at 0x",
        ", running 88 bytes past the end of a block of 16 bytes (SysAllocStringByteLen), which "
        "the system could not read"}},
      {"the system writing past a block",
       string(10).UnlessNull(
           code().Push(0).Bytes("\x8D\x48\x0A\x51").Push(0).Push(0).Call("SetFilePointer")),
       "SysAllocStringByteLen",
       emulated::Cpu::kI686,
       {"SetFilePointer's high part: 4 bytes at 0x",
        ", running 2 bytes past the end of a block of 16 bytes (SysAllocStringByteLen), which "
        "the "
        "system could not write"}},
  });
}

// Code at the entry point that takes a string and runs an instruction on its bytes whose
// operand the CPU faults on off a 16-byte boundary (a string of 26 bytes is a block of 32
// on a boundary: its length on it, its bytes 4 past it). Each such run must end naming the fault,
// the operand and where, before the instruction runs; on a boundary, or with an instruction made
// for any address, the run goes on; and it goes as the storage test's runs go.
TEST(EmulatorTest, FaultsOnAnOperandOffItsBoundary) {
  const EntryCodes codes;
  const emulated::Pe32Image& image = codes.image();
  auto code = [&codes] { return codes.Code(); };
  auto string = [&codes](uint32_t length) { return codes.String(length); };
  using emulated::Cpu;
  ExpectEachRunEnds({
      {"movaps from a string's length, on a boundary",
       string(26).UnlessNull(code().Bytes(Code("\x0F\x28\x40\xFC"))),
       "SysAllocStringByteLen",
       Cpu::kPentium3,
       {}},
      {"movaps from a string's bytes, 4 past one",
       string(26).UnlessNull(code().Bytes(Code("\x0F\x28\x00"))),
       "SysAllocStringByteLen",
       Cpu::kPentium3,
       {"the Pentium III faults (#GP) on movaps xmm0, xmmword ptr [eax], whose 16 bytes at 0x",
        ", in a block of 32 bytes (SysAllocStringByteLen), begin 4 bytes past a 16-byte "
        "boundary, at firstline.exe+" +
            Hex(image.entryRva + 20)}},
      {"movdqa into a string's bytes",
       string(26).UnlessNull(code().Bytes(Code("\x66\x0F\x7F\x00"))),
       "SysAllocStringByteLen",
       Cpu::kSse2,
       {"the CPU with SSE2 faults (#GP) on movdqa xmmword ptr [eax], xmm0, whose 16 bytes"}},
      {"a non-temporal store into a string's bytes",
       string(26).UnlessNull(code().Bytes(Code("\x66\x0F\xE7\x00"))),
       "SysAllocStringByteLen",
       Cpu::kSse2,
       {"faults (#GP) on movntdq xmmword ptr [eax], xmm0, whose 16 bytes"}},
      {"pcmpeqb on a string's bytes, 12 in, on a boundary",
       string(26).UnlessNull(code().Bytes(Code("\x66\x0F\x74\x40\x0C"))),
       "SysAllocStringByteLen",
       Cpu::kSse2,
       {}},
      {"pcmpeqb on a string's bytes",
       string(26).UnlessNull(code().Bytes(Code("\x66\x0F\x74\x00"))),
       "SysAllocStringByteLen",
       Cpu::kSse2,
       {"faults (#GP) on pcmpeqb xmm0, xmmword ptr [eax], whose 16 bytes"}},
      {"movups, made for any address",
       string(26).UnlessNull(code().Bytes(Code("\x0F\x10\x00"))),
       "SysAllocStringByteLen",
       Cpu::kPentium3,
       {}},
      {"fxsave into a string's bytes, 12 in, on a boundary",
       string(600).UnlessNull(code().Bytes(Code("\x0F\xAE\x40\x0C"))),
       "SysAllocStringByteLen",
       Cpu::kPentium3,
       {}},
      {"fxsave into a string's bytes, 4 in",
       string(600).UnlessNull(code().Bytes(Code("\x0F\xAE\x40\x04"))),
       "SysAllocStringByteLen",
       Cpu::kPentium3,
       {"faults (#GP) on fxsave [eax + 4], whose 512 bytes at 0x",
        ", begin 8 bytes past a 16-byte boundary"}},
  });
}

// Code at the entry point that breaks the calling convention at a call, or keeps it where
// a lenient machine would let the break pass: each run must end naming the call and what
// broke, and go as the storage test's runs go.
TEST(EmulatorTest, HoldsEveryCallToTheCallingConvention) {
  const EntryCodes codes;
  auto code = [&codes] { return codes.Code(); };
  auto string = [&codes](uint32_t length) { return codes.String(length); };
  // SetFilePointer(0, 0, ecx, 0): ecx as the high part, which the system writes.
  auto positionWithHighPartAt = [&](const std::string& ecxFrom) {
    return std::move(
        code().Bytes(ecxFrom).Push(0).Bytes("\x51").Push(0).Push(0).Call("SetFilePointer"));
  };
  // Leaves a word below the stack pointer, makes a call, and reads unmapped memory (which
  // ends the run) should the word still be there: the system's own frames run there.
  const std::string leaveWord = Code("\xC7\x44\x24\x9C\x78\x56\x34\x12");  // [esp-100]
  const std::string unlessGone =
      Code("\x81\x7C\x24\x9C\x78\x56\x34\x12\x75\x05\xA1\x00\x00\x00\x00");
  using emulated::Cpu;
  ExpectEachRunEnds({
      {"the direction flag left set at a call",
       string(10).UnlessNull(code().Bytes("\xFD").Push(0).Call("Sleep")),
       "SysAllocStringByteLen",
       Cpu::kI686,
       {"KERNEL32.dll!Sleep called from firstline.exe+",
        " with the direction flag set: the calling convention wants it clear at every call"}},
      {"the direction flag set and cleared again before a call",
       string(10).UnlessNull(code().Bytes("\xFD\xFC").Push(0).Call("Sleep")),
       "SysAllocStringByteLen",
       Cpu::kI686,
       {}},
      {"a pointer into the stack below the stack pointer",
       string(10).UnlessNull(positionWithHighPartAt(Code("\x8D\x4C\x24\xC0"))),  // esp - 64
       "SysAllocStringByteLen",
       Cpu::kI686,
       {"SetFilePointer's high part: 4 bytes at 0x",
        "44 bytes below the stack pointer at the call: the dead stack, where the system's own "
        "frames run, called from firstline.exe+"}},
      {"a pointer into the program's own frame",
       string(10).UnlessNull(code()
                                 .Bytes(Code("\x83\xEC\x08"))  // sub esp, 8
                                 .Bytes(positionWithHighPartAt(Code("\x89\xE1")).code())
                                 .Bytes(Code("\x83\xC4\x08"))),
       "SysAllocStringByteLen",
       Cpu::kI686,
       {}},
      {"a word left below the stack pointer across a call",
       string(10).UnlessNull(code().Bytes(leaveWord).Push(0).Call("Sleep").Bytes(unlessGone)),
       "SysAllocStringByteLen",
       Cpu::kI686,
       {}},
  });
}

// The program's own .bss, as the emulated program finds it at the load base, `offset` in.
uint32_t InBss(const emulated::Pe32Image& image, uint32_t offset) {
  for (const emulated::Pe32Section& section : image.sections) {
    if (section.writable) return emulated::ShippedPe32::kLoadBase + section.rva + offset;
  }
  ADD_FAILURE() << "the image has no writable section";
  return 0;
}

// After each of 32 calls of SetLastError, which gives no result, code at the entry point
// keeps EAX, ECX, EDX, the flags and XMM0 in .bss: each must be junk that changes from
// call to call and is sometimes 0, the direction flag clear; the same again in a run of
// the same scene, and other junk in another.
TEST(EmulatorTest, LeavesJunkWhereTheConventionPromisesNothing) {
  BrokenCopy copy;
  const emulated::Pe32Image& image = copy.image();
  constexpr size_t kCalls = 32;
  constexpr size_t kKept = 32;  // bytes kept after each call
  const uint32_t kept = InBss(image, 0x100);
  EntryCode body(image);
  body.Push(0)
      .Call("SetLastError")
      .Bytes(Code("\x89\x07\x89\x4F\x04\x89\x57\x08"))  // eax, ecx, edx to [edi], [edi+4], [edi+8]
      .Bytes(Code("\x9C\x58\x89\x47\x0C"))              // the flags to [edi+12]
      .Bytes(Code("\x0F\x11\x47\x10"))                  // movups [edi+16], xmm0
      .Bytes(Code("\x83\xC7\x20\x4B"));                 // add edi, 32; dec ebx
  EntryCode code(image);
  code.Bytes("\xBF" + Le32(kept))
      .Bytes("\xBB" + Le32(static_cast<uint32_t>(kCalls)))
      .Bytes(body.code())
      .Bytes("\x75" + std::string(1, static_cast<char>(-static_cast<int>(body.code().size() + 2))))
      .Exit();
  copy.Patch(image.entryRva, code.code());
  std::string error;
  std::unique_ptr<emulated::ShippedPe32> program =
      emulated::ShippedPe32::Load(copy.ProgramFile(), copy.DebugCopyFile(), {}, error);
  ASSERT_NE(program, nullptr) << error;

  auto keptOfRun = [&](uint64_t seed) {
    scripted::ResetOs();
    emulated::RunSettings settings;
    settings.cpu = emulated::Cpu::kPentium3;
    settings.junkSeed = seed;
    const emulated::EmulatedRun run = program->Run("firstline.exe", settings);
    EXPECT_TRUE(run.problems.empty()) << run.problems.front();
    EXPECT_TRUE(run.exited);
    const void* bytes =
        program->GuestBytes(kept, static_cast<uint32_t>(kCalls * kKept), false, "the words kept");
    return bytes == nullptr ? std::string()
                            : std::string(static_cast<const char*>(bytes), kCalls * kKept);
  };
  const std::string first = keptOfRun(1);
  ASSERT_EQ(first.size(), kCalls * kKept);
  EXPECT_EQ(keptOfRun(1), first) << "the same scene must leave the same junk";
  EXPECT_NE(keptOfRun(2), first) << "another scene must leave other junk";

  struct Kept {
    const char* what;
    uint32_t offset;
    uint32_t size;
    uint64_t mask;  // of the bits that are junk
  } const kinds[] = {{"EAX", 0, 4, ~0ull},
                     {"ECX", 4, 4, ~0ull},
                     {"EDX", 8, 4, ~0ull},
                     {"the arithmetic flags", 12, 4, 0x8D5},
                     {"XMM0's low half", 16, 8, ~0ull}};
  for (const Kept& kind : kinds) {
    SCOPED_TRACE(kind.what);
    std::vector<uint64_t> values;
    int zeros = 0;
    for (size_t call = 0; call < kCalls; ++call) {
      uint64_t value = 0;
      std::memcpy(&value, first.data() + call * kKept + kind.offset, kind.size);
      value &= kind.mask;
      zeros += value == 0 ? 1 : 0;
      values.push_back(value);
    }
    int changes = 0;
    for (size_t i = 1; i < values.size(); ++i) changes += values[i] != values[i - 1] ? 1 : 0;
    EXPECT_GT(changes, static_cast<int>(kCalls) / 2) << "junk changes from call to call";
    EXPECT_GT(zeros, 0) << "junk is sometimes 0";
    EXPECT_LT(zeros, static_cast<int>(kCalls) / 2) << "and mostly not";
  }
  for (size_t call = 0; call < kCalls; ++call) {
    uint32_t flags = 0;
    std::memcpy(&flags, first.data() + call * kKept + 12, 4);
    EXPECT_EQ(flags & 0x400, 0u) << "the direction flag after call " << call;
  }
}

// Code at the entry point that reads the stack pointer's slant as its exit code, or a word
// below the stack pointer, which no one has written there.
TEST(EmulatorTest, StartsEachRunOnAStackAsANewThreadFindsIt) {
  const std::string slantAsExitCode = Code("\x89\xE0\x83\xE0\x0F\x50");              // esp & 15
  const std::string wordBelowAsExitCode = Code("\x8B\x84\x24\x00\xFF\xFF\xFF\x50");  // [esp-256]
  BrokenCopy slant;
  BrokenCopy below;
  for (BrokenCopy* copy : {&slant, &below}) {
    EntryCode code(copy->image());
    code.Bytes(copy == &slant ? slantAsExitCode : wordBelowAsExitCode).Call("ExitProcess");
    copy->Patch(copy->image().entryRva, code.code());
  }
  std::string error;
  std::unique_ptr<emulated::ShippedPe32> program =
      emulated::ShippedPe32::Load(slant.ProgramFile(), slant.DebugCopyFile(), {}, error);
  ASSERT_NE(program, nullptr) << error;
  for (uint32_t offset : {0u, 4u, 8u, 12u, 0u}) {
    scripted::ResetOs();
    emulated::RunSettings settings;
    settings.stackSlant = offset;
    const emulated::EmulatedRun run = program->Run("firstline.exe", settings);
    ASSERT_TRUE(run.exited) << run.problems.front();
    // The return address sits at the stack pointer, `offset` bytes below a boundary.
    EXPECT_EQ(run.exitCode, (16 - offset) % 16) << "the stack " << offset << " bytes off";
  }

  program = emulated::ShippedPe32::Load(below.ProgramFile(), below.DebugCopyFile(), {}, error);
  ASSERT_NE(program, nullptr) << error;
  std::vector<uint32_t> words;
  for (uint64_t seed : {1, 2, 3, 4, 5, 6, 7, 8, 1}) {
    scripted::ResetOs();
    emulated::RunSettings settings;
    settings.junkSeed = seed;
    const emulated::EmulatedRun run = program->Run("firstline.exe", settings);
    ASSERT_TRUE(run.exited) << run.problems.front();
    words.push_back(run.exitCode);
  }
  EXPECT_EQ(words.front(), words.back()) << "the same scene must find the same junk";
  std::sort(words.begin(), words.end());
  EXPECT_GE(std::unique(words.begin(), words.end()) - words.begin(), 6)
      << "each scene finds junk of its own below the stack pointer";
}

// Code at the entry point that, on the command line "firstline.exe a", touches three pages
// of the stack in turn, down the guard page each time; then, whatever the command line,
// writes two and a half pages down at once. The first run grows the stack and gets there;
// a run on "firstline.exe b" finds the stack as the header commits it again and steps over
// its guard page, which ends the run. And a loop that touches page after page for good
// ends at the end of the stack's reserve, naming it, without bringing the test down.
TEST(EmulatorTest, GrowsTheStackByItsGuardPageAndNoFurther) {
  const std::string touchAPageDown = Code("\x81\xEC\x00\x10\x00\x00\x89\x04\x24");
  BrokenCopy copy;
  const emulated::Pe32Image& image = copy.image();
  EntryCode code(image);
  code.Call("GetCommandLineA")
      .Bytes(Code("\x80\x78\x0E\x61\x75\x21"))  // unless the 15th byte is 'a', skip 33 bytes
      .Bytes(touchAPageDown + touchAPageDown + touchAPageDown)
      .Bytes(Code("\x81\xC4\x00\x30\x00\x00"))              // add esp, 0x3000
      .Bytes(Code("\x81\xEC\x00\x28\x00\x00\x89\x04\x24"))  // sub esp, 0x2800
      .Bytes(Code("\x81\xC4\x00\x28\x00\x00"))              // add esp, 0x2800
      .Exit();
  copy.Patch(image.entryRva, code.code());
  std::string error;
  std::unique_ptr<emulated::ShippedPe32> program =
      emulated::ShippedPe32::Load(copy.ProgramFile(), copy.DebugCopyFile(), {}, error);
  ASSERT_NE(program, nullptr) << error;
  std::vector<std::string> said;
  for (const char* commandLine :
       {"firstline.exe a", "firstline.exe b", "firstline.exe a", "firstline.exe b"}) {
    SCOPED_TRACE(commandLine);
    scripted::ResetOs();
    const emulated::EmulatedRun run = program->Run(commandLine);
    if (commandLine[14] == 'a') {
      EXPECT_TRUE(run.problems.empty()) << run.problems.front();
      EXPECT_TRUE(run.exited);
      continue;
    }
    ASSERT_EQ(run.problems.size(), 1u);
    for (const char* part :
         {"a write of 4 bytes at 0x",
          ", in the stack, 2112 bytes below its guard page, by the "
          "instruction at firstline.exe+",
          ": mov dword ptr [esp], eax; the stack grows a page at a time by its guard page at 0x",
          "and the build has no stack probes, so a frame or an alloca that steps over the guard "
          "page faults"}) {
      EXPECT_NE(run.problems[0].find(part), std::string::npos) << run.problems[0];
    }
    EXPECT_TRUE(NamesASourceLine(run.problems[0])) << run.problems[0];
    said.push_back(run.problems[0]);
  }
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0], said[1]);

  BrokenCopy deep;
  EntryCode forever(deep.image());
  forever.Bytes(touchAPageDown + Code("\xEB\xF5")).Exit();  // and again, for good
  deep.Patch(deep.image().entryRva, forever.code());
  program = emulated::ShippedPe32::Load(deep.ProgramFile(), deep.DebugCopyFile(), {}, error);
  ASSERT_NE(program, nullptr) << error;
  scripted::ResetOs();
  const emulated::EmulatedRun run = program->Run("firstline.exe");
  ASSERT_EQ(run.problems.size(), 1u);
  EXPECT_NE(run.problems[0].find("the stack overflows its reserve: a write of 4 bytes at 0x"),
            std::string::npos)
      << run.problems[0];
}

// What the system cannot give ends the run too; the next run on the same program is clean.
TEST(EmulatorTest, ARunThatGoesWrongLeavesTheNextClean) {
  std::string error;
  std::unique_ptr<emulated::ShippedPe32> program =
      emulated::ShippedPe32::Load(programPath, debugCopyPath, {}, error);
  ASSERT_NE(program, nullptr) << error;
  scripted::ResetOs();
  const emulated::EmulatedRun tooLong = program->Run("firstline.exe " + std::string(70000, 'n'));
  ASSERT_EQ(tooLong.problems.size(), 1u);
  EXPECT_NE(tooLong.problems[0].find("the command line of 70014 bytes does not fit"),
            std::string::npos)
      << tooLong.problems[0];

  const DescribedRun& clean = DescribedRuns()[0];
  scripted::ResetOs();
  StageScene(clean);
  const std::vector<Call> want = ModelRun(clean.tail, ScriptedWorld(), LayoutOfPe32(0)).calls;
  const emulated::EmulatedRun run = program->Run("firstline.exe " + clean.tail);
  EXPECT_TRUE(run.problems.empty()) << run.problems.front();
  EXPECT_EQ(CallsDifference(scripted::Os().Calls(), want), "");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <firstline.exe> <firstline-debug.exe> [GoogleTest options]\n",
                 argv[0]);
    return 2;
  }
  programPath = argv[1];
  debugCopyPath = argv[2];
  return RUN_ALL_TESTS();
}
