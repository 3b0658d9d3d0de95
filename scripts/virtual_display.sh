#!/bin/sh
# Runs a command on a virtual X display of its own: Xvfb, started by xvfb-run -a, which
# picks a free display number. The display is reached through Linux's abstract socket
# alone (-nolisten unix), so Xvfb makes no socket in /tmp/.X11-unix, nor that folder where
# there is none; xvfb-run's own folder (the display's key) follows TMPDIR. Only Xvfb's
# lock file, /tmp/.X<n>-lock, is still made in /tmp while it runs, and removed when it
# ends: the X server writes it there whatever the environment says, and xvfb-run finds a
# free number by those very files.
# Usage: scripts/virtual_display.sh [--screen <width>x<height>x<depth>] <command...>
# (the screen defaults to xvfb-run's own, 1280x1024x24)
set -eu
screen=1280x1024x24
if [ "${1:-}" = --screen ]; then
  screen=$2
  shift 2
fi
exec xvfb-run -a -s "-screen 0 $screen -nolisten unix" "$@"
