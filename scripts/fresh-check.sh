#!/usr/bin/env bash
# make fresh-check: the README's quick start on a machine that has nothing but the clone.
#
# Builds a minimal Debian 12 root (mmdebstrap, minbase variant) from the Debian mirror
# this machine's apt uses, puts a clean clone of the current commit in it and runs the
# two commands of the README's quick start there exactly as written, with no display
# (so the demo records), one after the other. Then it builds the Debian package there
# (make package) and installs it with apt-get into a second minimal root that never had
# the build dependencies, where the installed demopack must run, record and show its
# manual page. Fails if any step fails. The roots are
# unmounted and removed on every end: success, failure, Ctrl+C, SIGTERM, SIGHUP.
# Nothing is kept between runs. Needs root (it builds and enters a chroot).
#
# Environment: JOBS (passed to make inside the root), TMPDIR (where the root is built,
# default /var/tmp; it needs a few GiB).
set -euo pipefail

readonly me=fresh-check
readonly clone_dir=/root/demopack         # where the clone lives inside the root
say() { printf '%s: %s\n' "$me" "$*" >&2; }
die() { say "$*"; exit 1; }

repo=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || die "needs root: it builds a Debian root with mmdebstrap and enters it with chroot"
"$repo/scripts/install-deps.sh" fresh-check

commit=$(git -C "$repo" rev-parse --verify HEAD)
if [ -n "$(git -C "$repo" status --porcelain)" ]; then
  say "note: the working tree has changes that are not committed; they are not part of the check"
fi

# --- timing ------------------------------------------------------------------------
started=$EPOCHREALTIME
elapsed() {   # seconds since $1 (an EPOCHREALTIME value), one decimal
  local now=$EPOCHREALTIME
  local us=$(( ${now//[.,]/} - ${1//[.,]/} ))
  printf '%d.%d' $((us / 1000000)) $(( (us % 1000000) / 100000 ))
}
minutes() {   # "1 min 23.4 s" for a seconds.decimal value
  local s=${1%.*} d=${1#*.}
  if [ "$s" -ge 60 ]; then printf '%d min %d.%s s' $((s / 60)) $((s % 60)) "$d"; else printf '%s s' "$1"; fi
}
timings=()

# --- the work folder and its removal on every end ------------------------------------
readonly parent=${TMPDIR:-/var/tmp}
work='' root='' step_pid='' step_name='' step_start=''

mounts_under() {   # mount points at or below $1, deepest first
  awk -v base="$1" '{ p = $5; gsub(/\\040/, " ", p); if (p == base || index(p, base "/") == 1) print p }' \
    /proc/self/mountinfo | sort -r
}

stop_processes_in() {   # ends every process whose root is the folder $1, by pid
  local round pid left
  for round in 1 2 3 4 5 6 7 8 9 10 11; do
    left=0
    for pid in /proc/[0-9]*; do
      if [ "$(readlink "$pid/root" 2>/dev/null)" = "$1" ]; then
        left=1
        if [ "$round" -lt 10 ]; then kill -TERM "${pid#/proc/}" 2>/dev/null || true
        else kill -KILL "${pid#/proc/}" 2>/dev/null || true; fi
      fi
    done
    [ "$left" -eq 0 ] && break
    sleep 0.5
  done
}

# Removes a work folder: stops what runs in its root, unmounts everything below it and
# only then deletes it, never crossing into another file system.
remove_work_folder() {
  local dir=$1 m
  stop_processes_in "$dir/root"
  stop_processes_in "$dir/installed"
  while read -r m; do
    [ -n "$m" ] && { umount "$m" 2>/dev/null || umount -l "$m"; }
  done < <(mounts_under "$dir")
  if [ -n "$(mounts_under "$dir")" ]; then
    say "could not unmount everything under $dir; it is left in place:"
    mounts_under "$dir" >&2
    return 1
  fi
  rm -rf --one-file-system -- "$dir"
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  trap '' INT TERM HUP   # the cleanup itself is not interrupted
  set +e
  local t=$EPOCHREALTIME
  if [ -n "$step_pid" ]; then
    timings+=("$step_name: $(minutes "$(elapsed "$step_start")"), interrupted")
    # The step running now, with everything in its process group.
    kill -TERM -- "-$step_pid" 2>/dev/null
  fi
  if [ -n "$work" ]; then
    remove_work_folder "$work" || { [ "$status" -eq 0 ] && status=1; }
  fi
  timings+=("cleanup: $(minutes "$(elapsed "$t")")")
  say "times:"
  local line
  for line in "${timings[@]}"; do printf '  %s\n' "$line" >&2; done
  printf '  total: %s\n' "$(minutes "$(elapsed "$started")")" >&2
  case $status in
    0) say "passed (commit $commit)" ;;
    129 | 130 | 143) say "interrupted (status $status)" ;;
    *) say "FAILED (status $status)" ;;
  esac
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Folders of earlier runs that were killed outright (their owner is gone) go first.
for old in "$parent"/demopack-fresh.*; do
  [ -f "$old/owner" ] || continue
  owner=$(cat "$old/owner")
  case $owner in '' | *[!0-9]*) continue ;; esac
  grep -qs fresh-check "/proc/$owner/cmdline" && continue
  say "removing $old, left by an earlier run"
  remove_work_folder "$old"
done

work=$(realpath "$(mktemp -d "$parent/demopack-fresh.XXXXXX")")
echo $$ >"$work/owner"
chmod 755 "$work"   # apt downloads as its own user, which must reach the root
root=$work/root

# Runs one timed step in its own process group, so that an interruption reaches all of
# it and nothing else; the trap stays responsive while it runs.
step() {
  step_name=$1; shift
  say "== $step_name"
  step_start=$EPOCHREALTIME
  local status=0
  set -m
  "$@" </dev/null &
  step_pid=$!
  set +m
  wait "$step_pid" || status=$?
  step_pid=
  local took
  took=$(minutes "$(elapsed "$step_start")")$([ "$status" -eq 0 ] || echo ", failed with status $status")
  timings+=("$step_name: $took")
  say "$step_name: $took"
  return "$status"
}

# --- the Debian entries of this machine's apt sources ---------------------------------
# One-line entries and deb822 stanzas for bookworm suites, as apt reads them
# (sources.list, sources.list.d/*.list and *.sources); other repositories are left out.
debian_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^bookworm/) { print; next } }' "$f" \
      >>"$work/debian.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         { keep = 0; off = 0; n = split($0, line, "\n"); out = ""
           for (i = 1; i <= n; i++) {
             if (line[i] ~ /^#/) continue
             out = out line[i] "\n"
             if (line[i] ~ /^Suites:/ && line[i] ~ /[ \t]bookworm/) keep = 1
             if (line[i] ~ /^Types:/ && line[i] !~ /[ \t]deb([ \t]|$)/) off = 1
             if (line[i] ~ /^Enabled:[ \t]*no/) off = 1
           }
           if (keep && !off) printf "%s\n", out }' "$f" >>"$work/debian.sources"
  done
  mirrors=()
  [ -s "$work/debian.list" ] && mirrors+=("$work/debian.list")
  [ -s "$work/debian.sources" ] && mirrors+=("$work/debian.sources")
  if [ ${#mirrors[@]} -eq 0 ]; then
    say "note: no Debian 12 entry in this machine's apt sources; using mmdebstrap's default mirror"
  else
    say "Debian sources for the root:"
    cat "${mirrors[@]}" | sed '/^$/d; s/^/    /' >&2
  fi
}

# --- the steps -----------------------------------------------------------------------
mirrors=()
debian_sources

step "minimal Debian 12 root (mmdebstrap --variant=minbase)" \
  mmdebstrap --variant=minbase --mode=root bookworm "$root" "${mirrors[@]}"

# Makes a root ready to enter: /proc, /dev, /sys and this machine's name servers.
prepare_root() {
  mount -t proc proc "$1/proc"
  mount --rbind /dev "$1/dev" && mount --make-rslave "$1/dev"
  mount --rbind /sys "$1/sys" && mount --make-rslave "$1/sys"
  rm -f "$1/etc/resolv.conf" && cp -L /etc/resolv.conf "$1/etc/resolv.conf"
}
prepare_root "$root"

clone() {
  git clone --quiet --no-local --no-checkout -- "$repo" "$root$clone_dir"
  git -C "$root$clone_dir" fetch --quiet \
    --upload-pack='git -c uploadpack.allowAnySHA1InWant=true upload-pack' origin "$commit"
  git -C "$root$clone_dir" -c advice.detachedHead=false checkout --quiet --detach "$commit"
}
step "clean clone of $commit" clone

# The quick start's commands, read from the README of the clone.
mapfile -t commands < <(awk '/^## Quick start/ { q = 1; next }
                             q && /^## / { exit }
                             q && /^```/ { if (block) exit; block = 1; next }
                             block && NF { print }' "$root$clone_dir/README.md")
[ ${#commands[@]} -eq 2 ] || die "the README's quick start should hold two commands; found ${#commands[@]}"

# A new user's shell in a root: a login environment with no display.
in_a_root() {   # ROOT FOLDER COMMAND
  # shellcheck disable=SC2016  # $1 and $2 belong to the shell in the root
  chroot "$1" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/sh \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TERM="${TERM:-dumb}" ${JOBS:+JOBS="$JOBS"} \
    /bin/sh -c 'cd "$1" && eval "$2"' sh "$2" "$3"
}
in_root() { in_a_root "$root" "$clone_dir" "$1"; }
for c in "${commands[@]}"; do
  step "$c" in_root "$c"
done

video=$root$clone_dir/demo.mp4
[ -s "$video" ] || die "the demo ran without a display but left no demo.mp4"
say "the demo recorded demo.mp4 ($(stat -c %s "$video") bytes)"

# --- The Debian package, installed where nothing was built ----------------------------
step "make package" in_root "make package"
mapfile -t debs < <(find "$root$clone_dir/build" -maxdepth 1 -name 'demopack_*.deb')
[ ${#debs[@]} -eq 1 ] || die "make package should leave one demopack_*.deb in build/; found ${#debs[@]}"
deb_name=$(basename "${debs[0]}")
say "the package is $deb_name ($(stat -c %s "${debs[0]}") bytes)"

installed=$work/installed
step "second minimal Debian 12 root, without the build dependencies" \
  mmdebstrap --variant=minbase --mode=root bookworm "$installed" "${mirrors[@]}"
prepare_root "$installed"
cp -- "${debs[0]}" "$installed/root/$deb_name"
in_installed() { in_a_root "$installed" /root "$1"; }
step "apt-get install ./$deb_name man-db" in_installed \
  "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ./$deb_name man-db"
for c in "demopack --version" "demopack run --headless" "demopack record one.png LOGOSHOW" \
         "demopack record clip.mp4 LOGOSHOW" "man -P cat demopack >man.txt && head -5 man.txt" \
         "bash -c '. /usr/share/bash-completion/completions/demopack && complete -p demopack'"; do
  step "installed: $c" in_installed "$c"
done
for f in one.png clip.mp4 man.txt; do
  [ -s "$installed/root/$f" ] || die "the installed demopack left no $f"
done
say "the installed package ran: one.png $(stat -c %s "$installed/root/one.png") bytes, clip.mp4 $(stat -c %s "$installed/root/clip.mp4") bytes"
