#!/usr/bin/env bash
# Two builds' decks side by side on one private Xvfb, captured together for
# SECS (5) s at 60 frames a second while both play the same track (or, with
# STATE=rest, with nothing loaded), so their motion can be compared by eye:
#   OUT/side-by-side.mp4   the capture, before on the left, after on the right
#   OUT/frames.png         FRAMES (8) consecutive frames of each, one row each
#   and a line per side: how many of the captured frames changed in it, as
#   changes a second (the rate its motion really runs at).
# PANEL=<label> (radio, eq, ...) opens that panel beside each deck and captures
# the two panel windows instead of the decks.
# Usage: bench/desktop/capture.sh BEFORE_HOST AFTER_HOST [OUT]
#   (bench-desktop-host of each build; OUT defaults to build/captures).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
before=${1:?before host}
after=${2:?after host}
out=${3:-$here/../../build/captures}
secs=${SECS:-5}
frames=${FRAMES:-8}
state=${STATE:-playing}
panel=${PANEL:-}
for c in ffmpeg xdotool xwininfo python3; do command -v "$c" >/dev/null || { echo "skipped: $c is missing"; exit 0; }; done
mkdir -p "$out"
. "$here/../../tests/gui/xvfb.sh"
start_xvfb
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill -9 -- -"$p" 2>/dev/null || true; done; stop_xvfb; rm -rf "$work"; }
trap cleanup EXIT
export SDL_AUDIODRIVER=dummy NO_AT_BRIDGE=1 GTK_A11Y=none
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=600" -ac 2 -b:a 128k "$work/track.mp3"
echo "$work/track.mp3" >"$work/one.txt"

start() {  # name host x -> window id
  local h=$work/home-$1 mark=painted
  mkdir -p "$h/run" "$h/share/dir.azavovizizavav.adi" && chmod 700 "$h/run"
  # The deck puts itself where its settings say.
  printf '{"win_x":%s,"win_y":40}\n' "$3" >"$h/share/dir.azavovizizavav.adi/settings.json"
  local play=()
  if [ "$state" = playing ]; then play=(SPINDREL_BENCH_PLAY="$work/one.txt" SPINDREL_BENCH_PANELS="$panel"); mark=playing; fi
  env HOME="$h" XDG_DATA_HOME="$h/share" XDG_CONFIG_HOME="$h/config" XDG_CACHE_HOME="$h/cache" XDG_RUNTIME_DIR="$h/run" \
    "${play[@]}" setsid "$2" </dev/null >/dev/null 2>"$work/$1.err" &
  pids+=($!)
  wait_for_line "$work/$1.err" "^\[SNAP\] \[BENCH\] $mark" 120 || { echo "FAIL: $1 never got to $mark" >&2; cat "$work/$1.err" >&2; exit 1; }
  if [ -z "$panel" ]; then
    xdotool search --onlyvisible --pid "${pids[-1]}" 2>/dev/null | head -n 1
    return
  fi
  # The panel window, put where the deck would be, above everything.
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --all --onlyvisible --pid "${pids[-1]}" --name "^$panel\$" 2>/dev/null | head -n 1)
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "FAIL: $1 opened no $panel window" >&2; exit 1; }
  xdotool windowmove "$id" "$3" 40 windowraise "$id"
  echo "$id"
}
a=$(start before "$before" 20)
b=$(start after "$after" 520)
sleep 3
geom() { xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }'; }
read -r ax ay aw ah <<<"$(geom "$a")"
read -r bx by bw bh <<<"$(geom "$b")"
x0=$((ax < bx ? ax : bx)) y0=$((ay < by ? ay : by))
w=$(((bx + bw > ax + aw ? bx + bw : ax + aw) - x0)) h=$(((by + bh > ay + ah ? by + bh : ay + ah) - y0))
w=$((w / 2 * 2)) h=$((h / 2 * 2))
ffmpeg -nostdin -v error -y -f x11grab -framerate 60 -video_size "${w}x${h}" -i "$DISPLAY+$x0,$y0" -t "$secs" \
  -c:v libx264 -preset ultrafast -qp 0 "$out/side-by-side.mp4"
# A strip of consecutive frames from the middle of the capture: the bays of
# both decks (the top 320 px of the windows) in each row.
ffmpeg -nostdin -v error -y -ss $((secs / 2)) -i "$out/side-by-side.mp4" \
  -vf "crop=iw:min(ih\,320):0:0,tile=1x$frames" -frames:v 1 "$out/frames.png"
# How often each deck changed: frames that differ from the one before.
ffmpeg -nostdin -v error -i "$out/side-by-side.mp4" -f rawvideo -pix_fmt gray - |
  python3 "$here/frame_changes.py" "$w" "$h" "$secs" "before:$((ax - x0)):$aw" "after:$((bx - x0)):$bw" | tee "$out/changes.txt"
echo "captures in $out"
