#!/bin/bash
# The window's title as an X11 desktop sees it: `demopack run HYPZOOM` in a window on a
# private Xvfb server, its title properties read back with xprop. _NET_WM_NAME (what
# desktops show) and WM_NAME must both hold "demopack — HYPZOOM", even when the process
# starts in the C locale. Exit 77 (skipped) without Xvfb, xprop or xwininfo.
#   window_title.sh DEMOPACK
set -u
for tool in Xvfb xprop xwininfo; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (apt-get install xvfb x11-utils)"
    exit 77
  fi
done
demopack=$(realpath "$1")

work=$(mktemp -d)
xvfb_pid=
run_pid=
cleanup() {
  [ -n "$run_pid" ] && kill -TERM "$run_pid" 2>/dev/null && wait "$run_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Polls `$1` (a command) every 0.1 s for up to $2 seconds.
poll() {
  local tries=$(($2 * 10))
  while ! eval "$1"; do
    [ -n "$run_pid" ] && ! kill -0 "$run_pid" 2>/dev/null && return 1  # the run ended
    tries=$((tries - 1))
    [ "$tries" -le 0 ] && return 1
    sleep 0.1
  done
}

# Xvfb takes the first free display and writes its number to descriptor 3; -noreset
# keeps it from resetting when the display check's connection closes, which would
# refuse the window's connection that follows.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
if ! poll '[ -s "$work/display" ]' 10; then
  echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER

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
