#!/usr/bin/python3
"""Reads a built firstline.exe with pefile (through tools/pe_image.py), a PE reader of
its own apart from the toolchain's, and fails unless pefile finds nothing wrong with the
file's structure and the resources are the ones we ship: the manifest (type 24, id 1) and the version
information (type 16, id 1), each with the settings and values below, and no other.

Usage: /usr/bin/python3 check_resources.py firstline.exe <version, as 1.0.0> <LICENSE>
(Debian's python3-pefile loads in Debian's own Python.)
"""
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import pe_image  # noqa: E402
from pe_image import RT_MANIFEST, RT_VERSION  # noqa: E402

ENGLISH_US = 0x0409
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
# Windows 7, 8, 8.1, and 10 (which 11 shares).
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
COMMON_CONTROLS = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
    "language": "*",
}

failures = []


def expect(what, found, wanted):
    if found != wanted:
        failures.append(f"{what}: found {found!r}, want {wanted!r}")


def check_manifest(text):
    expect("manifest: whitespace between or around elements",
           re.search(rb">\s+<|^\s|\s$", text) is not None, False)
    root = ElementTree.fromstring(text)
    expect("manifest: root", root.tag, f"{{{ASM_V1}}}assembly")
    expect("manifest: manifestVersion", root.get("manifestVersion"), "1.0")

    def only(path):
        found = root.findall(path)
        expect(f"manifest: number of {path}", len(found), 1)
        return found[0] if found else ElementTree.Element("missing")

    level = only(f"{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/"
                 f"{{{ASM_V3}}}requestedPrivileges/{{{ASM_V3}}}requestedExecutionLevel")
    expect("manifest: execution level", dict(level.attrib),
           {"level": "asInvoker", "uiAccess": "false"})
    systems = root.findall(f"{{{COMPATIBILITY}}}compatibility/{{{COMPATIBILITY}}}application/"
                           f"{{{COMPATIBILITY}}}supportedOS")
    expect("manifest: supportedOS", sorted(os.get("Id") for os in systems),
           sorted(SUPPORTED_OS))
    settings = f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings"
    expect("manifest: dpiAware", only(f"{settings}/{{{SETTINGS_2005}}}dpiAware").text,
           "true/pm")
    expect("manifest: dpiAwareness", only(f"{settings}/{{{SETTINGS_2016}}}dpiAwareness").text,
           "PerMonitorV2,PerMonitor")
    dependency = only(f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/"
                      f"{{{ASM_V1}}}assemblyIdentity")
    expect("manifest: dependency", dict(dependency.attrib), COMMON_CONTROLS)
    # The box shows the file's bytes in the system's ANSI code page, whatever it is.
    expect("manifest: activeCodePage",
           [element.tag for element in root.iter() if element.tag.endswith("}activeCodePage")], [])


def check_version(image, version, copyright_line):
    major, minor, patch = (int(part) for part in version.split("."))
    fixed, blocks = image.version_info
    if fixed is None:
        failures.append("version: no VS_FIXEDFILEINFO")
        return
    expect("version: signature", fixed.Signature, 0xFEEF04BD)
    for field in ("FileVersion", "ProductVersion"):
        expect(f"version: {field}",
               (getattr(fixed, field + "MS"), getattr(fixed, field + "LS")),
               ((major << 16) | minor, patch << 16))
    expect("version: FileFlags", fixed.FileFlags, 0)
    expect("version: FileOS (NT, 32-bit Windows)", fixed.FileOS, 0x40004)
    expect("version: FileType (application)", fixed.FileType, 1)

    tables, translations = [], []
    for block in blocks:
        tables += getattr(block, "StringTable", [])
        translations += [var.entry for var in getattr(block, "Var", [])]
    expect("version: translations", translations, [{b"Translation": "0x0409 0x04e4"}])
    expect("version: string tables", [table.LangID.upper() for table in tables], [b"040904E4"])
    strings = {key.decode(): value.decode() for key, value in tables[0].entries.items()} \
        if tables else {}
    description = strings.pop("FileDescription", "")
    expect("version: one-line FileDescription", bool(description) and "\n" not in description,
           True)
    expect("version: strings", strings, {
        "FileVersion": version,
        "ProductVersion": version,
        "ProductName": "firstline",
        "OriginalFilename": "firstline.exe",
        "LegalCopyright": copyright_line,
    })


def main():
    path, version, licence = sys.argv[1:4]
    with open(licence, encoding="utf-8") as lines:
        copyright_line = next(line.strip() for line in lines if line.startswith("Copyright"))
    image = pe_image.Image(path)
    for warning in image.warnings:
        failures.append(f"pefile: {warning}")
    for (kind, name), count in image.resource_languages().items():
        expect(f"languages of resource {kind}/{name}", count, 1)
    found = image.resources()
    expect("resources (type, id)", sorted(found), [(RT_VERSION, 1), (RT_MANIFEST, 1)])
    if (RT_MANIFEST, 1) in found:
        check_manifest(found[(RT_MANIFEST, 1)][1])
    if (RT_VERSION, 1) in found:
        expect("version: language", found[(RT_VERSION, 1)][0], ENGLISH_US)
        check_version(image, version, copyright_line)
    for failure in failures:
        print(f"check_resources: {path}: {failure}", file=sys.stderr)
    if failures:
        return 1
    sizes = ", ".join(f"type {kind} id {name}: {len(data)} bytes"
                      for (kind, name), (_, data) in sorted(found.items()))
    print(f"check_resources: {path}: pefile {pe_image.pefile.__version__} has no warnings; "
          f"version {version}; {sizes}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
