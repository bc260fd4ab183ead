#!/usr/bin/env bash
# Fetches Debian's own libopenmpt source package, the same version as the native
# library, into DIR/src (once: the tarball is kept), unpacks a fresh copy there and
# prints the unpacked folder. Shared by the builds that need libopenmpt compiled
# their own way: WebAssembly (scripts/web-openmpt.sh) and the instrumented library of
# the fuzz harnesses (scripts/fuzz-openmpt.sh). LABEL starts its messages; with
# OPENMPT_SOURCE_QUIET set it says nothing unless a step fails.
#
#   scripts/openmpt-source.sh DIR LABEL
set -euo pipefail

version=0.6.9
debian_version=0.6.9-1  # the native libopenmpt-dev of Debian 12
dir=$(realpath -m "$1")
label=${2:-openmpt}
mkdir -p "$dir/apt/lists/partial" "$dir/src"

# Runs a step with everything it prints (apt-get source prints a notice about the
# packaging's git repository) kept in LOG; shown only when the step fails.
quietly() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    echo "$label: '$*' failed; the end of $log:" >&2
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
  if [ -z "${OPENMPT_SOURCE_QUIET:-}" ]; then echo "$label: fetching Debian's libopenmpt $version source" >&2; fi
  : >"$dir/apt.log"
  quietly "$dir/apt.log" apt-get "${apt_private[@]}" update -qq
  (cd "$dir/src" && quietly "$dir/apt.log" apt-get "${apt_private[@]}" source --download-only "libopenmpt=$debian_version")
fi
if [ ! -f "$tarball" ]; then
  echo "$label: apt-get did not deliver $tarball" >&2
  exit 1
fi

work=$dir/src/libopenmpt-$version+release.autotools
rm -rf "$work"
tar -C "$dir/src" -xzf "$tarball"
if [ ! -d "$work" ]; then
  work=$(find "$dir/src" -maxdepth 1 -type d -name "libopenmpt-$version*" | head -n 1)
fi
if [ -z "$work" ] || [ ! -d "$work" ]; then
  echo "$label: $tarball holds no libopenmpt-$version folder" >&2
  exit 1
fi
echo "$work"
