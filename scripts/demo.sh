#!/usr/bin/env bash
# Runs the default package: in a window with sound when there is a display, otherwise
# records it to a video file and says where it is.
#
#   scripts/demo.sh DEMOPACK OUT.mp4
#
# Ctrl+C stops the demo (status 130) and records nothing. A recording is made under a
# temporary name next to OUT and renamed to OUT only once it is complete, so a good OUT
# is never replaced by a partial one.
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
  local folder name partial status
  folder="$(dirname "$out")"
  name="$(basename "$out")"
  mkdir -p "$folder" || exit 1
  # Same extension, so the recording gets the format OUT asks for.
  partial="$folder/.${name%.*}.partial-$$.${name##*.}"
  trap 'rm -f "$partial"' EXIT
  "$demopack" record "$partial"
  status=$?
  if [ $status -ne 0 ]; then
    [ $status -eq "$interrupted" ] && echo "demo: stopped; $out was left as it was" >&2
    exit $status
  fi
  mv -f "$partial" "$out" || exit 1
  trap - EXIT
  echo "demo: wrote $(realpath "$out")"
}

if have_display; then
  run_in_window
else
  echo "demo: no display here, recording the package to $out"
fi
record
