#!/usr/bin/env bash
# The whole default package recorded in each format, from exec to exit, with hyperfine:
# the default MP4, WebM, and lossless NUT and Matroska; then each file's size.
#
#   bench/recording_formats.sh [DEMOPACK]      default build/release/app/demopack
#
# RUNS (default 5) sets the runs per command. Prints hyperfine's report, then the
# median time and the size of each.
set -euo pipefail

demopack="$(realpath "${1:-build/release/app/demopack}")"
runs="${RUNS:-5}"
if ! command -v hyperfine >/dev/null; then
  echo "recording_formats: needs hyperfine (scripts/install-deps.sh bench installs it)" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

hyperfine --shell=none --warmup 1 --runs "$runs" --export-json times.json \
  -n "demo.mp4" "$demopack record demo.mp4 --force" \
  -n "demo.webm" "$demopack record demo.webm --force" \
  -n "demo.nut --lossless" "$demopack record demo.nut --lossless --force" \
  -n "demo.mkv --lossless" "$demopack record demo.mkv --lossless --force"

echo
echo "medians and sizes:"
awk -F'"' '
  /"command":/ { name = $4 }
  /"median":/ { split($0, v, ": "); sub(",", "", v[2]); printf "%s %.2f\n", name, v[2] }
' times.json | while read -r name flag seconds; do
  [ "$seconds" = "" ] && { seconds="$flag"; flag=""; }
  printf "  %-22s %6.2f s  %6.1f MB\n" "$name $flag" "$seconds" \
    "$(awk -v b="$(stat -c %s "$name")" 'BEGIN { print b / 1e6 }')"
done
