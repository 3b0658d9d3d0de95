#!/bin/sh
# Installs and prepares whatever the builds and tests need and this machine lacks, from
# Debian's packages, and says what it does; quiet when everything is in place. Needs
# root, or sudo.
#
# The shipped program is 32-bit, and this machine cannot execute 32-bit code, so the
# script also prepares the emulated path that runs it: Debian's 32-bit Wine, whose i386
# loader the kernel hands to qemu-i386 in user mode. System-wide it adds, each only when
# missing, and leaves in place for the next run:
#   - the i386 package architecture, for wine32:i386;
#   - the bookworm-backports suite, on the mirror of the system's own Debian sources,
#     for qemu 10 (bookworm's qemu 7.2 takes some 86 s to start each Wine process);
#   - a binfmt_misc entry "qemu-i386" that runs i386 ELF programs with qemu-i386.
# When the kernel offers no binfmt_misc, it says so and goes on: the 64-bit builds and
# the 64-bit twin still work, and scripts/run.sh falls back to the twin.
#
# Usage: setup.sh [host | tools | 32-bit]. Without an argument it does all three, in that
# order. "host" installs what the host and fuzz builds need; "tools" the cross compilers,
# the emulator's library, 64-bit Wine and the checkers of the sources; "32-bit" prepares
# the path that runs the PE32, which only Wine needs. scripts/test.sh runs the host tests
# while the tools install, and builds the programs while the 32-bit path is prepared.
set -eu
stage=${1:-all}
case $stage in
  all | host | tools | 32-bit) ;;
  *)
    echo "usage: setup.sh [host | tools | 32-bit]" >&2
    exit 2
    ;;
esac

packagesHost="cmake make g++ binutils googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-dev python3 python3-jinja2 git"
packagesTools="g++-mingw-w64-i686 g++-mingw-w64-x86-64 libunicorn-dev libcapstone-dev pkg-config
  wine64 xvfb xauth fonts-wine x11-apps x11-utils imagemagick
  valgrind linux-perf clang-format clang-tidy shellcheck python3-pefile osslsigncode openssl"
packages32="wine32:i386"
# Checks the Windows workflow against GitHub's schema; from the npm registry.
validator=@action-validator/cli@0.6.0
qemu=/usr/bin/qemu-i386
binfmt=/proc/sys/fs/binfmt_misc
backports=/etc/apt/sources.list.d/bookworm-backports.sources
# i386 ELF executables and shared objects (as qemu's own binfmt list gives them).
i386Magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386Mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

say() { echo "setup: $*"; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

missing() {
  for package; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
      printf ' %s' "$package"
  done
}

aptUpdated=""
aptUpdate() {
  say "updating the package lists"
  $sudo apt-get update -qq
  aptUpdated=yes
}
# aptInstall <package...>: installs them, updating the package lists first only when
# they do not know every package, and once more, to retry, when the install fails on
# lists that have gone stale.
aptInstall() {
  if [ -z "$aptUpdated" ] && ! apt-get install -s -qq "$@" >/dev/null 2>&1; then
    aptUpdate
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@" >/dev/null && return
  [ -z "$aptUpdated" ] || return 1
  aptUpdate
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@" >/dev/null
}

qemuIsCurrent() {
  [ -x "$qemu" ] || return 1
  major=$("$qemu" --version | sed -n '1s/^qemu-i386 version \([0-9]*\)\..*/\1/p')
  [ "${major:-0}" -ge 10 ]
}

# installMissing <package...>: installs those that are not installed yet.
installMissing() {
  toInstall=$(missing "$@")
  [ -n "$toInstall" ] || return 0
  say "installing from Debian's packages:$toInstall"
  # shellcheck disable=SC2086
  aptInstall $toInstall
}

# 1. The host's compilers and test libraries; the cross compilers, the emulator's library,
# 64-bit Wine and the checkers of the sources.
case $stage in all | host)
  # shellcheck disable=SC2086
  installMissing $packagesHost
  ;;
esac
case $stage in all | tools)
  # shellcheck disable=SC2086
  installMissing $packagesTools
  # The workflow validator runs on Node.js; Debian's npm brings it where neither is here.
  command -v npm >/dev/null 2>&1 || installMissing npm
  if ! npm ls --global --depth=0 "$validator" >/dev/null 2>&1; then
    say "installing $validator from the npm registry"
    $sudo npm install --global --no-fund --no-audit --loglevel=error "$validator" >/dev/null
  fi
  ;;
esac
case $stage in all | 32-bit) ;; *) exit 0 ;; esac

# 2. The apt sources of the 32-bit path, both before the package lists are read again,
# so that one update serves qemu and Wine: the bookworm-backports suite, for qemu 10, on
# the mirror of the system's own Debian sources; and the package architecture i386, for
# wine32:i386. (Added before 64-bit Wine is installed, i386 would have apt bring wine32
# in as its recommendation, before the registration below: so it comes here.)
if ! qemuIsCurrent && [ ! -f "$backports" ]; then
  mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' \
    /etc/apt/sources.list.d/debian.sources 2>/dev/null | grep -v security | head -n 1)
  [ -n "$mirror" ] || mirror=$(sed -n 's/^deb[[:space:]]\{1,\}\([^[:space:]]*\)[[:space:]]\{1,\}bookworm[[:space:]].*/\1/p' \
    /etc/apt/sources.list 2>/dev/null | head -n 1)
  [ -n "$mirror" ] || { say "no Debian mirror found in the system's apt sources"; exit 1; }
  say "adding the suite bookworm-backports of $mirror ($backports)"
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" | $sudo tee "$backports" >/dev/null
  aptUpdated=""
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  say "adding the package architecture i386"
  $sudo dpkg --add-architecture i386
  aptUpdated=""
fi

# 3. qemu 10 for i386 programs, from bookworm-backports.
if ! qemuIsCurrent; then
  say "installing qemu-user 10 from bookworm-backports (static qemu-i386)"
  # Without its recommended qemu-user-binfmt: the registration below is ours.
  aptInstall --no-install-recommends qemu-user/bookworm-backports
  qemuIsCurrent || { say "$qemu is not qemu 10 or later"; exit 1; }
fi

# 4. The kernel hands i386 programs to qemu-i386. Flag F opens qemu now, so the entry
# works in any mount namespace and needs no file at exec time.
if [ ! -f "$binfmt/register" ] && grep -qw binfmt_misc /proc/filesystems; then
  say "mounting binfmt_misc on $binfmt"
  $sudo mount -t binfmt_misc binfmt_misc "$binfmt" || true
fi
binfmtReady=""
if [ -f "$binfmt/register" ]; then
  entry=$binfmt/qemu-i386
  if [ -f "$entry" ] && ! { grep -qx enabled "$entry" &&
    grep -qx "interpreter $qemu" "$entry" && grep -q '^flags:.*F' "$entry"; }; then
    say "replacing the binfmt_misc entry qemu-i386, which does not run $qemu with flag F"
    echo -1 | $sudo tee "$entry" >/dev/null
  fi
  if [ ! -f "$entry" ]; then
    say "registering $qemu for i386 ELF programs with binfmt_misc (flag F)"
    printf '%s' ":qemu-i386:M::$i386Magic:$i386Mask:$qemu:F" | $sudo tee "$binfmt/register" >/dev/null
  fi
  binfmtReady=yes
else
  say "this kernel offers no binfmt_misc: 32-bit programs cannot run here"
fi

# 5. Debian's 32-bit Wine. Installed after the registration, so that its packages' own
# set-up steps can run their i386 helpers.
# shellcheck disable=SC2086
installMissing $packages32

if [ -n "$binfmtReady" ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  say "the 32-bit Wine loader does not start under qemu"
  exit 1
fi
