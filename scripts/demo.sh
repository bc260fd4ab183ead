#!/usr/bin/env bash
# Runs the default package: in a window with sound when there is a display, otherwise
# records it to a video file and says where it is.
#
#   scripts/demo.sh DEMOPACK OUT.mp4
#
# The recording is `demopack record --force OUT`, which writes under a temporary name
# and gives the file its name only once it is complete, so a good OUT is never replaced
# by a partial one; its last line names the file it wrote. Ctrl+C stops the demo (status
# 130): OUT is left as it was, and what was recorded so far is kept as a playable file
# named as partial (OUT.partial.mp4 for OUT.mp4), which that line names.
set -uo pipefail

demopack="$1"
out="$2"
readonly interrupted=130
readonly no_display=4

have_display() {
  [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]
}

# The package in a window. Its status says what happened: 0 it ran, 130 the user
# stopped it, 4 the display does not answer (run --window runs nothing then);
# anything else means the window could not be used.
run_in_window() {
  "$demopack" run --window
  local status=$?
  case $status in
    0) exit 0 ;;
    "$interrupted") exit "$interrupted" ;;
    "$no_display") echo "demo: the display cannot be used, recording the package to $out" ;;
    *) echo "demo: the window could not be used (status $status); recording instead" >&2 ;;
  esac
}

record() {
  local target status
  mkdir -p "$(dirname "$out")" || exit 1
  # An absolute name, so that the line saying what was written says where it is.
  target="$(realpath -m "$out")"
  "$demopack" record --force "$target"
  status=$?
  [ $status -eq "$interrupted" ] && echo "demo: stopped; $out was left as it was" >&2
  exit $status
}

if have_display; then
  run_in_window
else
  echo "demo: no display here, recording the package to $out"
fi
record
