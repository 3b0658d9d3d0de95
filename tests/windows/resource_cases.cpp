// What the system reads from firstline.exe: its version information through the version
// API, and its manifest through the activation-context API. The build passes the
// project version as FIRSTLINE_VERSION_MAJOR, _MINOR and _PATCH.
//
// What the manifest does to the running program only Windows shows: Wine 8 runs every
// process per-monitor DPI aware, manifest or not, and makes no difference between
// version 1 and 2 of that; it has no file virtualization to turn off; and whether the
// box draws with the version 6 common controls takes a look at it on Windows.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "check_case.h"

namespace {

// QueryActCtxSettingsW finds a setting by namespace and name together, so each row of the DPI case
// carries one of these two beside its name.
constexpr wchar_t kSettings2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
constexpr wchar_t kSettings2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";

// Joins three parts with dots, so 1, 2 and 3 give "1.2.3". The version strings are compared with
// this as a whole, so a fourth part in the resource would fail the case.
std::string ProjectVersion() {
  return std::to_string(FIRSTLINE_VERSION_MAJOR) + "." + std::to_string(FIRSTLINE_VERSION_MINOR) +
         "." + std::to_string(FIRSTLINE_VERSION_PATCH);
}

// Cuts each wide character down to one char, which keeps ASCII text as it is and mangles anything
// else. That is enough for messages and for comparing assembly names.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Braces, dashes and upper-case hex digits, the same form as the GUIDs wanted in
// SupportsWindows7To11, since the two are compared as text. The result has 38 characters, which
// fit in the 40 with the terminator.
std::string GuidText(const GUID& id) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

// Reads the thread's last error at the moment of the call, so no other system call that may
// replace it should come in between.
std::string ErrorText() { return "error " + std::to_string(GetLastError()); }

// ---- Version information ------------------------------------------------------------

// The program's version block, read through the version API.
class VersionBlock {
 public:
  // Asks for the size first, because the block's length differs from program to program, then
  // fetches the whole block into block_. Either failure is recorded in the outcome and leaves
  // read_ false, so a case only has to look at read() and return.
  VersionBlock(const std::string& program, CaseOutcome& outcome) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(program.c_str(), &ignored);
    if (!outcome.Expect(size != 0, "no version information: " + ErrorText())) return;
    block_.resize(size);
    read_ = outcome.Expect(GetFileVersionInfoA(program.c_str(), 0, size, block_.data()) != FALSE,
                           "GetFileVersionInfoA: " + ErrorText());
  }
  bool read() const { return read_; }

  // The value at `path` in the block, and its length as VerQueryValueA counts it.
  bool Query(const std::string& path, void*& value, UINT& length) {
    // The value is a pointer into block_, not a copy, so it is good only while this object lives.
    // The length counts bytes for the fixed part and the translations, but characters for a
    // string.
    return VerQueryValueA(block_.data(), path.c_str(), &value, &length) != FALSE;
  }

 private:
  std::vector<char> block_;
  bool read_ = false;
};

void FixedPartCarriesTheProjectVersion(const CheckSettings& settings, CaseOutcome& outcome) {
  VersionBlock block(settings.programPath, outcome);
  void* value = nullptr;
  UINT length = 0;
  // The tests run from left to right and stop at the first that fails: the block is queried only
  // when it was read, and the cast below is reached only when the value has exactly the size of
  // the structure.
  if (!block.read() || !outcome.Expect(block.Query("\\", value, length), "no fixed part") ||
      !outcome.Expect(length == sizeof(VS_FIXEDFILEINFO),
                      "fixed part of " + std::to_string(length) + " bytes")) {
    return;
  }
  const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
  // MAKELONG takes the low word first, so the minor number comes before the major one. Version
  // 1.2.3 gives 0x00010002 here and 0x00030000 below, where the patch takes the high word and the
  // unused fourth part is 0. A failure prints these in decimal, as 65538 and 196608.
  DWORD high = MAKELONG(FIRSTLINE_VERSION_MINOR, FIRSTLINE_VERSION_MAJOR);
  DWORD low = MAKELONG(0, FIRSTLINE_VERSION_PATCH);
  struct Field {
    const char* name;
    DWORD found;
    DWORD wanted;
  } const fields[] = {
      {"signature", fixed.dwSignature, 0xFEEF04BDu},
      {"file version, high", fixed.dwFileVersionMS, high},
      {"file version, low", fixed.dwFileVersionLS, low},
      {"product version, high", fixed.dwProductVersionMS, high},
      {"product version, low", fixed.dwProductVersionLS, low},
      {"file OS", fixed.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32)},
      {"file type", fixed.dwFileType, static_cast<DWORD>(VFT_APP)},
      {"file flags", fixed.dwFileFlags, 0},
  };
  // Every field is checked even after one has failed, so a single run shows all that differ.
  for (const Field& field : fields) {
    outcome.Expect(field.found == field.wanted, std::string(field.name) + " " +
                                                    std::to_string(field.found) + ", want " +
                                                    std::to_string(field.wanted));
  }
}

void OneTranslationEnglishUsCodePage1252(const CheckSettings& settings, CaseOutcome& outcome) {
  VersionBlock block(settings.programPath, outcome);
  void* value = nullptr;
  UINT length = 0;
  // One translation is a pair of WORDs, 4 bytes. A resource that lists two would give 8 and fail
  // on the length, even if the first pair were the right one.
  if (!block.read() ||
      !outcome.Expect(block.Query("\\VarFileInfo\\Translation", value, length), "no translation") ||
      !outcome.Expect(length == 2 * sizeof(WORD),
                      "translations of " + std::to_string(length) + " bytes")) {
    return;
  }
  const WORD* translation = static_cast<const WORD*>(value);
  // The language stands first and the code page second. 0x0409 is 1033 in decimal, the form the
  // message uses.
  outcome.Expect(translation[0] == 0x0409 && translation[1] == 1252,
                 "translation " + std::to_string(translation[0]) + "/" +
                     std::to_string(translation[1]) + ", want 1033/1252");
}

void StringsInTheEnglishUsTable(const CheckSettings& settings, CaseOutcome& outcome) {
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
  VersionBlock block(settings.programPath, outcome);
  if (!block.read()) return;
  for (const Row& row : rows) {
    void* value = nullptr;
    UINT length = 0;
    // The table's name is the translation pair in hex: 0409 for the language and 04E4, which is
    // 1252, for the code page. A missing key fails its own row only, and the loop goes on with the
    // next.
    if (!outcome.Expect(
            block.Query(std::string("\\StringFileInfo\\040904E4\\") + row.key, value, length),
            std::string(row.key) + ": missing")) {
      continue;
    }
    // The value ends with a zero, so the text is taken up to there and the length is not needed.
    std::string text(static_cast<const char*>(value));
    // Tested apart from the text, because a row that only asks for a part of the value would
    // accept a second line after it.
    outcome.Expect(text.find_first_of("\r\n") == std::string::npos,
                   std::string(row.key) + ": more than one line: " + Shown(text));
    outcome.Expect(row.whole ? text == row.text : text.find(row.text) != std::string::npos,
                   std::string(row.key) + ": " + Shown(text) +
                       (row.whole ? ", want " : ", lacks ") + Shown(row.text));
  }
}

// ---- Manifest -----------------------------------------------------------------------

// An activation context made from the program's manifest, released on leaving.
class ManifestContext {
 public:
  // The flag makes CreateActCtxA heed lpResourceName, so the manifest is read from resource 1 of
  // the program file, the number under which an executable carries its own. The context is never
  // activated; the queries are handed its handle instead.
  ManifestContext(const std::string& program, CaseOutcome& outcome) : outcome_(outcome) {
    ACTCTXA request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = program.c_str();
    request.lpResourceName = MAKEINTRESOURCEA(1);
    context_ = CreateActCtxA(&request);
    outcome.Expect(context_ != INVALID_HANDLE_VALUE,
                   "the manifest makes no activation context: " + ErrorText());
  }
  // CreateActCtxA reports failure with INVALID_HANDLE_VALUE, not with null, so that is the value
  // to test before releasing.
  ~ManifestContext() {
    if (context_ != INVALID_HANDLE_VALUE) ReleaseActCtx(context_);
  }
  // A copy would release the same handle a second time.
  ManifestContext(const ManifestContext&) = delete;
  ManifestContext& operator=(const ManifestContext&) = delete;

  bool made() const { return context_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return context_; }

  // What QueryActCtxW gives for `infoClass` (and `subInstance`), as bytes; empty, with a
  // failure recorded, when it gives nothing.
  std::vector<BYTE> Query(ULONG infoClass, void* subInstance = nullptr) {
    SIZE_T needed = 0;
    // Called without a buffer only to learn the size, so its result is ignored: it is expected to
    // fail and to set `needed`. If `needed` stays 0 there is nothing to fetch, and the second call
    // is skipped.
    QueryActCtxW(0, context_, subInstance, infoClass, nullptr, 0, &needed);
    std::vector<BYTE> bytes(needed);
    if (needed == 0 ||
        !QueryActCtxW(0, context_, subInstance, infoClass, bytes.data(), bytes.size(), &needed)) {
      outcome_.Fail("QueryActCtxW class " + std::to_string(infoClass) + ": " + ErrorText());
      // Emptied so that the callers' size tests fail too, and none of them reads a half-filled
      // buffer.
      bytes.clear();
    }
    return bytes;
  }

 private:
  // Kept so that Query can record failures after construction. The outcome must outlive the
  // context, as it does in the cases, where the context is a local.
  CaseOutcome& outcome_;
  HANDLE context_ = INVALID_HANDLE_VALUE;
};

void WindowsSettingsForDpiAwareness(const CheckSettings& settings, CaseOutcome& outcome) {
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
  ManifestContext context(settings.programPath, outcome);
  if (!context.made()) return;
  for (const Row& row : rows) {
    // The longest value wanted, "PerMonitorV2,PerMonitor", has 23 characters, so there is room to
    // show a different value in the message as well.
    wchar_t value[64] = {};
    SIZE_T written = 0;
    if (outcome.Expect(QueryActCtxSettingsW(0, context.handle(), row.space, row.name, value,
                                            ARRAYSIZE(value), &written) != FALSE,
                       Narrow(row.name) + ": " + ErrorText())) {
      // The value is compared as a whole, so the order of the names in the list counts, not just
      // their presence.
      outcome.Expect(
          std::wstring(value) == row.value,
          Narrow(row.name) + " is " + Shown(Narrow(value)) + ", want " + Shown(Narrow(row.value)));
    }
  }
}

void RunsAsInvokerWithoutUiAccess(const CheckSettings& settings, CaseOutcome& outcome) {
  ManifestContext context(settings.programPath, outcome);
  if (!context.made()) return;
  std::vector<BYTE> bytes = context.Query(RunlevelInformationInActivationContext);
  // An empty answer, already recorded by Query, fails this test too, so the cast below always has
  // a whole structure under it.
  if (!outcome.Expect(bytes.size() >= sizeof(ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION),
                      "run level of " + std::to_string(bytes.size()) + " bytes")) {
    return;
  }
  const auto& level =
      *reinterpret_cast<const ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION*>(bytes.data());
  // As invoker, the program starts with the rights of whoever starts it and asks for no elevation.
  outcome.Expect(level.RunLevel == ACTCTX_RUN_LEVEL_AS_INVOKER,
                 "run level " + std::to_string(level.RunLevel) + ", want as invoker");
  outcome.Expect(level.UiAccess == 0, "UI access requested");
}

void SupportsWindows7To11(const CheckSettings& settings, CaseOutcome& outcome) {
  ManifestContext context(settings.programPath, outcome);
  if (!context.made()) return;
  std::vector<BYTE> bytes = context.Query(CompatibilityInformationInActivationContext);
  if (!outcome.Expect(bytes.size() >= sizeof(DWORD), "no compatibility information")) return;
  DWORD count = *reinterpret_cast<const DWORD*>(bytes.data());
  // Later systems add the highest version tested to each element, which then also needs
  // 8-byte alignment, so the size of the whole tells the layout; every element begins
  // with its GUID and its kind either way.
  size_t first = 0;
  size_t stride = 0;
  // A short element is a GUID of 16 bytes and a kind of 4; a long one adds 4 bytes of padding and
  // an 8-byte version, and its count is padded to 8. Four systems thus take 84 or 136 bytes. The
  // second sum is larger for every count, so a size cannot fit both layouts.
  if (bytes.size() == sizeof(DWORD) + count * 20) {
    first = sizeof(DWORD);
    stride = 20;
  } else if (bytes.size() == 8 + count * 32) {
    first = 8;
    stride = 32;
  } else {
    // Reading on with a guessed stride would take GUIDs from the middle of elements, so an unknown
    // size ends the case.
    outcome.Fail(std::to_string(count) + " elements in " + std::to_string(bytes.size()) +
                 " bytes: a layout we do not know");
    return;
  }
  // A set, so the order of the systems in the manifest does not matter and one listed twice counts
  // once.
  std::set<std::string> systems;
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* element = bytes.data() + first + i * stride;
    GUID id;
    // Copied out rather than read through the header's structure, whose size need not be the
    // stride found above. In the short layout element 1 begins at byte 24 and its kind at byte 40.
    std::memcpy(&id, element, sizeof id);
    ACTCTX_COMPATIBILITY_ELEMENT_TYPE type;
    std::memcpy(&type, element + sizeof id, sizeof type);
    outcome.Expect(type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS,
                   "element " + std::to_string(i) + " is not a system");
    systems.insert(GuidText(id));
  }
  const std::set<std::string> wanted = {
      "{35138B9A-5D96-4FBD-8E2D-A2440225F93A}",  // Windows 7
      "{4A2F28E3-53B9-4441-BA9C-D69D4A4A6E38}",  // Windows 8
      "{1F676C76-80E1-4239-95BB-83D0F6D0DA78}",  // Windows 8.1
      "{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}",  // Windows 10 and 11
  };
  std::string found;
  for (const std::string& system : systems) found += " " + system;
  // The sets must be equal: a system too many fails as well as one missing.
  outcome.Expect(systems == wanted, "supported systems:" + found);
}

void BringsInCommonControls6(const CheckSettings& settings, CaseOutcome& outcome) {
  ManifestContext context(settings.programPath, outcome);
  if (!context.made()) return;
  std::vector<BYTE> bytes = context.Query(ActivationContextDetailedInformation);
  if (!outcome.Expect(bytes.size() >= sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION),
                      "no detailed information")) {
    return;
  }
  DWORD assemblies = reinterpret_cast<const ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(bytes.data())
                         ->ulAssemblyCount;
  // The first assembly is the program itself; the others are what it depends on.
  std::vector<std::string> found;
  // Assemblies are counted from 1 and the query takes a pointer to the index, so with two
  // assemblies the loop runs once, with index 2.
  for (DWORD index = 2; index <= assemblies; ++index) {
    std::vector<BYTE> detail =
        context.Query(AssemblyDetailedInformationInActivationContext, &index);
    if (detail.size() < sizeof(ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION)) continue;
    const auto& assembly =
        *reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(detail.data());
    // The identity lies in the bytes of `detail`, which go at the end of this turn, so a narrowed
    // copy is kept.
    if (assembly.lpAssemblyEncodedAssemblyIdentity != nullptr) {
      found.push_back(Narrow(assembly.lpAssemblyEncodedAssemblyIdentity));
    }
  }
  // Any further dependency fails the case too, and found[0] below relies on this return.
  if (!outcome.Expect(found.size() == 1,
                      std::to_string(found.size()) + " dependencies, want one")) {
    return;
  }
  // rfind from position 0 tests only the beginning. The comma closes the name, so a longer name
  // that begins alike does not pass, and the version is held to 6.0 with any build after it.
  outcome.Expect(found[0].rfind("Microsoft.Windows.Common-Controls,", 0) == 0 &&
                     found[0].find("version=\"6.0.") != std::string::npos,
                 "dependency " + Shown(found[0]));
}

}  // namespace

// Each case opens the version block or the manifest for itself, so the cases share nothing and can
// run alone or in any order.
std::vector<CheckCase> ResourceCases() {
  return {
      {"version_information", "fixed_part_carries_the_project_version",
       FixedPartCarriesTheProjectVersion},
      {"version_information", "one_translation_english_us_code_page_1252",
       OneTranslationEnglishUsCodePage1252},
      {"version_information", "strings_in_the_english_us_table", StringsInTheEnglishUsTable},
      {"manifest", "windows_settings_for_dpi_awareness", WindowsSettingsForDpiAwareness},
      {"manifest", "runs_as_invoker_without_ui_access", RunsAsInvokerWithoutUiAccess},
      {"manifest", "supports_windows_7_to_11", SupportsWindows7To11},
      {"manifest", "brings_in_common_controls_6", BringsInCommonControls6},
  };
}
