#!/bin/sh
# Shows the first line of a file (default: samples/hello.txt) with firstline.exe: builds
# the shipped PE32 and runs it under 32-bit Wine, its i386 code emulated by qemu. Where
# scripts/setup.sh could not prepare that, it says so and runs the 64-bit twin (the same
# sources) under 64-bit Wine instead. With a usable X display the box comes up on your
# desktop and waits for you to press OK. Without one it comes up on a virtual display
# (Xvfb) in a Wine desktop window; the script saves a screenshot of the box, prints what
# the box says, presses OK itself and prints the exit code.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# The builds take every core.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
file=$(realpath -m -- "${1:-$root/samples/hello.txt}")
# shown <path>: a path inside the project as the project names it, any other as it is.
shown() {
  case $1 in
    "$root"/*) echo "${1#"$root"/}" ;;
    *) echo "$1" ;;
  esac
}

if [ -z "${FIRSTLINE_RUN_HEADLESS:-}" ]; then
  "$root/scripts/setup.sh"
  echo "== Building firstline.exe (preset win32: build/win32/) and its 64-bit twin with the box probe (preset win64: build/win64/)"
  for preset in win32 win64; do
    (cd "$root" && cmake --preset $preset >/dev/null && cmake --build --preset $preset >/dev/null)
  done
  if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    echo "== No usable display: starting a virtual one"
    FIRSTLINE_RUN_HEADLESS=1 exec sh "$root/scripts/virtual_display.sh" --screen 800x600x24 \
      sh "$0" "$file"
  fi
fi

echo "== Starting Wine (prefix build/wine-prefix)"
FIRSTLINE_ROOT=$root . "$root/scripts/wine_env.sh"
trap stop_wine EXIT
if [ -n "$WINE32_RUNS" ]; then
  program=$root/build/win32/firstline.exe
  echo "== Running the shipped PE32, build/win32/firstline.exe, under 32-bit Wine (qemu-i386)"
else
  program=$root/build/win64/firstline.exe
  echo "== 32-bit programs cannot run on this machine (scripts/setup.sh says why):" \
    "running the 64-bit twin, build/win64/firstline.exe, instead"
fi
# This Wine does not load fonts-wine's TrueType fonts from where Debian puts them; in the
# prefix they give the box its real face (Tahoma) and caption buttons (Marlett).
cp -n /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true

out=$root/build/run
mkdir -p "$out"
rm -f "$out/box.txt" "$out/go"
# The helper starts firstline.exe with the exact command line "firstline.exe NAME" in the
# file's folder (Wine would quote a name with spaces) and reports what the box shows.
set -- "$(windows_path "$root/build/win64/tests/windows/box_probe.exe")" \
  "$(windows_path "$program")" "$(windows_path "$(dirname "$file")")" \
  "$(windows_path "$out/box.txt")"
name=$(basename "$file")

if [ -z "${FIRSTLINE_RUN_HEADLESS:-}" ]; then
  echo "== Showing the first line of $(shown "$file"): press OK in the box"
  status=0
  "$WINE64" "$@" - "$name" </dev/null >"$out/wine.log" 2>&1 || status=$?
  grep -v '^box:' "$out/box.txt"
  exit $status
fi

echo "== Showing the first line of $(shown "$file") on the virtual display"
"$WINE64" explorer /desktop=firstline,800x600 "$@" "$(windows_path "$out/go")" "$name" \
  </dev/null >"$out/wine.log" 2>&1 &
waited=0
until grep -q '^box:\|^error' "$out/box.txt" 2>/dev/null; do
  [ $waited -lt 600 ] || { echo "no box after 60 s"; exit 1; }
  sleep 0.1
  waited=$((waited + 1))
done
grep -v '^box:' "$out/box.txt"
grep -q '^box:' "$out/box.txt" || exit 1
# The Wine desktop fills the screen from its top left corner: box pixels are screen pixels.
read -r left top width height <<EOF
$(sed -n 's/^box: //p' "$out/box.txt")
EOF
sleep 0.5  # let the X server catch up with the last strokes
import -window root -crop "${width}x${height}+${left}+${top}" +repage "$out/firstline-box.png"
echo "screenshot: $(shown "$out/firstline-box.png")"
echo "== Pressing OK"
touch "$out/go"
wait
grep '^exit code' "$out/box.txt"
