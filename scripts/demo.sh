#!/usr/bin/env bash
# Runs the default package: in a window with sound when there is a display, otherwise
# records it to a video file and says where it is.
set -euo pipefail
demopack="$1"
out="$2"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  if "$demopack" run; then
    exit 0
  fi
  echo "demo: the window could not be used; recording instead" >&2
fi
echo "demo: no display here, recording the package to $out"
mkdir -p "$(dirname "$out")"
"$demopack" record "$out"
echo "demo: wrote $(realpath "$out")"
