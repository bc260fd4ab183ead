#!/usr/bin/env bash
# make web-dist: the page of build/web/ as one archive to put on any static host.
#
#   scripts/web-dist.sh [WEB_FOLDER [OUT_FOLDER]]     (defaults build/web and build)
#
# Writes OUT_FOLDER/demopack-web-VERSION.tar.gz and .zip, each holding one folder
# demopack-web-VERSION/ with the page's files and a README.txt on hosting it. The
# archives are the same for the same files: names sorted, owner root, every time the
# one of the page's index.html.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
web=${1:-$root/build/web}
out=${2:-$root/build}
files=(index.html page.css page.js sound-worklet.js timeline.js timeline.css demopack.js demopack.wasm)
for f in "${files[@]}"; do
  [ -f "$web/$f" ] || { echo "web-dist: $web/$f is missing (make web builds the page)" >&2; exit 1; }
done
# The version the page shows in its footer.
version=$(sed -n 's:.*<span id="version">\([^<]*\)</span>.*:\1:p' "$web/index.html")
case $version in
  '' | *@* | */* | *' '*) echo "web-dist: no version in $web/index.html's footer" >&2; exit 1 ;;
esac
name=demopack-web-$version

stage=$(mktemp -d "$out/.web-dist.XXXXXX")
trap 'rm -rf -- "$stage"' EXIT
mkdir "$stage/$name"
cp -- "${files[@]/#/$web/}" "$stage/$name/"
sed "s/@VERSION@/$version/g" "$root/web/hosting-README.txt" >"$stage/$name/README.txt"
chmod 644 "$stage/$name"/*
chmod 755 "$stage/$name"
touch -r "$web/index.html" "$stage/$name" "$stage/$name"/*

tar --sort=name --owner=0 --group=0 --numeric-owner -C "$stage" -cf - "$name" \
  | gzip -9n >"$stage/$name.tar.gz"
python3 - "$stage" "$name" <<'PY'
import os, sys, zipfile
stage, name = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(os.path.join(stage, name + ".zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for f in sorted(os.listdir(os.path.join(stage, name))):
        z.write(os.path.join(stage, name, f), f"{name}/{f}")
PY
mv -f -- "$stage/$name.tar.gz" "$stage/$name.zip" "$out/"
echo "web-dist: $out/$name.tar.gz and $out/$name.zip"
