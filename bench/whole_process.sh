#!/usr/bin/env bash
# Whole-process times of the demopack command, from exec to exit, with hyperfine:
# `demopack list`, `demopack --help`, a run that boots the machine and ends at once
# (`run --headless REM`), a one-frame PNG of LOGOSHOW, the package headless, and the
# floor they are measured against, all in one hyperfine run.
#
#   bench/whole_process.sh [DEMOPACK]      default build/release/app/demopack
#
# The floor is an empty program (main returns 0) linked, as needed or not, with every
# shared library the demopack binary names less FFmpeg's (libav*, libsw*): what loading
# the libraries that every command needs costs. The script builds it with c++ from
# DEMOPACK's own NEEDED list (readelf), so the floor is the same for a binary that
# links FFmpeg and for one that loads its video encoder only when a video is written.
#
# RUNS (default 30) sets the runs per command, CPU (e.g. CPU=3) pins every run to
# that core with taskset. Prints hyperfine's report, then the median of each and its
# ratio to the floor's.
set -euo pipefail

demopack="$(realpath "${1:-build/release/app/demopack}")"
runs="${RUNS:-30}"
for tool in hyperfine readelf c++; do
  if ! command -v "$tool" >/dev/null; then
    echo "whole_process: needs $tool (scripts/install-deps.sh bench installs it)" >&2
    exit 1
  fi
done
pin=()
if [ -n "${CPU:-}" ]; then pin=(taskset -c "$CPU"); fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The floor: the binary's NEEDED libraries but FFmpeg's, each linked by its soname.
libs=()
while read -r soname; do
  case "$soname" in
    libav*|libsw*|libpostproc*) ;;
    libc.so.*|libm.so.*|libgcc_s.so.*|libstdc++.so.*) ;;  # c++ links these itself
    *) libs+=("-l:$soname") ;;
  esac
done < <(readelf -d "$demopack" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo 'int main() { return 0; }' > floor.cpp
c++ -O2 -o floor floor.cpp -Wl,--no-as-needed "${libs[@]}" -lstdc++ -lm
echo "floor: an empty program with ${#libs[@]} of the binary's libraries" \
     "($(ldd ./floor | wc -l) shared objects loaded, demopack $(ldd "$demopack" | wc -l))"

hyperfine --shell=none --warmup 3 --runs "$runs" --export-json times.json \
  -n "floor (no FFmpeg)" "${pin[*]} $work/floor" \
  -n "list" "${pin[*]} $demopack list" \
  -n "help (--help)" "${pin[*]} $demopack --help" \
  -n "run --headless REM (a start)" "${pin[*]} $demopack run --headless REM" \
  -n "record one.png LOGOSHOW" "${pin[*]} $demopack record one.png --force LOGOSHOW" \
  -n "run --headless (the package)" "${pin[*]} $demopack run --headless"

echo
echo "medians:"
# hyperfine's JSON: each result has "command" and "median" (seconds); the floor first.
awk -F'"' '
  /"command":/ { name = $4 }
  /"median":/ {
    split($0, v, ": "); sub(",", "", v[2]); ms = v[2] * 1000
    if (floor == 0) floor = ms
    printf "  %-30s %7.1f ms  %5.2f x the floor\n", name, ms, ms / floor
  }
' times.json
