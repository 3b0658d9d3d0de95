#!/bin/sh
# Builds firstline.exe from the same sources in two other folders, at paths of different
# lengths, and fails unless both builds are byte for byte the file under test.
# Usage: reproducible.sh <source dir> <toolchain file> <firstline.exe under test> <scratch dir>
set -eu
source_dir=$1
toolchain=$(basename "$2")
reference=$3
scratch=$4

rm -rf "$scratch"
for copy in a "b/a longer folder"; do
  tree="$scratch/$copy/src"
  mkdir -p "$tree"
  # The sources only: what a clean checkout of the commit holds.
  (cd "$source_dir" && tar --exclude=./build --exclude=./.git --exclude=./dist -cf - .) | (cd "$tree" && tar -xf -)
  cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_TOOLCHAIN_FILE=$tree/cmake/$toolchain" >/dev/null
  cmake --build "$tree/build" --target firstline >/dev/null
  if ! cmp "$reference" "$tree/build/firstline.exe"; then
    echo "reproducible: a build in $tree differs from $reference" >&2
    exit 1
  fi
done
echo "reproducible: two more builds are identical: $(sha256sum "$reference" | cut -d' ' -f1)"
