#!/bin/sh
# Installs from Debian's packages whatever the builds and tests need and this machine
# lacks. Quiet when everything is already there.
set -eu

packages="cmake make g++ binutils g++-mingw-w64-i686 g++-mingw-w64-x86-64
  googletest libgtest-dev libbenchmark-dev
  wine64 xvfb xauth fonts-wine x11-apps x11-utils imagemagick
  clang libclang-rt-dev valgrind"

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

echo "Installing from Debian's packages:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
