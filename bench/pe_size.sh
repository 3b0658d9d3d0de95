#!/bin/sh
# Prints the size in bytes of the shipped PE32, building it first if need be.
set -eu
cd "$(dirname "$0")/.."
exe=build/win32/firstline.exe
if [ ! -f "$exe" ]; then
  cmake --preset win32 >/dev/null && cmake --build --preset win32 >/dev/null
fi
echo "$exe: $(stat -c %s "$exe") bytes"
