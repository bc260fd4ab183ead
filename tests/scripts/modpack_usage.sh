#!/usr/bin/env bash
# The build-time packer's usage errors: one line on standard error, status 2, like the
# demopack command's; a failure of the work itself is status 1.
#
#   tests/scripts/modpack_usage.sh MODPACK
set -uo pipefail
modpack="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

expect() {  # STATUS MESSAGE ARGS...
  local status=$1 message=$2
  shift 2
  "$modpack" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -ne "$status" ] || [ "$(cat "$work/err")" != "$message" ] || [ -s "$work/out" ]; then
    echo "FAIL: modpack $*: status $got, said: $(cat "$work/err")"
    failed=1
  fi
}

expect 2 "modpack: which command? pack or unpack (modpack --help shows the usage)"
expect 2 "modpack: which command? pack or unpack (modpack --help shows the usage)" zip
expect 2 "modpack pack: IMAGE is required (modpack --help shows the usage)" pack
expect 2 "modpack unpack: OUT is required (modpack --help shows the usage)" unpack x
expect 2 "modpack pack: the following argument was not expected: c (modpack --help shows the usage)" \
  pack a b c
expect 1 "modpack: file access failed (cannot open $work/none for reading)" pack "$work/none" "$work/out.inf"
[ "$failed" -eq 0 ] && echo ok
exit "$failed"
