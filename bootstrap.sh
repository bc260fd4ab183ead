#!/bin/sh
# Builds and runs demopack on a Debian 12 machine that has nothing but this tree:
# no make, no compiler, no cmake are needed beforehand.
#
#   ./bootstrap.sh demo   install what is missing, build demopack, run the package
#   ./bootstrap.sh test   install what is missing, build what the tests need, run them
#
# Anything after the command goes to make (for example JOBS=4). Those who already
# have the packages can run `make demo` and `make test` directly.
set -eu

usage() {
  cat <<'TEXT'
usage: ./bootstrap.sh demo|test [MAKE-VARIABLE=VALUE...]

  demo   installs the Debian packages demopack needs (make included), builds the
         demopack command and runs the package: in a window with sound when there
         is a display, otherwise it records the package to demo.mp4.
  test   installs the packages, builds what the tests need and runs the whole
         test suite.

Installing needs root; without it the missing packages are listed with the
command that installs them. Example:  ./bootstrap.sh test JOBS=4
TEXT
}

case "${1-}" in
  demo | test) target=$1; shift ;;
  -h | --help | help) usage; exit 0 ;;
  '') usage >&2; exit 2 ;;
  *) echo "bootstrap: unknown command '$1' (demo or test)" >&2; usage >&2; exit 2 ;;
esac

cd -- "$(dirname -- "$0")"
scripts/install-deps.sh
exec make "$target" "$@"
