#!/usr/bin/env bash
# Builds libopenmpt for WebAssembly from Debian's own source package, the same version
# as the native library, into DIR (default build/web-deps). Done once: a finished
# build (DIR/libopenmpt/lib/libopenmpt.a) is left alone.
#
#   scripts/web-openmpt.sh [DIR]
set -euo pipefail

version=0.6.9  # scripts/openmpt-source.sh fetches it
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build/web-deps}")
prefix=$dir/libopenmpt
if [ -f "$prefix/lib/libopenmpt.a" ]; then
  exit 0
fi
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

# Runs a step with everything it prints (configure's probes print "em++: error: no
# input files" on a good build) kept in LOG; shown only when the step fails.
quietly() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    echo "web: '$*' failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# Every WEB_PROGRESS_SECONDS (30) while a long step runs, one line: the step, the time
# so far and the files compiled, so a first build never sits silent for minutes.
progress_every=${WEB_PROGRESS_SECONDS:-30}
began=$(date +%s)
with_progress() {
  local what=$1
  shift
  local total
  total=$(find "$work" -name '*.cpp' \( -path '*/soundlib/*' -o -path '*/common/*' -o -path '*/sounddsp/*' \
    -o -path '*/libopenmpt/*' \) | wc -l)
  (
    while sleep "$progress_every"; do
      local now compiled
      now=$(( $(date +%s) - began ))
      compiled=$(find "$work" -name '*.lo' | wc -l)
      printf 'web: libopenmpt: %s, %d:%02d so far, %d of %d files compiled\n' "$what" $((now / 60)) $((now % 60)) \
        "$compiled" "$total"
    done
  ) &
  local ticker=$!
  # A step that fails ends the script (quietly): the ticker goes with it.
  trap 'kill "$ticker" 2>/dev/null' EXIT
  local status=0
  "$@" || status=$?
  kill "$ticker" 2>/dev/null
  wait "$ticker" 2>/dev/null || true
  trap - EXIT
  return "$status"
}

echo "web: libopenmpt $version for WebAssembly is built once, into $dir; the first build usually" \
  "takes 10 to 20 minutes with 4 jobs (JOBS=N), seconds when the compiler cache has it"
echo "web: its logs: $dir/openmpt-configure.log and $dir/openmpt-make.log"
work=$("$root/scripts/openmpt-source.sh" "$dir" web)
echo "web: building libopenmpt $version for WebAssembly in $work"
cd "$work"
# --host: configure must not try to run what emcc compiles.
: >"$dir/openmpt-configure.log"
with_progress "configuring" quietly "$dir/openmpt-configure.log" emconfigure ./configure --host=i686-pc-linux-gnu --prefix="$prefix" \
  --disable-shared --enable-static --without-mpg123 --without-ogg --without-vorbis \
  --without-vorbisfile --without-zlib --without-portaudio --without-portaudiocpp \
  --without-sndfile --without-flac --without-pulseaudio --disable-openmpt123 \
  --disable-examples --disable-tests --disable-doxygen-doc \
  CXXFLAGS="-O2" CFLAGS="-O2"
: >"$dir/openmpt-make.log"
with_progress "compiling" quietly "$dir/openmpt-make.log" emmake make -j "${JOBS:-4}"
quietly "$dir/openmpt-make.log" emmake make install
elapsed=$(( $(date +%s) - began ))
printf 'web: libopenmpt ready in %s (%d:%02d)\n' "$prefix" $((elapsed / 60)) $((elapsed % 60))
