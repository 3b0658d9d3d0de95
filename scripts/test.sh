#!/bin/sh
# Runs every test: the checks of the sources (scripts/lint.sh), the host tests over the
# scripted system, the fuzz-corpus replay, and the checks of the shipped PE32 and of its
# 64-bit twin, each with firstline-check.exe run against it under Wine, and the PE32's
# own bytes on a CPU emulator. Prints how long each part took, how much of the shipped
# PE32's code the emulated runs execute, and how many emulated runs and calls were checked.
#
# The parts run in two lanes side by side. The first installs the tools (set-up's "tools"
# stage: cross compilers, Wine, the checkers), then builds the shipped PE32 while set-up
# prepares the 32-bit path (Debian's 32-bit Wine under qemu), then runs the PE32's tests,
# most of their time spent in Wine, one program after another under qemu, on about one
# core. The second runs host and fuzz meanwhile, then lint once the tools are in, then the
# 64-bit twin's build and tests once the 32-bit path is ready, in a Wine prefix of its
# own (build/wine-prefix-win64), so that no prefix serves two parts at once.
#
# Every part runs whatever became of the others, unless it needs one that did not pass;
# then it says which. Each part ends in one line: "== host: passed in 24 s" (after the
# figures it shows), "== host: FAILED (log: build/test-logs/host.log)" (after its whole
# log), or "== win64: not run: ...". Each part's output is kept in
# build/test-logs/<part>.log. The last line names every part that failed or did not run,
# and the status is 1 unless every part passed.
#
# Builds and tests take every core: CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL
# default to the number nproc gives.
#
# Each part keeps its temporary files in a folder of its own, build/tmp/<part>, named by
# TMPDIR, which the compilers, Python, GoogleTest, xvfb-run and Wine's server follow (all
# but GoogleTest 1.12's file for a death test's output, which it makes in /tmp whatever
# TMPDIR says, and removes at once; Xvfb's lock: scripts/virtual_display.sh); the folder
# is removed when the part ends. A part that leaves anything in it fails, naming what it
# left, but for the set-up stages, whose installers are not ours: what they leave is only
# removed.
set -u
cd "$(dirname "$0")/.." || exit 1
started=$(date +%s)
cores=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$cores}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$cores}"
logs=build/test-logs
temporary=$PWD/build/tmp
rm -rf "$logs" "$temporary"
mkdir -p "$logs"
parts="setup-host setup-tools setup-32-bit win32-build win32 host fuzz lint win64"

# shown <part>: what the summary shows of a part that passed.
shown() {
  case $1 in
    lint | setup-*)
      grep -E '^(lint|setup):' "$logs/$1.log" || true
      return
      ;;
  esac
  grep -E 'tests passed|Test +#[0-9]+: (check_|release|pe32_|emulated_|shipped_|.*_floor_calls)' \
    "$logs/$1.log" || true
  coverage=build/win32/tests/coverage/pe32-coverage.json
  if [ "$1" = win32 ] && [ -f "$coverage" ]; then
    /usr/bin/python3 tests/coverage/pe32_coverage.py summary "$coverage"
  fi
  emulated=build/win32/tests/emulated/summary.txt
  if [ "$1" = win32 ] && [ -f "$emulated" ]; then cat "$emulated"; fi
}

# settle <part> <passed|failed|not run>: leaves the part's result for the other lane and
# the summary, whole or not at all.
settle() {
  echo "$2" >"$logs/$1.result.part"
  mv "$logs/$1.result.part" "$logs/$1.result"
}

# left <folder>: what is in the folder, two levels deep, on one line.
left() { (cd "$1" && find . -mindepth 1 -maxdepth 2 | sed 's|^\./||' | sort | paste -sd ' ' -); }

# part <name> <command...>: runs one part, with its temporary files in build/tmp/<name>,
# and prints, in one piece, what it showed and its result line, or its whole log and a
# FAILED line. Fails when the part failed or left a temporary file behind.
part() {
  name=$1
  shift
  began=$(date +%s)
  mkdir -p "$temporary/$name"
  status=0
  TMPDIR=$temporary/$name "$@" >"$logs/$name.log" 2>&1 || status=$?
  leftBehind=$(left "$temporary/$name")
  rm -rf "${temporary:?}/$name"
  case $name in setup-*) leftBehind="" ;; esac
  if [ -n "$leftBehind" ]; then
    echo "$name left behind in its temporary folder, build/tmp/$name: $leftBehind" >>"$logs/$name.log"
    status=1
  fi
  if [ $status -eq 0 ]; then
    { shown "$name"; echo "== $name: passed in $(($(date +%s) - began)) s"; } >"$logs/$name.summary"
    result=passed
  else
    { cat "$logs/$name.log"; echo "== $name: FAILED (log: $logs/$name.log)"; } >"$logs/$name.summary"
    result=failed
  fi
  cat "$logs/$name.summary"
  settle "$name" "$result"
  [ "$result" = passed ]
}

# skip <name> <why>: a part that cannot run for want of another.
skip() {
  echo "== $1: not run: $2"
  settle "$1" "not run"
}

# passed <part>: whether the part passed, once it has a result (the other lane's parts
# are waited for).
passed() {
  while [ ! -e "$logs/$1.result" ]; do sleep 1; done
  [ "$(cat "$logs/$1.result")" = passed ]
}

# after <part> <why> <name> <command...>: runs the part when <part> passed; otherwise
# says that it is not run, and why.
after() {
  needed=$1
  why=$2
  shift 2
  if passed "$needed"; then part "$@" || true; else skip "$1" "$why"; fi
}

part setup-host scripts/setup.sh host
echo "== the tools, the PE32's build and tests beside host, fuzz, lint and the twin's"
# Whatever the end of the first lane, it leaves a result for each set-up stage, so that
# the other lane never waits in vain.
settleSetup() {
  for stage in setup-tools setup-32-bit; do
    [ -e "$logs/$stage.result" ] || settle "$stage" failed
  done
}
(
  trap settleSetup EXIT
  part setup-tools scripts/setup.sh tools
  if passed setup-tools; then
    part setup-32-bit scripts/setup.sh 32-bit &
    setup=$!
    if passed setup-host; then
      part win32-build sh -c 'cmake --preset win32 && cmake --build --preset win32'
    else
      skip win32-build "the host's tools could not be installed"
    fi
    wait "$setup"
  else
    skip setup-32-bit "the tools could not be installed"
    skip win32-build "the tools could not be installed"
  fi
  if ! passed win32-build; then
    skip win32 "the PE32 could not be built"
  else
    after setup-32-bit "the 32-bit path could not be prepared" win32 ctest --preset win32
  fi
) &
pe32=$!

after setup-host "the host's tools could not be installed" host cmake --workflow --preset host
after setup-host "the host's tools could not be installed" fuzz cmake --workflow --preset fuzz
if passed setup-host; then
  after setup-tools "the tools could not be installed" lint scripts/lint.sh
else
  skip lint "the host's tools could not be installed"
fi
if passed setup-tools; then
  after setup-32-bit "the 32-bit path could not be prepared" \
    win64 env FIRSTLINE_WINE_PREFIX=wine-prefix-win64 cmake --workflow --preset win64
else
  skip win64 "the tools could not be installed"
fi
wait "$pe32"

failed=""
notRun=""
for name in $parts; do
  case $(cat "$logs/$name.result" 2>/dev/null || echo "not run") in
    passed) ;;
    failed) failed="$failed $name" ;;
    *) notRun="$notRun $name" ;;
  esac
done
rmdir "$temporary" 2>/dev/null || true
elapsed=$(($(date +%s) - started))
if [ -z "$failed$notRun" ]; then
  echo "== all tests passed in $elapsed s"
  exit 0
fi
echo "== FAILED after $elapsed s; failed:${failed:- none}; not run:${notRun:- none}"
exit 1
