#!/usr/bin/env bash
# Installs the Debian packages demopack builds and tests with. Idempotent:
# packages already present are left alone, and apt is only asked when one is missing.
#
#   scripts/install-deps.sh [GROUP...]
#
# With no argument it installs what every build needs; each GROUP adds the packages
# of one make target that the others do not need.
# Runs on a bare Debian root (needs only bash, dpkg and apt, all in the minimal
# variant), so it can install make itself.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libopenmpt-dev libsdl2-dev libasound2-dev libpng-dev libcli11-dev libdivide-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  nettle-dev libxxhash-dev nlohmann-json3-dev
)
for group in "$@"; do
  case "$group" in
    fresh-check) packages+=(mmdebstrap) ;;   # make fresh-check: a minimal Debian root
    # make package: dpkg-shlibdeps finds the runtime dependencies, lintian checks the
    # package, man-db and groff check the manual page.
    package) packages+=(dpkg-dev lintian man-db groff-base) ;;
    # make test: the window's title on a real X server; man-db and groff check the manual
    # page, zsh runs its completion; FFmpeg's own ffmpeg and ffprobe read recordings back
    # as players do.
    test) packages+=(xvfb x11-utils man-db groff-base zsh ffmpeg) ;;
    # bench/whole_process.sh, recording_formats.sh: whole-process times; bench_stretches:
    # FFmpeg's own tool on the same frames.
    bench) packages+=(hyperfine ffmpeg) ;;
    web)                                     # make web / test-web (docs/web.md)
      # emcc's optimizer runs under node and needs Debian's acorn; apt-get source
      # (scripts/web-openmpt.sh) needs dpkg-dev.
      packages+=(emscripten node-acorn chromium dpkg-dev python3)
      command -v node >/dev/null || packages+=(nodejs)
      command -v npm >/dev/null || packages+=(npm)
      ;;
    # make fuzz: clang and its libFuzzer runtime; apt-get source (scripts/openmpt-source.sh,
    # for the instrumented libopenmpt) needs dpkg-dev.
    fuzz) packages+=(clang libclang-rt-14-dev dpkg-dev) ;;
    *)
      echo "install-deps: unknown group '$group' (groups: fresh-check, package, test, bench, web, fuzz)" >&2
      exit 2 ;;
  esac
done

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: this script installs Debian 12 packages with apt; on another system" >&2
  echo "install the equivalents of: ${packages[*]}" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "demopack needs these Debian packages: ${missing[*]}" >&2
  echo "Install them with:  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
