// The emulator itself, on files and runs that go wrong: each must end with a message that
// names what and where, never hang or bring this program down, and the next run must
// start clean. The broken files are copies of the shipped PE32 and of its debug copy,
// changed where the test says.
//
// Usage: emulator_tests <firstline.exe> <firstline-debug.exe> [GoogleTest options]
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/emulated/shipped_pe32.h"
#include "tests/support/described_runs.h"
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

  // `bytes` written over both files at `rva`.
  void Patch(uint32_t rva, const std::string& bytes) {
    emulated::Pe32Image debugImage;
    std::string error;
    emulated::ReadPe32(debugCopyPath, debugImage, error);
    PatchAt(program_, image_, rva, bytes);
    PatchAt(debugCopy_, debugImage, rva, bytes);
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

  std::string folder_;
  std::string program_;
  std::string debugCopy_;
  emulated::Pe32Image image_;
};

std::string Le32(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

uint32_t SlotOf(const emulated::Pe32Image& image, const std::string& function) {
  for (const emulated::Pe32Import& import : image.imports) {
    if (import.function == function) return import.slotRva;
  }
  return 0;
}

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
  const std::vector<std::string> want =
      ModelRun(clean.tail, ScriptedWorld(), LayoutOfPe32(0)).calls;
  const emulated::EmulatedRun run = program->Run("firstline.exe " + clean.tail);
  EXPECT_TRUE(run.problems.empty()) << run.problems.front();
  const std::vector<std::string> calls = scripted::Os().Calls();
  EXPECT_TRUE(calls == want) << TraceDifference(calls, want);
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
