#!/bin/bash
# What is watched is what is recorded: a window run on a private Xvfb server, given a
# key (for PAUSE) and the skip key twice (Page Down: out of HYPZOOM, out of HOLD) with
# xdotool, writes its input log, capture and WAV file; `run --headless --input LOG` and
# `record --lossless --input LOG` of the same commands make that run again, byte for
# byte. Exit 77 (skipped) without Xvfb, xdotool or xprop.
#   input_log.sh DEMOPACK
set -u
. "$(dirname "$0")/private_x_server.sh"
x11_require Xvfb xdotool xwininfo xprop ffprobe
demopack=$(realpath "$1")
x11_scratch
x11_start_server
export SDL_AUDIODRIVER=dummy

commands=("SET ORPHEA=2511100,C:\\SOUND" "BRIO C:\\TUNES\\DEMO.MOD" "PAUSE" "HYPZOOM" "HOLD 30" "LOGOSHOW" "HOLD 3")

window_id() { xwininfo -root -tree 2>/dev/null | awk '/"demopack/ { print $1; exit }'; }
title() { LC_ALL=C.UTF-8 xprop -id "$(window_id)" _NET_WM_NAME 2>/dev/null; }
# A key to the focused window, as a user's keyboard gives it (XTEST).
press() { xdotool windowfocus --sync "$(window_id)" 2>/dev/null; xdotool key "$1"; }

(cd "$work" && exec "$demopack" run --mute --capture window.cap --wav window.wav --input-log window.txt \
   "${commands[@]}") >"$work/window.out" 2>&1 &
run_pid=$!
# PAUSE waits for a key: the console says so; the key goes on.
if ! poll '[ -n "$(window_id)" ] && grep -q "Press any key" "$work/window.out"' 60; then
  echo "FAIL: the window never came to PAUSE"; cat "$work/window.out"; exit 1
fi
press space
# HYPZOOM runs (its name in the title): the skip key ends it; then HOLD 30, ended too.
for program in HYPZOOM HOLD; do
  if ! poll 'title | grep -q "$program"' 60; then
    echo "FAIL: $program never ran"; title; cat "$work/window.out"; exit 1
  fi
  press Next
done
if ! poll '! kill -0 "$run_pid" 2>/dev/null' 120; then
  echo "FAIL: the window run did not end"; exit 1
fi
wait "$run_pid"
status=$?
run_pid=
if [ "$status" -ne 0 ]; then echo "FAIL: the window run ended with $status"; cat "$work/window.out"; exit 1; fi
failed=0
for input in "key 3920" "skip"; do
  if ! grep -q "^[0-9]* $input\$" "$work/window.txt"; then
    echo "FAIL: the log has no \"$input\""; cat "$work/window.txt"; failed=1
  fi
done
[ "$(grep -c ' skip$' "$work/window.txt")" -eq 2 ] || { echo "FAIL: not two skips"; cat "$work/window.txt"; failed=1; }

# The same commands with the log: headless, and recorded without loss.
(cd "$work" && "$demopack" run --headless --input window.txt --capture headless.cap --wav headless.wav \
   "${commands[@]}") >"$work/headless.out" 2>&1 || { echo "FAIL: the replay failed"; cat "$work/headless.out"; exit 1; }
(cd "$work" && "$demopack" record recorded.mkv --lossless --input window.txt --capture recorded.cap \
   "${commands[@]}") >"$work/record.out" 2>&1 || { echo "FAIL: the recording failed"; cat "$work/record.out"; exit 1; }
for copy in headless recorded; do
  if ! cmp -s "$work/window.cap" "$work/$copy.cap"; then
    echo "FAIL: the $copy run's capture differs from the window's"; failed=1
  fi
done
cmp -s "$work/window.wav" "$work/headless.wav" || { echo "FAIL: the replay's WAV differs from the window's"; failed=1; }
frames=$(( $(stat -c %s "$work/window.cap") / 64768 ))
video_frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
               -of csv=p=0 "$work/recorded.mkv")
[ "$video_frames" = "$frames" ] || { echo "FAIL: the recording holds $video_frames frames, the window showed $frames"; failed=1; }
# Every picture of the recording is the window's, pixel for pixel (the capture's DAC
# widened from 6 to 8 bits as the display does it), where the window showed mode 13h (a
# capture holds no text screen: its frames before the first picture are left out).
ffmpeg -v error -i "$work/recorded.mkv" -f rawvideo -pix_fmt rgb24 "$work/recorded.rgb" ||
  { echo "FAIL: the recording does not decode"; failed=1; }
python3 - "$work/window.cap" "$work/recorded.rgb" <<'PY' || failed=1
import sys
capture, video = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
size, widen = 768 + 64000, lambda v: ((v & 63) << 2) | ((v & 63) >> 4)
compared = 0
for n in range(len(capture) // size):
    frame = capture[n * size:(n + 1) * size]
    pixels, rgb = frame[768:], bytearray(64000 * 3)
    if compared == 0 and not any(pixels):
        continue
    compared += 1
    for c in range(3):
        rgb[c::3] = pixels.translate(bytes(widen(frame[3 * i + c]) for i in range(256)))
    if video[n * 192000:(n + 1) * 192000] != rgb:
        sys.exit(f"FAIL: the recording's frame {n + 1} is not the window's")
if compared < 100:
    sys.exit(f"FAIL: only {compared} pictures to compare")
PY
[ "$failed" -eq 0 ] && echo "ok: the window run's $frames frames, replayed headless and recorded, byte for byte"
exit "$failed"
