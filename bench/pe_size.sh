#!/bin/sh
# Prints where the bytes of the shipped PE32 go, and what it imports, as JSON
# (bench/pe_report.py, which reads it through tools/pe_image.py): the file, its headers,
# each section in the file and in memory, the data directories, the resources and the
# base relocations. Takes the firstline.exe to read, or builds build/win32/firstline.exe
# (preset win32) when given none.
set -eu
cd "$(dirname "$0")/.."
exe=${1:-}
if [ -z "$exe" ]; then
  exe=build/win32/firstline.exe
  echo "pe_size: building $exe (preset win32)" >&2
  cmake --preset win32 >/dev/null && cmake --build --preset win32 --target firstline >/dev/null
fi
/usr/bin/python3 bench/pe_report.py firstline="$exe"
