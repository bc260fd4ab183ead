# Sourced by the window tests in this folder: a scratch folder and a private Xvfb server
# for one test, gone when the test ends however it ends.
#
#   . "$(dirname "$0")/private_x_server.sh"
#   x11_require Xvfb xwininfo ...   exit 77 (skipped) unless every tool is installed
#   x11_scratch                     $work, removed at exit (kept and named with KEEP=1)
#   x11_start_server                Xvfb on the first free display, DISPLAY set to it
#   poll COMMAND SECONDS            true once COMMAND is
#
# The test puts its demopack process in run_pid; at exit it is killed with
# $run_kill_signal (KILL unless the test says otherwise), then the server ends. With
# poll_stops_with_run set, a poll fails as soon as that process has ended.

run_pid=
xvfb_pid=
run_kill_signal=${run_kill_signal:-KILL}

x11_require() {
  local tool package
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 && continue
    case "$tool" in
      Xvfb) package=xvfb ;;
      xdotool) package=xdotool ;;
      ffprobe) package=ffmpeg ;;
      *) package=x11-utils ;;
    esac
    echo "skipped: $tool is not installed (apt-get install $package)"
    exit 77
  done
}

x11_cleanup() {
  [ -n "$run_pid" ] && kill "-$run_kill_signal" "$run_pid" 2>/dev/null && wait "$run_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  if [ -n "${KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}

x11_scratch() {
  work=$(mktemp -d)
  trap x11_cleanup EXIT
  trap 'exit 1' INT TERM HUP
}

# Polls `$1` (a command) every 0.05 s for up to $2 seconds: a bound for a broken build,
# far beyond what a loaded machine needs.
poll() {
  local tries=$(($2 * 20))
  while ! eval "$1"; do
    if [ -n "${poll_stops_with_run:-}" ] && [ -n "$run_pid" ] && ! kill -0 "$run_pid" 2>/dev/null; then
      return 1  # the run ended
    fi
    tries=$((tries - 1))
    [ "$tries" -le 0 ] && return 1
    sleep 0.05
  done
}

# Xvfb takes the first free display and writes its number to descriptor 3; -noreset
# keeps it from resetting when the display check's connection closes, which would
# refuse the window's connection that follows.
x11_start_server() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  if ! poll '[ -s "$work/display" ]' 20; then
    echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
  unset WAYLAND_DISPLAY SDL_VIDEODRIVER
}
