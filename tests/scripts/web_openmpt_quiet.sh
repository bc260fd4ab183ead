#!/usr/bin/env bash
# scripts/web-openmpt.sh with a stand-in libopenmpt source and stand-in emconfigure and
# emmake that print what the real ones print on a good build (configure's probes:
# "em++: error: no input files"): a good build says only its own "web:" lines (first how
# long the build usually takes and where its logs are, then its progress while it
# compiles: the stand-in make goes on only once a progress line was said), and a failing
# step shows the end of its log and fails.
#
#   tests/scripts/web_openmpt_quiet.sh
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# Stand-ins on PATH: they make the noise, then run the step.
mkdir -p "$work/bin"
for tool in emconfigure emmake; do
  cat >"$work/bin/$tool" <<'STUB'
#!/usr/bin/env bash
echo "em++: error: no input files" >&2
exec "$@"
STUB
  chmod +x "$work/bin/$tool"
done

# A source tarball whose configure writes a Makefile that installs an empty library.
source_dir="$work/tarball/libopenmpt-0.6.9+release.autotools"
mkdir -p "$source_dir"
cat >"$source_dir/configure" <<'CONFIGURE'
#!/usr/bin/env bash
echo "checking for a working C++ compiler... yes"
echo "configure: WARNING: using cross tools not prefixed with host triplet" >&2
[ -z "${FAIL_CONFIGURE:-}" ] || { echo "configure: error: no compiler" >&2; exit 1; }
for arg; do case $arg in --prefix=*) prefix=${arg#--prefix=} ;; esac; done
printf 'all:\n\t@echo compiling; echo "warning: a compiler warning" >&2\n\t@until grep -q "files compiled" "$$SAID"; do sleep 0.05; done\ninstall:\n\tmkdir -p %s/lib && touch %s/lib/libopenmpt.a\n' \
  "$prefix" "$prefix" >Makefile
CONFIGURE
chmod +x "$source_dir/configure"

run() {  # DIR: a fresh web-deps folder with the tarball in place
  mkdir -p "$1/src"
  tar -C "$work/tarball" -czf "$1/src/libopenmpt_0.6.9.orig.tar.gz" libopenmpt-0.6.9+release.autotools
  SAID="$1.said" WEB_PROGRESS_SECONDS=1 PATH="$work/bin:$PATH" JOBS=2 "$root/scripts/web-openmpt.sh" "$1" \
    >"$1.said" 2>&1
}

run "$work/good" || fail "a good build failed: $(cat "$work/good.said")"
[ -f "$work/good/libopenmpt/lib/libopenmpt.a" ] || fail "no library installed"
if grep -v "^web: " "$work/good.said"; then fail "a good build printed more than its own lines"; fi
grep -q "em++: error: no input files" "$work/good/openmpt-configure.log" || fail "configure's output is not in its log"
head -n 1 "$work/good.said" | grep -q "usually takes .* minutes" || fail "no word of how long it takes: $(cat "$work/good.said")"
grep -q "its logs: $work/good/openmpt-configure.log and $work/good/openmpt-make.log" "$work/good.said" ||
  fail "no word of where its logs are: $(cat "$work/good.said")"
grep -q "^web: libopenmpt: compiling, 0:[0-9][0-9] so far, 0 of 0 files compiled$" "$work/good.said" ||
  fail "no progress while it compiles: $(cat "$work/good.said")"

FAIL_CONFIGURE=1 run "$work/bad" && fail "a failing configure was taken for a good build"
grep -q "failed; the end of .*openmpt-configure.log" "$work/bad.said" || fail "no word of the failed step: $(cat "$work/bad.said")"
grep -q "configure: error: no compiler" "$work/bad.said" || fail "the failure's own words are not shown"
echo "ok"
