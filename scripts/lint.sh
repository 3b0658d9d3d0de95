#!/bin/sh
# The checks that read the sources instead of running them, each over the whole tree:
#   - clang-format: the C++ layout (.clang-format);
#   - clang-tidy: the run-time, the main routine, the scripted system and the tests' shared
#     descriptions, with the host build's flags; the emulator of the shipped PE32 and its
#     tests, with their own build's; and the programs that run on Windows
#     (firstline-check.exe, box_probe.exe), with the PE32 build's (.clang-tidy);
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
tidy() {
  # Configured, not built: clang-tidy needs only the compile commands.
  cmake --preset host -B build/lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >build/lint.log 2>&1 ||
    { cat build/lint.log; return 1; }
  # Its count of what it left out of other people's headers goes to a log.
  tracked 'runtime/*.cpp' 'app/*.cpp' 'tests/scripted_os/*.cpp' 'tests/support/*.cpp' |
    xargs -n 4 -P "$cores" clang-tidy -p build/lint --quiet \
      --extra-arg=-Wno-ignored-optimization-argument 2>build/lint-tidy.log
}
tidy_emulated() {
  cmake -S tests/emulated -B build/lint-emulated -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >build/lint-emulated.log 2>&1 ||
    { cat build/lint-emulated.log; return 1; }
  tracked 'tests/emulated/*.cpp' |
    xargs -n 4 -P "$cores" clang-tidy -p build/lint-emulated --quiet 2>build/lint-tidy-emulated.log
}
tidy_windows() {
  cmake --preset win32 -B build/lint-win32 -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    >build/lint-win32.log 2>&1 || { cat build/lint-win32.log; return 1; }
  # clang reads them as the cross compiler does: for its target, with its own C++ library.
  includes=$(i686-w64-mingw32-g++-posix -E -x c++ -v - </dev/null 2>&1 |
    sed -n '/search starts here/,/End of search/s|^ \(/.*\)|--extra-arg=-isystem\1|p')
  # shellcheck disable=SC2086
  tracked 'tests/windows/*.cpp' |
    xargs -n 4 -P "$cores" clang-tidy -p build/lint-win32 --quiet \
      --extra-arg=--target=i686-w64-mingw32 --extra-arg=-nostdinc++ $includes \
      --extra-arg=-Wno-ignored-optimization-argument 2>build/lint-tidy-windows.log
}
scripts() {
  # shellcheck disable=SC2046
  shellcheck -S warning $(tracked '*.sh')
}
workflows() { tracked '.github/workflows/*.yml' | xargs -n 1 action-validator; }
blanks() { ! git grep -nI -E '[[:blank:]]+$' -- ':!*.md' ':!tests/fuzz/corpus'; }

check clang-format layout
check clang-tidy tidy
check "clang-tidy (emulator)" tidy_emulated
check "clang-tidy (Windows programs)" tidy_windows
check shellcheck scripts
check workflow workflows
check whitespace blanks
[ -z "$failed" ] || { echo "lint: failed:$failed"; exit 1; }
