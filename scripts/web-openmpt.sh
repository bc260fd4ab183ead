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

work=$("$root/scripts/openmpt-source.sh" "$dir" web)
echo "web: building libopenmpt $version for WebAssembly in $work"
cd "$work"
# --host: configure must not try to run what emcc compiles.
: >"$dir/openmpt-configure.log"
quietly "$dir/openmpt-configure.log" emconfigure ./configure --host=i686-pc-linux-gnu --prefix="$prefix" \
  --disable-shared --enable-static --without-mpg123 --without-ogg --without-vorbis \
  --without-vorbisfile --without-zlib --without-portaudio --without-portaudiocpp \
  --without-sndfile --without-flac --without-pulseaudio --disable-openmpt123 \
  --disable-examples --disable-tests --disable-doxygen-doc \
  CXXFLAGS="-O2" CFLAGS="-O2"
: >"$dir/openmpt-make.log"
quietly "$dir/openmpt-make.log" emmake make -j "${JOBS:-4}"
quietly "$dir/openmpt-make.log" emmake make install
echo "web: libopenmpt ready in $prefix"
