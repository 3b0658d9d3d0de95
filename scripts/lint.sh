#!/bin/sh
# The checks that read the sources instead of running them:
#   - clang-format: the layout of every C++ file (.clang-format);
#   - clang-tidy (.clang-tidy), each file with the compile commands of a build it belongs
#     to: the run-time, the main routine, the scripted system, the tests' shared
#     descriptions and the host's benchmarks with the host build's; the emulator of the
#     shipped PE32 and its tests with their own build's; the programs of the end-to-end
#     check that run on Windows (firstline-check.exe, box_probe.exe) with the PE32
#     build's; the benchmarks' Windows programs with the twin's; the host tests with the
#     host build's, and the fuzz targets with the fuzz build's;
#   - every shell script, with ShellCheck at warning level;
#   - the workflows in .github/workflows, against GitHub's workflow schema
#     (action-validator);
#   - whitespace: no trailing blanks (.editorconfig).
# Runs them all, then fails if any found something. scripts/test.sh runs it first.
set -eu
cd "$(dirname "$0")/.."
mkdir -p build
failed=""
# clang-tidy takes four files at a time on each core.
cores=$(nproc)
# check <name> <command...>: runs one check and says how it went.
check() {
  name=$1
  shift
  if "$@"; then
    echo "lint: $name: clean"
  else
    echo "lint: $name: FAILED (above)"
    failed="$failed $name"
  fi
}
# The tracked files matching the patterns; none of them has a blank in its name.
tracked() { git ls-files -- "$@" | tr '\n' ' '; }

layout() {
  # shellcheck disable=SC2046
  clang-format --dry-run --Werror $(tracked '*.cpp' '*.h')
}
# configured <build folder> <cmake arguments...>: configures a build for its compile
# commands alone (clang-tidy needs no more), its output in <build folder>.log, shown when
# the configuration fails.
configured() {
  folder=$1
  shift
  cmake "$@" -B "$folder" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$folder.log" 2>&1 ||
    { cat "$folder.log"; return 1; }
}
# tidied <build folder> <patterns> [-- <clang-tidy options>]: clang-tidy on the tracked
# files matching the patterns, four at a time on each core, with the build's compile
# commands. Its count of what it left out of other people's headers goes to
# <build folder>-tidy.log.
tidied() {
  folder=$1
  shift
  patterns=""
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    patterns="$patterns $1"
    shift
  done
  [ $# -eq 0 ] || shift
  # The patterns must reach git unexpanded, and no tracked name has a blank in it.
  set -f
  # shellcheck disable=SC2086
  files=$(tracked $patterns)
  set +f
  [ -n "$files" ] || { echo "lint: no file matches$patterns"; return 1; }
  # shellcheck disable=SC2086
  echo $files | xargs -n 4 -P "$cores" clang-tidy -p "$folder" --quiet \
    --extra-arg=-Wno-ignored-optimization-argument "$@" 2>"$folder-tidy.log"
}
# cross_includes <compiler>: the cross compiler's search folders as clang-tidy arguments,
# so that clang reads the sources as that compiler does, with its C++ library and MinGW's
# headers. Not GCC's own folders (<version>/include and include-fixed): their intrinsics
# are GCC's builtins, which clang does not know; clang brings its own.
cross_includes() {
  "$1" -E -x c++ -v - </dev/null 2>&1 | sed -n '/search starts here/,/End of search/{
    \|/[0-9][^/]*/include$|d
    \|/include-fixed$|d
    s|^ \(/.*\)|--extra-arg=-isystem\1|p
  }'
}
tidy_host() {
  configured build/lint --preset host || return
  tidied build/lint 'runtime/*.cpp' 'app/*.cpp' 'tests/scripted_os/*.cpp' \
    'tests/support/*.cpp' 'tests/unit/*.cpp' 'bench/*.cpp' ':!bench/windows/*'
}
# The fuzz targets as their own build compiles them, with libFuzzer's options. Their
# headers are read here and, as the emulator's fuzz target includes them, there too.
tidy_fuzz() {
  configured build/lint-fuzz --preset fuzz || return
  tidied build/lint-fuzz 'tests/fuzz/*.cpp'
}
tidy_emulated() {
  configured build/lint-emulated -S tests/emulated -DCMAKE_CXX_COMPILER=clang++ || return
  tidied build/lint-emulated 'tests/emulated/*.cpp'
}
tidy_windows() {
  configured build/lint-win32 --preset win32 || return
  # shellcheck disable=SC2046
  tidied build/lint-win32 'tests/windows/*.cpp' -- --extra-arg=--target=i686-w64-mingw32 \
    --extra-arg=-nostdinc++ $(cross_includes i686-w64-mingw32-g++-posix)
}
tidy_bench_windows() {
  configured build/lint-win64 --preset win64 || return
  # The floors that keep the rules are built with the product's options, two of which
  # clang does not take: GCC's -malign-data=abi (data aligned as the ABI says, as clang
  # aligns it anyway), which it refuses, and -Werror=frame-larger-than=4096, which it
  # spells otherwise and only warns of.
  sed -i 's/ -malign-data=abi//g' build/lint-win64/compile_commands.json
  # The benchmarks' own headers alone: the others' are read in the runs above. With the
  # product's options (no thread-safe statics) bugprone-dynamic-static-initializers takes
  # the run-time's extern declaration of processState for a variable that may be
  # initialised dynamically, which it is not: its definition is zero-initialised.
  # shellcheck disable=SC2046
  tidied build/lint-win64 'bench/windows/*.cpp' -- --header-filter=/bench/ \
    --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++ \
    --extra-arg=-Wno-unknown-warning-option $(cross_includes x86_64-w64-mingw32-g++-posix)
}
scripts() {
  # shellcheck disable=SC2046
  shellcheck -S warning $(tracked '*.sh')
}
workflows() { tracked '.github/workflows/*.yml' | xargs -n 1 action-validator; }
blanks() { ! git grep -nI -E '[[:blank:]]+$' -- ':!*.md' ':!tests/fuzz/corpus'; }

check clang-format layout
check clang-tidy tidy_host
check "clang-tidy (fuzz targets)" tidy_fuzz
check "clang-tidy (emulator)" tidy_emulated
check "clang-tidy (Windows programs)" tidy_windows
check "clang-tidy (benchmarks' Windows programs)" tidy_bench_windows
check shellcheck scripts
check workflow workflows
check whitespace blanks
[ -z "$failed" ] || { echo "lint: failed:$failed"; exit 1; }
