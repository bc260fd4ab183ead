#!/bin/bash
# `demopack run --keep-open` on a private Xvfb server (a 1024x768 screen): once the run
# has finished and the window shows its last picture, one Ctrl+C (SIGINT) or one SIGTERM
# ends the program, status 130, and the window is gone. Asked at --scale 12 (3840x2880),
# the window opens at the largest scale that fits, and says so once. Exit 77 (skipped)
# without Xvfb or xwininfo.
#   keep_open.sh DEMOPACK
set -u
for tool in Xvfb xwininfo xprop; do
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
  [ -n "$run_pid" ] && kill -KILL "$run_pid" 2>/dev/null && wait "$run_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Polls `$1` (a command) every 0.1 s for up to $2 seconds: a bound for a broken build,
# far beyond what a loaded machine needs.
poll() {
  local tries=$(($2 * 10))
  while ! eval "$1"; do
    tries=$((tries - 1))
    [ "$tries" -le 0 ] && return 1
    sleep 0.1
  done
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
if ! poll '[ -s "$work/display" ]' 20; then
  echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER

window_id() { xwininfo -root -tree 2>/dev/null | awk '/"demopack/ { print $1; exit }'; }
title() { LC_ALL=C.UTF-8 xprop -id "$(window_id)" _NET_WM_NAME 2>/dev/null; }

failed=0
for signal in INT TERM; do
  (cd "$work" && exec env SDL_AUDIODRIVER=dummy "$demopack" run --mute --keep-open --scale 12 \
    "ECHO kept") >"$work/run.log" 2>"$work/err.log" &
  run_pid=$!
  # The run is over and the window kept open: its title says so.
  if ! poll '[ -n "$(window_id)" ] && title | grep -q "finished"' 60; then
    echo "FAIL ($signal): no finished window"; title; cat "$work/run.log" "$work/err.log"; exit 1
  fi
  width=$(xwininfo -id "$(window_id)" | awk '/Width:/ { print $2 }')
  if [ "$width" -gt 1024 ]; then
    echo "FAIL ($signal): a window $width pixels wide on a screen of 1024"; failed=1
  fi
  said=$(grep -c "is larger than the screen's 1024x768; the window opens at scale 3 (960x720)" "$work/err.log")
  if [ "$said" -ne 1 ]; then
    echo "FAIL ($signal): the fitted size said $said times:"; cat "$work/err.log"; failed=1
  fi
  kill "-$signal" "$run_pid"
  # One signal is enough: the program ends by itself.
  if ! poll '! kill -0 "$run_pid" 2>/dev/null' 60; then
    echo "FAIL ($signal): still running after one signal"; failed=1
    kill -KILL "$run_pid"
  fi
  wait "$run_pid"
  status=$?
  run_pid=
  if [ "$status" -ne 130 ]; then
    echo "FAIL ($signal): status $status, not 130"; cat "$work/run.log" "$work/err.log"; failed=1
  fi
  if grep -q "stopped at once" "$work/err.log"; then
    echo "FAIL ($signal): ended as by a second signal"; failed=1
  fi
  if [ -n "$(window_id)" ]; then
    echo "FAIL ($signal): the window is still there"; failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "ok: one SIGINT or SIGTERM closes a kept window, fitted to the screen"
exit "$failed"
