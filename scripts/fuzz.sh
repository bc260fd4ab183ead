#!/usr/bin/env bash
# Runs every libFuzzer harness of build/fuzz for a bounded time each, one after the
# other, from its seed corpus (fuzz/corpus/NAME, copied to build/fuzz/corpus/NAME so
# the repository's seeds stay small) with its dictionary when it has one. Fails when
# a harness finds a crash or a broken property; the input is kept in
# build/fuzz/crashes/ and named in the output.
#
#   scripts/fuzz.sh [SECONDS] [NAME...]     default: 60 s each, every harness
set -euo pipefail

seconds=${1:-60}
shift || true
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/fuzz"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  names=(tail environment module lzss brio_inf path batch tune command_line manifest)
fi

# The harnesses' scratch folders go to memory when the machine has it.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

mkdir -p "$build/crashes"
failed=()
for name in "${names[@]}"; do
  harness="$build/fuzz/fuzz_$name"
  if [ ! -x "$harness" ]; then
    echo "fuzz: no harness $harness (build with: cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    exit 2
  fi
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  if [ -d "$here/fuzz/corpus/$name" ]; then cp -n "$here/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true; fi
  # The package's own driver module, from the drive the build makes (never a copy kept in
  # the tree: it would go stale).
  driver_module="$build/generated/content/drive_c/SOUND/MUSIC.INF"
  if [ "$name" = module ] && [ -f "$driver_module" ]; then cp "$driver_module" "$corpus/music_inf"; fi
  args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
        -artifact_prefix="$build/crashes/$name-")
  if [ -f "$here/fuzz/dict/$name.dict" ]; then args+=(-dict="$here/fuzz/dict/$name.dict"); fi
  # fuzz_tune also starts from real modules of Debian packages (scripts/fuzz-tunes.sh),
  # read but never written: libFuzzer adds what it finds to the first folder only.
  seeds=()
  if [ "$name" = tune ] && "$here/scripts/fuzz-tunes.sh"; then seeds+=("$here/build/fuzz-deps/tunes"); fi
  echo "== fuzz_$name, ${seconds} s"
  log="$build/fuzz_$name.log"
  if "$harness" "${args[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    { grep -aE '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true; } | sed 's/^/   /'
    { grep -aE '#[0-9]+[[:space:]]+DONE' "$log" || true; } | tail -1 | sed 's/^/   /'
  else
    failed+=("$name")
    grep -aE 'property broken|ERROR:|SUMMARY:|Test unit written' "$log" | sed 's/^/   /' || true
    echo "   whole log: $log"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: a fault was found by: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#names[@]} harnesses, no fault found"
