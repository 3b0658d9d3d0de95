#!/bin/sh
# Prints where the bytes of the shipped PE32 go, as key=value lines (bench/pe_layout.py):
# the file, its headers, each section in the file and in memory, and each resource.
# Takes the firstline.exe to read, or builds build/win32/firstline.exe (preset win32)
# when given none. Reads it with pefile, which scripts/setup.sh installs.
set -eu
cd "$(dirname "$0")/.."
exe=${1:-}
if [ -z "$exe" ]; then
  exe=build/win32/firstline.exe
  cmake --preset win32 >/dev/null && cmake --build --preset win32 --target firstline >/dev/null
fi
/usr/bin/python3 bench/pe_layout.py "$exe"
