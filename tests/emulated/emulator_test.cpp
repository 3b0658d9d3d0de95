// The emulator itself, on files and runs that go wrong: each must end with a message that
// names what and where, never hang or bring this program down, and the next run must
// start clean. The broken files are copies of the shipped PE32 and of its debug copy,
// changed where the test says. Also what its check of the CPU reads, what each instruction
// needs, and the shipped file's own code held to it where no run goes.
//
// Usage: emulator_tests <firstline.exe> <firstline-debug.exe> [GoogleTest options]
#include <gtest/gtest.h>
#include <stdlib.h>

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

// A copy of the PE32 and of its debug copy, changed alike at an address of the image.
class BrokenCopy {
 public:
  BrokenCopy() {
    char folder[] = "/tmp/firstline-emulated-XXXXXX";
    folder_ = mkdtemp(folder) != nullptr ? folder : "/tmp";
    program_ = FileBytes(programPath);
    debugCopy_ = FileBytes(debugCopyPath);
    std::string error;
    emulated::ReadPe32(programPath, image_, error);
  }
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

  std::string ProgramFile() const {
    WriteFile(folder_ + "/firstline.exe", program_);
    return folder_ + "/firstline.exe";
  }
  std::string DebugCopyFile() const {
    WriteFile(folder_ + "/firstline-debug.exe", debugCopy_);
    return folder_ + "/firstline-debug.exe";
  }

 private:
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

// Code at the entry point, then ExitProcess(0), run on the CPU without SSE2, on the one
// with it, and without it again: each run must exit as it should or end naming the
// instruction its CPU lacks, where it is and its source line, before it runs; and the
// next run on the same program starts clean.
TEST(EmulatorTest, RunsOnlyWhatTheRunsCpuHas) {
  BrokenCopy probe;
  const emulated::Pe32Image& image = probe.image();
  const std::string entry = "firstline.exe+" + Hex(image.entryRva) + " in .text";
  struct Case {
    const char* what;
    std::string code;
    bool withoutSse2;  // runs on the CPU without SSE2
    bool withSse2;
    std::vector<std::string> says;  // what a run that ends says
  } const cases[] = {
      {"the x87 and CMOV", Code("\xD9\xE8\xDD\xD8\x0F\x44\xC1"), true, true, {}},
      {"pause, a hint that every x86 runs", Code("\xF3\x90"), true, true, {}},
      {"MMX",
       Code("\x0F\x77"),
       false,
       true,
       {"the CPU without SSE2 lacks emms (MMX), at " + entry}},
      {"SSE",
       Code("\x0F\x57\xC0"),
       false,
       true,
       {"the CPU without SSE2 lacks xorps xmm0, xmm0 (SSE), at " + entry}},
      {"SSE2",
       Code("\x66\x0F\xEF\xC0\x66\x0F\xD7\xC0"),
       false,
       true,
       {"the CPU without SSE2 lacks pxor xmm0, xmm0 (SSE2), at " + entry}},
      {"SSE2 after an instruction the i686 has, in the same block",
       Code("\x90\x66\x0F\xEF\xC0"),
       false,
       true,
       {"lacks pxor xmm0, xmm0 (SSE2), at firstline.exe+" + Hex(image.entryRva + 1)}},
      {"SSSE3",
       Code("\x66\x0F\x38\x00\xC0"),
       false,
       false,
       {"lacks pshufb xmm0, xmm0 (SSSE3), at " + entry}},
      {"SSE3 on the x87",
       Code("\xD9\xE8\xDB\x4C\x24\xF8"),
       false,
       false,
       {"lacks fisttp dword ptr [esp - 8] (SSE3), at firstline.exe+" + Hex(image.entryRva + 2)}},
      {"POPCNT", Code("\xF3\x0F\xB8\xC0"), false, false, {"lacks popcnt eax, eax (POPCNT)"}},
      {"AVX", Code("\xC5\xF9\xEF\xC0"), false, false, {"lacks vpxor xmm0, xmm0, xmm0 (AVX)"}},
      // A jump into the middle of `mov eax, 0xc0ef0f66` runs the pxor its immediate holds.
      {"code run from inside an instruction",
       Code("\xEB\x01\xB8\x66\x0F\xEF\xC0"),
       false,
       false,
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
    for (bool sse2 : {false, true, false}) {
      SCOPED_TRACE(sse2 ? "with SSE2" : "without SSE2");
      scripted::ResetOs();
      const emulated::EmulatedRun run = program->Run("firstline.exe", {sse2});
      if (sse2 ? c.withSse2 : c.withoutSse2) {
        EXPECT_TRUE(run.problems.empty()) << run.problems.front();
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.exitCode, 0u);
        continue;
      }
      ASSERT_EQ(run.problems.size(), 1u);
      EXPECT_FALSE(run.exited);
      EXPECT_TRUE(NamesASourceLine(run.problems[0])) << run.problems[0];
      for (const std::string& part : c.says) {
        EXPECT_NE(run.problems[0].find(part), std::string::npos) << run.problems[0];
      }
    }
  }
}

// Code at the entry point that takes a block of storage and touches it, or has the system
// touch it, where it may not. Each run must end naming the access, the block and where;
// a run whose allocation fails skips the access and must exit as it should; and the run
// after that must end as the first did, word for word, its block at the same address.
TEST(EmulatorTest, EndsARunThatTouchesPastABlockOrOneGivenBack) {
  BrokenCopy probe;
  const emulated::Pe32Image& image = probe.image();
  auto code = [&image] { return EntryCode(image); };
  // A string of 10 bytes: with its length before and its terminator after, a block of 16,
  // which ends at the end of its page. One of 8 is a block of 14, two bytes short of it.
  auto string = [&](uint32_t length) {
    return std::move(code().Push(length).Push(0).Call("SysAllocStringByteLen"));
  };
  auto readAt = [](uint32_t offset) { return "\x8B\x88" + Le32(offset); };  // mov ecx, [eax+n]
  auto freed = [&](const char* free) {  // mov esi, eax; push eax; call the free
    return std::move(code().Bytes("\x89\xC6\x50").Call(free));
  };
  struct Case {
    const char* what;
    EntryCode code;
    const char* allocation;  // the import whose first call the second run fails
    bool sse2;
    std::vector<std::string> says;  // empty: the run must exit as it should
  } cases[] = {
      {"a read of a string's last four bytes",
       string(10).UnlessNull(code().Bytes(readAt(8))),
       "SysAllocStringByteLen",
       false,
       {}},
      {"a read that runs one byte past a string's block",
       string(10).UnlessNull(code().Bytes(readAt(9))),
       "SysAllocStringByteLen",
       false,
       {"a read of 4 bytes at 0x",
        ", running 1 byte past the end of a block of 16 bytes (SysAllocStringByteLen), by the "
        "instruction at firstline.exe+",
        ": mov ecx, dword ptr [eax + 9]"}},
      {"a read of the two bytes the system's alignment leaves after a block",
       string(8).UnlessNull(code().Bytes("\x66" + readAt(10))),
       "SysAllocStringByteLen",
       false,
       {}},
      {"a read that runs past them",
       string(8).UnlessNull(code().Bytes(readAt(10))),
       "SysAllocStringByteLen",
       false,
       {"a read of 4 bytes at 0x", ", just past the end of a block of 14 bytes"}},
      {"a write just past a string's block",
       string(10).UnlessNull(code().Bytes("\x89\x88" + Le32(12))),
       "SysAllocStringByteLen",
       false,
       {"a write of 4 bytes at 0x", ", just past the end of a block of 16 bytes"}},
      {"a read of 16 bytes with SSE2 that runs past a string's block",
       string(10).UnlessNull(code().Bytes("\xF3\x0F\x6F\x80" + Le32(2))),
       "SysAllocStringByteLen",
       true,
       {"a read of 16 bytes at 0x", ", running 6 bytes past the end of a block of 16 bytes",
        ": movdqu xmm0, xmmword ptr [eax + 2]"}},
      {"a read of a string given back",
       string(10).UnlessNull(freed("SysFreeString").Bytes("\x8B\x0E")),
       "SysAllocStringByteLen",
       false,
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
       false,
       {"a write of 4 bytes at 0x",
        ", in a block of 16 bytes (GlobalAlloc) given back by GlobalFree"}},
      // The system itself, reading and writing for the program.
      {"the box's text in a string given back",
       string(10).UnlessNull(
           freed("SysFreeString").Push(0).Bytes("\x56\x56").Push(0).Call("MessageBoxA")),
       "SysAllocStringByteLen",
       false,
       {"MessageBoxA's text: 1 byte at 0x",
        ", in a block of 16 bytes (SysAllocStringByteLen) given back by SysFreeString, which the "
        "system could not read, called from firstline.exe+"}},
      {"the box's text without a NUL before its block ends",
       string(10).UnlessNull(code().Push(0).Bytes("\x50\x50").Push(0).Call("MessageBoxA")),
       "SysAllocStringByteLen",
       false,
       {"MessageBoxA's text at 0x",
        "runs past the end of a block of 16 bytes (SysAllocStringByteLen) without a NUL"}},
      {"a string's source running past its block",
       string(10).UnlessNull(code().Push(100).Bytes("\x50").Call("SysAllocStringByteLen")),
       "SysAllocStringByteLen",
       false,
       {"SysAllocStringByteLen's source: 100 bytes at 0x",
        ", running 88 bytes past the end of a block of 16 bytes (SysAllocStringByteLen), which "
        "the system could not read"}},
      {"the system writing past a block",
       string(10).UnlessNull(
           code().Push(0).Bytes("\x8D\x48\x0A\x51").Push(0).Push(0).Call("SetFilePointer")),
       "SysAllocStringByteLen",
       false,
       {"SetFilePointer's high part: 4 bytes at 0x",
        ", running 2 bytes past the end of a block of 16 bytes (SysAllocStringByteLen), which the "
        "system could not write"}},
  };
  scripted::SetReportHook(FailTheTest);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrokenCopy copy;
    c.code.Exit();
    copy.Patch(image.entryRva, c.code.code());
    std::string error;
    std::unique_ptr<emulated::ShippedPe32> program =
        emulated::ShippedPe32::Load(copy.ProgramFile(), copy.DebugCopyFile(), {}, error);
    ASSERT_NE(program, nullptr) << error;
    std::vector<std::string> said;
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      scripted::ResetOs();
      if (run == 1) scripted::Os().Inject(c.allocation, 1, {});
      const emulated::EmulatedRun ended = program->Run("firstline.exe", {c.sse2});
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
