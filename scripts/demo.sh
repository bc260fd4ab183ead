#!/usr/bin/env bash
# Runs the default package. With a display it opens the window; without one it
# records the package to a video file and says where it is.
set -euo pipefail
demopack="$1"
out="$2"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && "$demopack" run --help 2>/dev/null | grep -q -- '--window'; then
  exec "$demopack" run
fi
mkdir -p "$(dirname "$out")"
if "$demopack" record --help >/dev/null 2>&1; then
  "$demopack" record "$out"
  echo "demo: recorded the package to $(realpath "$out")"
else
  mkdir -p out
  "$demopack" run --headless --capture out/demo.capture --screenshot out/demo.png RECFILL GLOWTYPE LOGOSHOW
  echo "demo: captured the shows to $(realpath out/demo.capture) and the last frame to $(realpath out/demo.png)"
fi
