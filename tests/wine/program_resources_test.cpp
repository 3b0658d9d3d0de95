// What the system reads from firstline.exe: its version information through the version
// API, and its manifest through the activation-context API. The build passes the
// project version as FIRSTLINE_VERSION_MAJOR, _MINOR and _PATCH.
//
// What the manifest does to the running program only Windows shows: Wine 8 runs every
// process per-monitor DPI aware, manifest or not, and makes no difference between
// version 1 and 2 of that; it has no file virtualization to turn off; and whether the
// box draws with the version 6 common controls takes a look at it on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "driver_settings.h"

namespace {

constexpr wchar_t kSettings2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
constexpr wchar_t kSettings2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";

std::string ProjectVersion() {
  return std::to_string(FIRSTLINE_VERSION_MAJOR) + "." +
         std::to_string(FIRSTLINE_VERSION_MINOR) + "." + std::to_string(FIRSTLINE_VERSION_PATCH);
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string GuidText(const GUID& id) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                id.Data1, id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

// ---- Version information ------------------------------------------------------------

class VersionInformation : public testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(driverSettings.programPath.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version information: error " << GetLastError();
    block_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoA(driverSettings.programPath.c_str(), 0, size, block_.data()))
        << "error " << GetLastError();
  }

  // The value at `path` in the block, and its length as VerQueryValueA counts it.
  bool Query(const std::string& path, void*& value, UINT& length) {
    return VerQueryValueA(block_.data(), path.c_str(), &value, &length) != FALSE;
  }

  std::vector<char> block_;
};

TEST_F(VersionInformation, FixedPartCarriesTheProjectVersion) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(Query("\\", value, length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  DWORD high = MAKELONG(FIRSTLINE_VERSION_MINOR, FIRSTLINE_VERSION_MAJOR);
  DWORD low = MAKELONG(0, FIRSTLINE_VERSION_PATCH);
  EXPECT_EQ(fixed.dwFileVersionMS, high);
  EXPECT_EQ(fixed.dwFileVersionLS, low);
  EXPECT_EQ(fixed.dwProductVersionMS, high);
  EXPECT_EQ(fixed.dwProductVersionLS, low);
  EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed.dwFileFlags, 0u);
}

TEST_F(VersionInformation, OneTranslationEnglishUsCodePage1252) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(Query("\\VarFileInfo\\Translation", value, length));
  ASSERT_EQ(length, 2 * sizeof(WORD));
  const WORD* translation = static_cast<const WORD*>(value);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1252);
}

TEST_F(VersionInformation, StringsInTheEnglishUsTable) {
  struct Row {
    const char* key;
    std::string text;
    bool whole;  // the value is the text; else the value holds it
  };
  const Row rows[] = {
      {"ProductName", "firstline", true},
      {"FileVersion", ProjectVersion(), true},
      {"ProductVersion", ProjectVersion(), true},
      {"OriginalFilename", "firstline.exe", true},
      {"FileDescription", "first line", false},
      {"LegalCopyright", "The firstline authors", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(Query(std::string("\\StringFileInfo\\040904E4\\") + row.key, value, length));
    std::string text(static_cast<const char*>(value));
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "one line: " << text;
    if (row.whole) {
      EXPECT_EQ(text, row.text);
    } else {
      EXPECT_NE(text.find(row.text), std::string::npos) << text;
    }
  }
}

// ---- Manifest -----------------------------------------------------------------------

class Manifest : public testing::Test {
 protected:
  void SetUp() override {
    ACTCTXA request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = driverSettings.programPath.c_str();
    request.lpResourceName = MAKEINTRESOURCEA(1);
    context_ = CreateActCtxA(&request);
    ASSERT_NE(context_, INVALID_HANDLE_VALUE)
        << "the manifest does not make an activation context: error " << GetLastError();
  }
  void TearDown() override {
    if (context_ != INVALID_HANDLE_VALUE) ReleaseActCtx(context_);
  }

  // What QueryActCtxW gives for `infoClass` (and `subInstance`), as bytes.
  std::vector<BYTE> Query(ULONG infoClass, void* subInstance = nullptr) {
    SIZE_T needed = 0;
    QueryActCtxW(0, context_, subInstance, infoClass, nullptr, 0, &needed);
    std::vector<BYTE> bytes(needed);
    if (needed == 0 || !QueryActCtxW(0, context_, subInstance, infoClass, bytes.data(),
                                     bytes.size(), &needed)) {
      ADD_FAILURE() << "QueryActCtxW class " << infoClass << ": error " << GetLastError();
      bytes.clear();
    }
    return bytes;
  }

  HANDLE context_ = INVALID_HANDLE_VALUE;
};

TEST_F(Manifest, WindowsSettingsForDpiAwareness) {
  struct Row {
    const wchar_t* space;
    const wchar_t* name;
    std::wstring value;
  };
  const Row rows[] = {
      // Windows 7 to 8.1 read this one: system-aware, per monitor from 8.1 on.
      {kSettings2005, L"dpiAware", L"true/pm"},
      // Windows 10 from 1607 on read this one, and take the first entry they know.
      {kSettings2016, L"dpiAwareness", L"PerMonitorV2,PerMonitor"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.name));
    wchar_t value[64] = {};
    SIZE_T written = 0;
    ASSERT_TRUE(QueryActCtxSettingsW(0, context_, row.space, row.name, value, ARRAYSIZE(value),
                                     &written))
        << "error " << GetLastError();
    EXPECT_EQ(std::wstring(value), row.value);
  }
}

TEST_F(Manifest, RunsAsInvokerWithoutUiAccess) {
  std::vector<BYTE> bytes = Query(RunlevelInformationInActivationContext);
  ASSERT_GE(bytes.size(), sizeof(ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION));
  const auto& level = *reinterpret_cast<const ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION*>(
      bytes.data());
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(level.UiAccess, 0u);
}

TEST_F(Manifest, SupportsWindows7To11) {
  std::vector<BYTE> bytes = Query(CompatibilityInformationInActivationContext);
  ASSERT_GE(bytes.size(), sizeof(DWORD));
  DWORD count = *reinterpret_cast<const DWORD*>(bytes.data());
  // Later systems add the highest version tested to each element, which then also needs
  // 8-byte alignment, so the size of the whole tells the layout; every element begins
  // with its GUID and its kind either way.
  size_t first = 0;
  size_t stride = 0;
  if (bytes.size() == sizeof(DWORD) + count * 20) {
    first = sizeof(DWORD);
    stride = 20;
  } else if (bytes.size() == 8 + count * 32) {
    first = 8;
    stride = 32;
  } else {
    FAIL() << count << " elements in " << bytes.size() << " bytes: a layout we do not know";
  }
  std::set<std::string> systems;
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* element = bytes.data() + first + i * stride;
    GUID id;
    std::memcpy(&id, element, sizeof id);
    ACTCTX_COMPATIBILITY_ELEMENT_TYPE type;
    std::memcpy(&type, element + sizeof id, sizeof type);
    EXPECT_EQ(type, ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) << "element " << i;
    systems.insert(GuidText(id));
  }
  EXPECT_EQ(systems, (std::set<std::string>{
                         "{35138B9A-5D96-4FBD-8E2D-A2440225F93A}",  // Windows 7
                         "{4A2F28E3-53B9-4441-BA9C-D69D4A4A6E38}",  // Windows 8
                         "{1F676C76-80E1-4239-95BB-83D0F6D0DA78}",  // Windows 8.1
                         "{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}",  // Windows 10 and 11
                     }));
}

TEST_F(Manifest, BringsInCommonControls6) {
  std::vector<BYTE> bytes = Query(ActivationContextDetailedInformation);
  ASSERT_GE(bytes.size(), sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION));
  DWORD assemblies =
      reinterpret_cast<const ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(bytes.data())
          ->ulAssemblyCount;
  // The first assembly is the program itself; the others are what it depends on.
  std::vector<std::string> found;
  for (DWORD index = 2; index <= assemblies; ++index) {
    std::vector<BYTE> detail = Query(AssemblyDetailedInformationInActivationContext, &index);
    if (detail.size() < sizeof(ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION)) continue;
    const auto& assembly =
        *reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(
            detail.data());
    if (assembly.lpAssemblyEncodedAssemblyIdentity != nullptr) {
      found.push_back(Narrow(assembly.lpAssemblyEncodedAssemblyIdentity));
    }
  }
  ASSERT_EQ(found.size(), 1u) << "dependencies: " << testing::PrintToString(found);
  EXPECT_EQ(found[0].rfind("Microsoft.Windows.Common-Controls,", 0), 0u) << found[0];
  EXPECT_NE(found[0].find("version=\"6.0."), std::string::npos) << found[0];
}

}  // namespace
