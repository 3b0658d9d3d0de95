#!/bin/sh
# Runs a Windows console program of the tests under Wine, in the project's prefix, and
# exits with its exit code. A PE32 runs under 32-bit Wine (its i386 code emulated by
# qemu), a PE32+ under 64-bit Wine. Stops the prefix's wineserver at the end, removing the
# folder of its socket.
#
# Usage: run_program_under_wine.sh <source dir> <program.exe> [arguments]
set -eu
root=$(realpath "$1") program=$(realpath "$2")
shift 2
FIRSTLINE_ROOT=$root . "$root/scripts/wine_env.sh"
trap stop_wine EXIT
if /usr/bin/python3 "$root/tools/pe_image.py" is-pe32 "$program" && [ -z "$WINE32_RUNS" ]; then
  echo "run_program_under_wine: $program is a PE32, and 32-bit programs cannot run here:" \
    "see scripts/setup.sh"
  exit 1
fi
code=0
"$WINE64" "$program" "$@" </dev/null || code=$?
exit "$code"
