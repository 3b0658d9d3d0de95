# shellcheck shell=sh
# Sourced, not run: sets up a Wine prefix of the project's own and exports what Wine
# needs to run quietly and fast. Usage: FIRSTLINE_ROOT=<source tree> . scripts/wine_env.sh
# (FIRSTLINE_ROOT defaults to the git work tree around the current folder). The prefix
# is build/$FIRSTLINE_WINE_PREFIX (default build/wine-prefix); it is made once and reused.
# A sourced file gets no arguments of its own from sh, hence the variables.
# Afterwards WINE64 names the 64-bit loader, and the wineserver stays up until
# stop_wine (below) or `wineserver -k`. WINE32_RUNS is "yes" when the prefix can run 32-bit programs (with
# the i386 loader handed to qemu by binfmt_misc, as scripts/setup.sh registers it), and
# empty otherwise.
#
# It also defines windows_path, which gives the Windows name of a path on this machine
# (through Wine's drive Z:, the root of the file system), without starting Wine; and
# stop_wine, for a trap on EXIT.
#
# Debian's Wine keeps the wineserver's socket in a folder of its own under TMPDIR (/tmp
# without it), wine-XXXXXX, whose name it notes in the prefix's file "wineserver" and makes
# again, by that name, whenever it is missing. Every program of a prefix must see the same
# TMPDIR, or each finds a wineserver of its own.
#
# Everything starts from the 64-bit loader: once 32-bit Wine is installed, `wine` and
# `wineboot` pick the i386 loader, which this machine runs only through qemu. The
# 64-bit loader starts a 32-bit program's loader by itself.
_wine_root=${FIRSTLINE_ROOT:-$(git rev-parse --show-toplevel)}
export WINEPREFIX="$_wine_root/build/${FIRSTLINE_WINE_PREFIX:-wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
WINE64=/usr/lib/wine/wine64
WINE32_RUNS=""
if [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
  WINE32_RUNS=yes
fi

# stop_wine: stops the prefix's wineserver, waits for it to end, and removes the folder it
# kept its socket in, which Wine leaves behind.
stop_wine() {
  wineserver -k >/dev/null 2>&1 </dev/null || true
  wineserver -w >/dev/null 2>&1 </dev/null || true
  _wine_server_folder=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true)
  case $_wine_server_folder in
    wine-??????) rm -rf "${TMPDIR:-/tmp}/$_wine_server_folder" ;;
  esac
}

# A prefix made while 32-bit programs could not run has no 32-bit half: make it anew.
if [ -f "$WINEPREFIX/.firstline-ready" ] && [ -n "$WINE32_RUNS" ] &&
  [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
  stop_wine
  rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/.firstline-ready" ]; then
  mkdir -p "$WINEPREFIX"
  "$WINE64" wineboot -i >/dev/null 2>&1 </dev/null
  # Xvfb has no window manager: an unmanaged Wine does not wait for one when a window hides.
  "$WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
  wineserver -w
  touch "$WINEPREFIX/.firstline-ready"
fi
# Fails harmlessly when a server already runs for this prefix.
wineserver -p >/dev/null 2>&1 </dev/null || true

# windows_path <path>: the path as Wine's programs name it, Z: and backslashes.
windows_path() { printf 'Z:%s' "$(realpath -m -- "$1")" | tr / '\\'; }
