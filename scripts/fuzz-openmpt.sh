#!/usr/bin/env bash
# Builds libopenmpt for the fuzz harnesses from Debian's own source package (the same
# version as the native library): a static library compiled with clang and
# -fsanitize=fuzzer-no-link,address,undefined, so the fuzzer sees coverage inside the
# player and the sanitizers watch its reads and writes. Installed into DIR/libopenmpt
# (default build/fuzz-deps), once: a finished build leaves DIR/libopenmpt/.finished
# and is then left alone. Prints nothing when it succeeds.
#
#   scripts/fuzz-openmpt.sh [DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build/fuzz-deps}")
prefix=$dir/libopenmpt
if [ -f "$prefix/.finished" ]; then
  exit 0
fi

quietly() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    echo "fuzz: '$*' failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

work=$(OPENMPT_SOURCE_QUIET=1 "$root/scripts/openmpt-source.sh" "$dir" fuzz)
rm -rf "$prefix"
cd "$work"
# The same flags as the rooms of the fuzz preset: coverage for the fuzzer, address and
# undefined-behaviour checks that stop at the first report.
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
: >"$dir/openmpt-configure.log"
quietly "$dir/openmpt-configure.log" ./configure --prefix="$prefix" \
  --disable-shared --enable-static --without-mpg123 --without-ogg --without-vorbis \
  --without-vorbisfile --without-zlib --without-portaudio --without-portaudiocpp \
  --without-sndfile --without-flac --without-pulseaudio --disable-openmpt123 \
  --disable-examples --disable-tests --disable-doxygen-doc \
  CC=clang CXX=clang++ CFLAGS="$flags" CXXFLAGS="$flags" LDFLAGS="-fsanitize=address,undefined"
: >"$dir/openmpt-make.log"
quietly "$dir/openmpt-make.log" make -j "${JOBS:-4}"
quietly "$dir/openmpt-make.log" make install
touch "$prefix/.finished"
