#!/usr/bin/env bash
# Unpacks real tracker modules for fuzz_tune's seeds from two Debian game data
# packages: tecnoballz-data (MOD) and pingus-data (Impulse Tracker and Scream Tracker
# 3). The .deb files are fetched with apt-get download through a private list (the
# system's lists stay as they are), and only the module files are kept, in
# DIR/tunes (default build/fuzz-deps); done once (DIR/tunes/.finished). Prints nothing
# when it succeeds; when the packages cannot be had it says so and fails, and the
# harness runs on its committed seeds alone.
#
#   scripts/fuzz-tunes.sh [DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build/fuzz-deps}")
tunes=$dir/tunes
if [ -f "$tunes/.finished" ]; then
  exit 0
fi
packages=(tecnoballz-data=0.93.1-10 pingus-data=0.7.6-5.1)

debs=$dir/debs
mkdir -p "$debs" "$dir/apt-bin/lists/partial"
log=$dir/tunes.log
: >"$log"
cat >"$dir/apt-bin/sources.list" <<LIST
deb http://deb.debian.org/debian bookworm main
LIST
apt_private=(-o "Dir::Etc::SourceList=$dir/apt-bin/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o "Dir::State::Lists=$dir/apt-bin/lists" -o "Dir::Cache=$dir/apt-bin/cache")
if ! ls "$debs"/*.deb >/dev/null 2>&1 || [ "$(ls "$debs"/*.deb | wc -l)" -lt ${#packages[@]} ]; then
  if ! { apt-get "${apt_private[@]}" update -qq &&
         (cd "$debs" && apt-get "${apt_private[@]}" download "${packages[@]}"); } >>"$log" 2>&1; then
    echo "fuzz: could not fetch ${packages[*]} (see $log); fuzz_tune runs on its own seeds" >&2
    exit 1
  fi
fi

rm -rf "$tunes" "$dir/unpacked"
mkdir -p "$tunes"
for deb in "$debs"/*.deb; do
  package=$(basename "$deb" | cut -d_ -f1)
  mkdir -p "$dir/unpacked/$package"
  dpkg-deb -x "$deb" "$dir/unpacked/$package"
  find "$dir/unpacked/$package" -type f \( -iname '*.mod' -o -iname '*.it' -o -iname '*.s3m' -o -iname '*.xm' \) \
    -exec sh -c 'for f; do cp "$f" "$0-$(basename "$f")"; done' "$tunes/$package" {} +
done
rm -rf "$dir/unpacked"
touch "$tunes/.finished"
