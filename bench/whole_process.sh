#!/usr/bin/env bash
# Whole-process times of the demopack command, from exec to exit, with hyperfine:
# `demopack list`, a one-frame PNG of LOGOSHOW, and the package headless.
#
#   bench/whole_process.sh [DEMOPACK]      default build/release/app/demopack
#
# RUNS (default 30) sets the runs per command, CPU (e.g. CPU=3) pins every run to
# that core with taskset. Prints hyperfine's report and then the median of each.
set -euo pipefail

demopack="$(realpath "${1:-build/release/app/demopack}")"
runs="${RUNS:-30}"
if ! command -v hyperfine >/dev/null; then
  echo "whole_process: needs hyperfine (scripts/install-deps.sh bench installs it)" >&2
  exit 1
fi
pin=()
if [ -n "${CPU:-}" ]; then pin=(taskset -c "$CPU"); fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

hyperfine --shell=none --warmup 3 --runs "$runs" --export-json times.json \
  -n "list" "${pin[*]} $demopack list" \
  -n "record one.png LOGOSHOW" "${pin[*]} $demopack record one.png --force LOGOSHOW" \
  -n "run --headless (the package)" "${pin[*]} $demopack run --headless"

echo
echo "medians:"
# hyperfine's JSON: each result has "command" and "median" (seconds).
awk -F'"' '
  /"command":/ { name = $4 }
  /"median":/ { split($0, v, ": "); sub(",", "", v[2]); printf "  %-30s %7.1f ms\n", name, v[2] * 1000 }
' times.json
