#!/bin/sh
# Reads a built firstline.exe and fails unless it is the kind of program we ship:
# the expected PE format, the Windows GUI subsystem, imports from kernel32, user32,
# ole32 and oleaut32 only, ASLR (dynamic base, with relocations kept) and NX on, the
# standard 512-byte file alignment, and, when a budget is given, at most that many bytes.
# Usage: check_pe.sh firstline.exe pei-i386|pei-x86-64 [budget-in-bytes]
set -eu
exe=$1
format=$2
budget=${3:-}
fail() { echo "check_pe: $exe: $*" >&2; exit 1; }

headers=$(objdump -p "$exe") || fail "objdump cannot read it"
objdump -f "$exe" | grep -q "file format $format\$" || fail "not $format"
case $format in
  pei-i386) magic=010b ;;
  *) magic=020b ;;
esac
echo "$headers" | grep -Eq "^Magic[[:space:]]+$magic" || fail "optional header magic is not $magic"
echo "$headers" | grep -Eq '^Subsystem[[:space:]]+00000002' || fail "subsystem is not Windows GUI"

dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$dlls" ] || fail "imports nothing"
for dll in $dlls; do
  case $dll in
    kernel32.dll|user32.dll|ole32.dll|oleaut32.dll) ;;
    *) fail "imports from $dll" ;;
  esac
done

characteristics=$(echo "$headers" | sed -n 's/^DllCharacteristics[[:space:]]*//p')
[ $(( 0x$characteristics & 0x40 )) -ne 0 ] || fail "dynamic base is off"
[ $(( 0x$characteristics & 0x100 )) -ne 0 ] || fail "NX compatibility is off"
if echo "$headers" | grep -q 'relocations stripped'; then
  fail "relocations stripped: the loader cannot move it"
fi
echo "$headers" | grep -Eq '^FileAlignment[[:space:]]+0*200$' || fail "file alignment is not 512"

size=$(stat -c %s "$exe")
if [ -n "$budget" ] && [ "$size" -gt "$budget" ]; then
  fail "$size bytes, over the budget of $budget"
fi
echo "check_pe: $exe: $format, GUI, imports: $(echo $dlls), dynamic base, NX, $size bytes${budget:+ (budget $budget)}"
# Each section: its size in memory and the bytes it takes in the file.
objdump -h "$exe" | grep -E '^ +[0-9]+ ' | while read -r _ name memory _ _ offset _; do
  echo "check_pe:   $name $((0x$memory)) bytes in memory, file offset $((0x$offset))"
done

