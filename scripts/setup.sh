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
set -eu

packages="cmake make g++ binutils g++-mingw-w64-i686 g++-mingw-w64-x86-64
  googletest libgtest-dev libbenchmark-dev libunicorn-dev
  wine64 xvfb xauth fonts-wine x11-apps x11-utils imagemagick
  clang libclang-rt-dev valgrind linux-perf clang-format clang-tidy shellcheck
  python3 python3-pefile osslsigncode openssl git"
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
aptInstall() {
  if [ -z "$aptUpdated" ]; then
    say "updating the package lists"
    $sudo apt-get update -qq
    aptUpdated=yes
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@" >/dev/null
}

qemuIsCurrent() {
  [ -x "$qemu" ] || return 1
  major=$("$qemu" --version | sed -n '1s/^qemu-i386 version \([0-9]*\)\..*/\1/p')
  [ "${major:-0}" -ge 10 ]
}

# 1. The 64-bit tools, and the checkers of the sources.
toInstall=$(missing $packages)
if [ -n "$toInstall" ]; then
  say "installing from Debian's packages:$toInstall"
  # shellcheck disable=SC2086
  aptInstall $toInstall
fi

# The workflow validator runs on Node.js; Debian's npm brings it where neither is here.
if ! command -v npm >/dev/null 2>&1; then
  say "installing from Debian's packages: npm"
  aptInstall npm
fi
if ! npm ls --global --depth=0 "$validator" >/dev/null 2>&1; then
  say "installing $validator from the npm registry"
  $sudo npm install --global --no-fund --no-audit --loglevel=error "$validator" >/dev/null
fi

# 2. qemu 10 for i386 programs, from bookworm-backports.
if ! qemuIsCurrent; then
  if [ ! -f "$backports" ]; then
    # The mirror the system already uses for Debian itself.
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
  say "installing qemu-user 10 from bookworm-backports (static qemu-i386)"
  # Without its recommended qemu-user-binfmt: the registration below is ours.
  aptInstall --no-install-recommends qemu-user/bookworm-backports
  qemuIsCurrent || { say "$qemu is not qemu 10 or later"; exit 1; }
fi

# 3. The kernel hands i386 programs to qemu-i386. Flag F opens qemu now, so the entry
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

# 4. Debian's 32-bit Wine. Installed after the registration, so that its packages' own
# set-up steps can run their i386 helpers.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  say "adding the package architecture i386"
  $sudo dpkg --add-architecture i386
  aptUpdated=""
fi
toInstall=$(missing $packages32)
if [ -n "$toInstall" ]; then
  say "installing from Debian's packages:$toInstall"
  # shellcheck disable=SC2086
  aptInstall $toInstall
fi

if [ -n "$binfmtReady" ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  say "the 32-bit Wine loader does not start under qemu"
  exit 1
fi
