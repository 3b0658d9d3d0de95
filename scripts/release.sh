#!/bin/sh
# Builds the release package dist/firstline-<version>-win32.zip: the PE32 firstline.exe,
# a guide for Windows users (README.txt), the licence and SHA256SUMS. The same commit
# gives the same bytes: the archive's times are the commit's (or SOURCE_DATE_EPOCH's).
#
# Signing: with FIRSTLINE_SIGNING_PKCS12 naming a PKCS#12 file (certificate and key) and
# FIRSTLINE_SIGNING_PASSWORD its password, firstline.exe is signed with Authenticode
# before it is packed. Without them the package is unsigned, and its guide says so.
#
# Ends with key=value lines: package, sha256, signed, version.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
build=build/release

scripts/setup.sh

echo "== building firstline.exe (preset win32, $build)"
cmake --preset win32 -B "$build" >/dev/null
cmake --build "$build" --target firstline >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "release: no project version in $build/CMakeCache.txt" >&2; exit 1; }

epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
[ -n "$epoch" ] || { echo "release: not a git checkout: set SOURCE_DATE_EPOCH" >&2; exit 1; }

staging=$build/package
rm -rf "$staging"
mkdir -p "$staging" dist
if [ -n "${FIRSTLINE_SIGNING_PKCS12:-}" ]; then
  echo "== signing firstline.exe with $FIRSTLINE_SIGNING_PKCS12"
  # The password goes through a file only we can read, not through the command line.
  passwordFile=$staging/password
  (umask 077 && printf '%s' "${FIRSTLINE_SIGNING_PASSWORD:-}" >"$passwordFile")
  status=0
  osslsigncode sign -pkcs12 "$FIRSTLINE_SIGNING_PKCS12" -readpass "$passwordFile" \
    -h sha256 -n firstline -in "$build/firstline.exe" -out "$staging/firstline.exe" \
    >"$staging/sign.log" 2>&1 || status=$?
  rm -f "$passwordFile"
  [ $status -eq 0 ] || { cat "$staging/sign.log" >&2; echo "release: signing failed" >&2; exit 1; }
  signed=yes
else
  echo "== no FIRSTLINE_SIGNING_PKCS12: firstline.exe stays unsigned"
  cp "$build/firstline.exe" "$staging/firstline.exe"
  signed=no
fi

package=dist/firstline-$version-win32.zip
echo "== packing $package"
rm -f "$package"
/usr/bin/python3 scripts/pack_release.py "$package" "$version" "$epoch" \
  "$([ $signed = yes ] && echo signed || echo unsigned)" "$staging/firstline.exe" \
  docs/windows-guide.txt LICENSE >"$staging/pack.txt"
echo "package=$root/$package"
grep '^sha256=' "$staging/pack.txt"
echo "signed=$signed"
echo "version=$version"
