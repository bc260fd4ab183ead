#!/usr/bin/env bash
# `make demo` without a display, stopped with Ctrl+C once the recording has begun: the
# script's messages name only files that are there afterwards, never a temporary one;
# an older OUT is left as it was and status is 130.
#
#   tests/scripts/demo_script.sh DEMOPACK
set -uo pipefail
demopack="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
echo "an older recording" >"$work/out/demo.mp4"

set -m  # the demo gets a process group of its own, as a terminal's Ctrl+C reaches it
env -u DISPLAY -u WAYLAND_DISPLAY "$root/scripts/demo.sh" "$demopack" "$work/out/demo.mp4" \
  >"$work/log" 2>&1 &
demo=$!
set +m
# Frames are in the recording once its temporary file (made after the counting pass)
# has grown past its header: then Ctrl+C, however long the machine took to get there.
recorded() {
  local file
  for file in "$work/out"/.*.partial-*; do
    [ -f "$file" ] && [ "$(stat -c %s "$file")" -gt 4096 ] && return 0
  done
  return 1
}
while kill -0 "$demo" 2>/dev/null && ! recorded; do
  sleep 0.02
done
kill -INT -- "-$demo"
wait "$demo"
status=$?

fail() {
  echo "FAIL: $*"
  echo "--- what the demo said:"
  cat "$work/log"
  exit 1
}
[ "$status" -eq 130 ] || fail "status $status, not 130"
grep -q "partial-" "$work/log" && fail "a temporary name was shown"
[ "$(cat "$work/out/demo.mp4")" = "an older recording" ] || fail "the older demo.mp4 was replaced"
grep -q "^demo: stopped; .*demo.mp4 was left as it was$" "$work/log" || fail "no word of the stop"
# Every file a line says was written is there.
named=0
while IFS= read -r line; do
  file="${line#wrote }"
  file="${file%%: *}"
  [ -s "$file" ] || fail "said it wrote $file, which is not there"
  named=$((named + 1))
done < <(grep "^wrote " "$work/log")
[ "$named" -eq 1 ] || fail "$named files named as written, not the one partial recording"
leftovers="$(cd "$work/out" && ls -A | grep -v -x -e demo.mp4 -e demo.partial.mp4)"
[ -z "$leftovers" ] || fail "left behind: $leftovers"
echo "ok: $(grep '^wrote ' "$work/log")"
