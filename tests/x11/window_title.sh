#!/bin/bash
# The window's title as an X11 desktop sees it: `demopack run HYPZOOM` in a window on a
# private Xvfb server, its title properties read back with xprop. _NET_WM_NAME (what
# desktops show) and WM_NAME must both hold "demopack — HYPZOOM", even when the process
# starts in the C locale. Exit 77 (skipped) without Xvfb, xprop or xwininfo.
#   window_title.sh DEMOPACK
set -u
run_kill_signal=TERM
poll_stops_with_run=1
. "$(dirname "$0")/private_x_server.sh"
x11_require Xvfb xprop xwininfo
demopack=$(realpath "$1")
x11_scratch
x11_start_server

(cd "$work" && exec env LC_ALL=C SDL_AUDIODRIVER=dummy "$demopack" run --mute HYPZOOM) \
  >"$work/run.log" 2>&1 &
run_pid=$!

expected="demopack — HYPZOOM"
window_id() { xwininfo -root -tree 2>/dev/null | awk '/"demopack/ { print $1; exit }'; }
names() { LC_ALL=C.UTF-8 xprop -id "$(window_id)" _NET_WM_NAME WM_NAME 2>/dev/null; }
# The title gets the program's name at the first frames of HYPZOOM.
if ! poll '[ -n "$(window_id)" ] && names | grep -q "^_NET_WM_NAME.* = \"$expected\"\$"' 20; then
  echo "no window titled \"$expected\" in _NET_WM_NAME:"
  names; cat "$work/run.log"; exit 1
fi
got=$(names)
echo "$got"
if ! grep -q "^WM_NAME.* = \"$expected\"\$" <<<"$got"; then
  echo "WM_NAME is not \"$expected\""; exit 1
fi
if grep -q "Failed to convert" "$work/run.log"; then
  echo "SDL could not convert the title:"; cat "$work/run.log"; exit 1
fi
echo "ok: $expected"
