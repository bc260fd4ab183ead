#!/usr/bin/env bash
# Builds libopenmpt for WebAssembly from Debian's own source package, the same version
# as the native library, into DIR (default build/web-deps). Done once: a finished
# build (DIR/libopenmpt/lib/libopenmpt.a) is left alone.
#
#   scripts/web-openmpt.sh [DIR]
set -euo pipefail

version=0.6.9
debian_version=0.6.9-1  # the native libopenmpt-dev of Debian 12
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build/web-deps}")
prefix=$dir/libopenmpt
if [ -f "$prefix/lib/libopenmpt.a" ]; then
  exit 0
fi
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
mkdir -p "$dir/apt/lists/partial" "$dir/src"

# Runs a step with everything it prints (configure's probes print "em++: error: no
# input files" on a good build, apt-get source a notice about the packaging's git
# repository) kept in LOG; shown only when the step fails.
quietly() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    echo "web: '$*' failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# A private deb-src list, so the system's own lists stay as they are.
tarball=$dir/src/libopenmpt_$version.orig.tar.gz
if [ ! -f "$tarball" ]; then
  cat >"$dir/apt/sources.list" <<LIST
deb-src http://deb.debian.org/debian bookworm main
LIST
  apt_private=(-o "Dir::Etc::SourceList=$dir/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
               -o "Dir::State::Lists=$dir/apt/lists")
  echo "web: fetching Debian's libopenmpt $version source"
  : >"$dir/apt.log"
  quietly "$dir/apt.log" apt-get "${apt_private[@]}" update -qq
  (cd "$dir/src" && quietly "$dir/apt.log" apt-get "${apt_private[@]}" source --download-only "libopenmpt=$debian_version")
fi
if [ ! -f "$tarball" ]; then
  echo "web: apt-get did not deliver $tarball" >&2
  exit 1
fi

work=$dir/src/libopenmpt-$version+release.autotools
rm -rf "$work"
tar -C "$dir/src" -xzf "$tarball"
if [ ! -d "$work" ]; then
  work=$(find "$dir/src" -maxdepth 1 -type d -name "libopenmpt-$version*" | head -n 1)
fi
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
