#!/bin/sh
# Builds firstline.exe and runs it on a file (default: samples/hello.txt) under Wine.
set -eu
cd "$(dirname "$0")/.."
file=${1:-samples/hello.txt}
scripts/setup.sh
cmake --preset win64 >/dev/null && cmake --build --preset win64 >/dev/null
FIRSTLINE_ROOT=$PWD
. scripts/wine_env.sh
cd "$(dirname "$file")" && exec "$WINE64" "$FIRSTLINE_ROOT/build/win64/firstline.exe" "$(basename "$file")"
