#!/bin/sh
# The checks that read the sources instead of running them, each over the whole tree:
#   - clang-format: the C++ layout (.clang-format);
#   - clang-tidy: the run-time, the main routine and the scripted system, with the host
#     build's flags (.clang-tidy);
#   - every shell script, with ShellCheck at warning level;
#   - the workflows in .github/workflows, against GitHub's workflow schema
#     (action-validator);
#   - whitespace: no trailing blanks (.editorconfig).
# Runs them all, then fails if any found something. scripts/test.sh runs it first.
set -eu
cd "$(dirname "$0")/.."
mkdir -p build
failed=""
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
  tracked 'runtime/*.cpp' 'app/*.cpp' 'tests/scripted_os/*.cpp' |
    xargs -n 4 -P 2 clang-tidy -p build/lint --quiet \
      --extra-arg=-Wno-ignored-optimization-argument 2>build/lint-tidy.log
}
scripts() {
  # shellcheck disable=SC2046
  shellcheck -S warning $(tracked '*.sh')
}
workflows() { tracked '.github/workflows/*.yml' | xargs -n 1 action-validator; }
blanks() { ! git grep -nI -E '[[:blank:]]+$' -- ':!*.md' ':!tests/fuzz/corpus'; }

check clang-format layout
check clang-tidy tidy
check shellcheck scripts
check workflow workflows
check whitespace blanks
[ -z "$failed" ] || { echo "lint: failed:$failed"; exit 1; }
