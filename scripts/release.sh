#!/bin/sh
# Builds the two release packages from the PE32 build (preset win32):
#   dist/firstline-<version>-win32.zip        firstline.exe, a guide for Windows users
#                                             (README.txt), the licence, SHA256SUMS
#   dist/firstline-<version>-win32-check.zip  firstline-check.exe, which runs the
#                                             end-to-end tests on any Windows, its guide
#                                             (README-check.txt), the licences
#                                             (LICENSE-check.txt), SHA256SUMS-check; the
#                                             two unpack into one folder side by side
# The same commit gives the same bytes: the archives' times are the commit's (or
# SOURCE_DATE_EPOCH's).
#
# Signing: with FIRSTLINE_SIGNING_PKCS12 naming a PKCS#12 file (certificate and key) and
# FIRSTLINE_SIGNING_PASSWORD its password, both programs are signed with Authenticode
# before they are packed. Without them the packages are unsigned, and their guides say so.
#
# Runs scripts/setup.sh first, unless FIRSTLINE_SETUP_DONE is set (as the tests set it:
# set-up runs before them). Ends with key=value lines: package, sha256, check_package,
# check_sha256, signed, version.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
build=build/release
# The terms of the MinGW-w64 run-time and winpthreads, built into firstline-check.exe.
runtimeTerms=/usr/share/doc/mingw-w64-i686-dev/copyright

[ -n "${FIRSTLINE_SETUP_DONE:-}" ] || scripts/setup.sh

echo "== building firstline.exe and firstline-check.exe (preset win32, $build)"
cmake --preset win32 -B "$build" >/dev/null
cmake --build "$build" --target firstline firstline_check >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "release: no project version in $build/CMakeCache.txt" >&2; exit 1; }
[ -f "$runtimeTerms" ] || { echo "release: $runtimeTerms is missing" >&2; exit 1; }

epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
[ -n "$epoch" ] || { echo "release: not a git checkout: set SOURCE_DATE_EPOCH" >&2; exit 1; }

staging=$build/package
rm -rf "$staging"
mkdir -p "$staging" dist

# stage <built program>: copies it into the staging folder, signed when asked.
stage() {
  name=$(basename "$1")
  if [ -z "${FIRSTLINE_SIGNING_PKCS12:-}" ]; then
    cp "$1" "$staging/$name"
    return
  fi
  echo "== signing $name with $FIRSTLINE_SIGNING_PKCS12"
  # The password goes through a file only we can read, not through the command line.
  passwordFile=$staging/password
  (umask 077 && printf '%s' "${FIRSTLINE_SIGNING_PASSWORD:-}" >"$passwordFile")
  status=0
  osslsigncode sign -pkcs12 "$FIRSTLINE_SIGNING_PKCS12" -readpass "$passwordFile" \
    -h sha256 -n firstline -in "$1" -out "$staging/$name" >"$staging/sign.log" 2>&1 || status=$?
  rm -f "$passwordFile"
  [ $status -eq 0 ] || { cat "$staging/sign.log" >&2; echo "release: signing failed" >&2; exit 1; }
}

signed=no
[ -z "${FIRSTLINE_SIGNING_PKCS12:-}" ] || signed=yes
[ $signed = yes ] || echo "== no FIRSTLINE_SIGNING_PKCS12: the programs stay unsigned"
stage "$build/firstline.exe"
stage "$build/tests/windows/firstline-check.exe"
signature=$([ $signed = yes ] && echo signed || echo unsigned)

package=dist/firstline-$version-win32.zip
checkPackage=dist/firstline-$version-win32-check.zip
echo "== packing $package and $checkPackage"
rm -f "$package" "$checkPackage"
/usr/bin/python3 scripts/pack_release.py --guide-from=README.md "$package" "$version" "$epoch" \
  "$signature" "$staging/firstline.exe" docs/windows-guide.txt LICENSE >"$staging/pack.txt"
/usr/bin/python3 scripts/pack_release.py --suffix=-check "$checkPackage" "$version" "$epoch" "$signature" \
  "$staging/firstline-check.exe" docs/check-guide.txt LICENSE "$runtimeTerms" \
  >"$staging/pack-check.txt"
echo "package=$root/$package"
grep '^sha256=' "$staging/pack.txt"
echo "check_package=$root/$checkPackage"
sed -n 's/^sha256=/check_sha256=/p' "$staging/pack-check.txt"
echo "signed=$signed"
echo "version=$version"
