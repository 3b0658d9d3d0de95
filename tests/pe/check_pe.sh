#!/bin/sh
# Reads a built firstline.exe and fails unless it is the kind of program we ship:
# the expected PE format, the Windows GUI subsystem at version 6.0 (and system version
# 6.0), imports from kernel32, user32, ole32 and oleaut32 only, exactly the DLL
# characteristics we link for (dynamic base with relocations kept, NX, no SEH handlers,
# terminal-server aware, and high-entropy ASLR on x86-64), no section both writable and
# executable, the standard 512-byte file alignment, and, when a budget is given, at
# most that many bytes. check_resources.py reads the resources.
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
for field in SubsystemVersion OSystemVersion; do
  major=$(echo "$headers" | sed -n "s/^Major$field[[:space:]]*//p")
  minor=$(echo "$headers" | sed -n "s/^Minor$field[[:space:]]*//p")
  [ "$major.$minor" = 6.0 ] || fail "$field is $major.$minor, not 6.0"
done

dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$dlls" ] || fail "imports nothing"
for dll in $dlls; do
  case $dll in
    kernel32.dll|user32.dll|ole32.dll|oleaut32.dll) ;;
    *) fail "imports from $dll" ;;
  esac
done

# DllCharacteristics, bit by bit as value:name:wanted-on-i386:wanted-on-x86-64, and no
# other bit. High-entropy ASLR means nothing to a 32-bit image; NO_SEH says the image
# declares no handlers, which holds for both (the x86-64 build has no unwind tables).
characteristics=$(( 0x$(echo "$headers" | sed -n 's/^DllCharacteristics[[:space:]]*//p') ))
known=0
for bit in 0x0020:high-entropy-ASLR:0:1 0x0040:dynamic-base:1:1 0x0100:NX:1:1 \
           0x0400:no-SEH:1:1 0x8000:terminal-server-aware:1:1; do
  value=${bit%%:*}
  rest=${bit#*:}
  name=${rest%%:*}
  case $format in
    pei-i386) wanted=$(echo "$rest" | cut -d: -f2) ;;
    *) wanted=$(echo "$rest" | cut -d: -f3) ;;
  esac
  known=$(( known | value ))
  have=0 state=off
  [ $(( characteristics & value )) -eq 0 ] || { have=1; state=on; }
  [ "$have" -eq "$wanted" ] || fail "DllCharacteristics: $name is $state"
done
[ $(( characteristics & ~known )) -eq 0 ] ||
  fail "DllCharacteristics: unexpected bits $(printf '0x%04x' $(( characteristics & ~known )))"
if echo "$headers" | grep -q 'relocations stripped'; then
  fail "relocations stripped: the loader cannot move it"
fi

# objdump calls a section without the write bit READONLY.
writableCode=$(objdump -h "$exe" | awk '/^ +[0-9]+ / { name = $2; next }
  name != "" && /CODE/ && !/READONLY/ { print name } { name = "" }')
[ -z "$writableCode" ] || fail "sections both writable and executable: $writableCode"
echo "$headers" | grep -Eq '^FileAlignment[[:space:]]+0*200$' || fail "file alignment is not 512"

size=$(stat -c %s "$exe")
if [ -n "$budget" ] && [ "$size" -gt "$budget" ]; then
  fail "$size bytes, over the budget of $budget"
fi
echo "check_pe: $exe: $format, GUI 6.0, imports: $(echo $dlls), DllCharacteristics $(printf '0x%04x' $characteristics), $size bytes${budget:+ (budget $budget)}"
# Each section: its size in memory and the bytes it takes in the file.
objdump -h "$exe" | grep -E '^ +[0-9]+ ' | while read -r _ name memory _ _ offset _; do
  echo "check_pe:   $name $((0x$memory)) bytes in memory, file offset $((0x$offset))"
done
