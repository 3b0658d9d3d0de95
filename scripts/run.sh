#!/bin/sh
# Builds firstline.exe and runs it on a file (default: samples/hello.txt) under Wine.
set -eu
cd "$(dirname "$0")/.."
file=${1:-samples/hello.txt}
scripts/setup.sh
cmake --preset win64 >/dev/null && cmake --build --preset win64 >/dev/null
export WINEPREFIX="$PWD/build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
dir=$(dirname "$file")
cd "$dir" && exec /usr/lib/wine/wine64 "$OLDPWD/build/win64/firstline.exe" "$(basename "$file")"
