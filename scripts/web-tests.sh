#!/usr/bin/env bash
# Runs the browser tests (web/tests/*.test.js) in headless Chromium against build/web/.
# puppeteer-core (only the driver: it never downloads a browser) and axe-core (the
# accessibility rules the page is checked against) are installed from npm into
# build/web-node once.
#
#   scripts/web-tests.sh [node --test options]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
modules=$root/build/web-node
if [ ! -d "$modules/node_modules/puppeteer-core" ] || [ ! -d "$modules/node_modules/axe-core" ]; then
  echo "web: installing puppeteer-core and axe-core into $modules"
  mkdir -p "$modules"
  PUPPETEER_SKIP_DOWNLOAD=1 npm install --prefix "$modules" --no-audit --no-fund --silent \
    puppeteer-core@24 axe-core@4
fi
if [ ! -f "$root/build/web/demopack.wasm" ]; then
  echo "web: build the page first (make web)" >&2
  exit 1
fi
cd "$root"
# Each test has two minutes (the longest plays the package for some seconds of real
# time in the browser), so a page that hangs fails under the test's name.
NODE_PATH=$modules/node_modules exec node --test --test-timeout=120000 "$@" web/tests/*.test.js
