#!/bin/bash
# `demopack run --keep-open` on a private Xvfb server (a 1024x768 screen): once the run
# has finished and the window shows its last picture, one Ctrl+C (SIGINT) or one SIGTERM
# ends the program, status 130, and the window is gone. Asked at --scale 12 (3840x2880),
# the window opens at the largest scale that fits, and says so once. Exit 77 (skipped)
# without Xvfb or xwininfo.
#   keep_open.sh DEMOPACK
set -u
. "$(dirname "$0")/private_x_server.sh"
x11_require Xvfb xwininfo xprop
demopack=$(realpath "$1")
x11_scratch
x11_start_server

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
