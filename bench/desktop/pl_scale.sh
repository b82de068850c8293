#!/usr/bin/env bash
# The playlist window of the real program with a long queue, under a private
# Xvfb with the rendering used where no GPU is present. Each program starts
# with its PL window open and a queue of 1 track (the nearly empty playlist)
# and of QUEUE_LONG (20000) tracks, each paused and playing;
# after SETTLE_S (10) s, % of one core of all its processes over MEASURE_S
# (15) s and their total PSS; then, with the long queue, WHEELS (20) wheel
# clicks over the list, each timed from the click to the list's pixels
# changing on the screen (bench/desktop/wheel_lag.py).
# Goals: the long queue's PL at rest costs at most 1 point of a core more
# than the nearly empty one; a wheel click moves the list within 50 ms.
# COMPARE=<another build's bench-desktop-host> runs that program first, in the
# same run (before/after). ROUNDS (1) repeats the whole set.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../build}
host=$build/bench/desktop/bench-desktop-host
[ -x "$host" ] || { echo "missing $host: build first (make bench)"; exit 1; }
for c in xdotool xwininfo ffmpeg; do command -v "$c" >/dev/null || { echo "skipped: $c is not installed"; exit 0; }; done
measure_s=${MEASURE_S:-15}
settle_s=${SETTLE_S:-10}
rounds=${ROUNDS:-1}
long=${QUEUE_LONG:-20000}
wheels=${WHEELS:-20}
. "$here/side_by_side.sh"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 SDL_AUDIODRIVER=dummy NO_AT_BRIDGE=1 GTK_A11Y=none
echo "-- playlist at scale: load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores at the start"

make_queue "$long"
head -n 1 "$work/q$long.txt" >"$work/q1.txt"

home_for() {
  local h=$work/home
  rm -rf "$h"
  mkdir -p "$h/run" && chmod 700 "$h/run"
  export HOME=$h XDG_DATA_HOME=$h/.local/share XDG_CONFIG_HOME=$h/.config XDG_CACHE_HOME=$h/.cache XDG_RUNTIME_DIR=$h/run
  unset USERPROFILE WAYLAND_DISPLAY
  mkdir -p "$XDG_DATA_HOME/dir.azavovizizavav.adi"
  printf '{"now_playing":{"http":{"port":%s}},"win_x":40,"win_y":40}\n' "$(free_port)" \
    >"$XDG_DATA_HOME/dir.azavovizizavav.adi/settings.json"
}
# The PL window's list as a box on the screen: its lower half, under the
# card above the list and clear of the foot.
list_box() {
  local info
  info=$(xwininfo -name pl 2>/dev/null) || return 1
  awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF }
    END { printf "%d %d %d %d\n", x + 16, y + int(h / 2), w - 64, int(h / 2) - 40 }' <<<"$info"
}

declare -A cpu mem lag
one_run() {  # index queue-length paused|playing
  local n=${names[$1]} prog=${programs[$1]} q=$2 state=$3 err line box key=$2-$3 pause=()
  home_for
  err=$work/$n-$key.err
  [ "$state" = paused ] && pause=(SPINDREL_BENCH_PAUSE=1)
  env SPINDREL_BENCH_PLAY="$work/q$q.txt" SPINDREL_BENCH_PANELS=pl "${pause[@]}" setsid "$prog" \
    </dev/null >/dev/null 2>"$err" &
  pid=$!
  wait_for_line "$err" "^\[SNAP\] \[BENCH\] $state" 600 || { echo "FAIL: $n with $q tracks never $state"; tail -5 "$err"; exit 1; }
  xdotool mousemove 1900 1060
  sleep "$settle_s"
  line=$(python3 "$here/proc_tree.py" "$pid" "$measure_s")
  cpu[$n,$key]+="${line%% *} "
  mem[$n,$key]+="$(awk '{ print $2 }' <<<"$line") "
  echo "  $n, PL open, $q track(s) $state: ${line%% *} % of a core, PSS $(awk '{ print $2 }' <<<"$line") MiB ($(cut -d' ' -f3- <<<"$line"))"
  if [ "$q" != 1 ]; then
    if box=$(list_box); then
      # shellcheck disable=SC2086
      line=$(python3 "$here/wheel_lag.py" $box "$wheels")
      lag[$n,$key]+="$(cut -d' ' -f1,2 <<<"$line") "
      echo "    wheel click to the list moved: median / worst ${line%% ms:*} moved; ${line#* ms: }"
    else
      echo "    no PL window found"
    fi
  fi
  kill -9 -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
  sleep 1
}

for ((r = 0; r < rounds; r++)); do
  for i in "${!programs[@]}"; do
    one_run "$i" 1 paused
    one_run "$i" "$long" paused
    one_run "$i" 1 playing
    one_run "$i" "$long" playing
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else printf "%.1f\n", (v[NR/2]+v[NR/2+1])/2}'; }
echo "-- playlist at scale (median % of one core; wheel click to the list moved, ms)"
for n in "${names[@]}"; do
  e=$(median <<<"${cpu[$n,1-paused]}") p=$(median <<<"${cpu[$n,$long-paused]}")
  e1=$(median <<<"${cpu[$n,1-playing]}") g=$(median <<<"${cpu[$n,$long-playing]}")
  wp=$(median <<<"$(tr ' ' '\n' <<<"${lag[$n,$long-paused]:-}" | awk 'NR % 2')")
  wg=$(median <<<"$(tr ' ' '\n' <<<"${lag[$n,$long-playing]:-}" | awk 'NR % 2')")
  awk -v n="$n" -v l="$long" -v e="$e" -v p="$p" -v e1="$e1" -v g="$g" -v wp="${wp:--}" -v wg="${wg:--}" 'BEGIN {
    printf "%s: PL open, paused: 1 track %.1f %%, %d tracks %.1f %% (%+.1f points; goal <= +1: %s)\n",
      n, e, l, p, p - e, (p - e <= 1 ? "met" : "NOT met")
    printf "%s: PL open, playing: 1 track %.1f %%, %d tracks %.1f %% (%+.1f points)\n", n, e1, l, g, g - e1
    printf "%s: wheel click to the list moved, median: paused %s ms, playing %s ms (goal <= 50: %s)\n",
      n, wp, wg, (wp != "-" && wp <= 50 && wg != "-" && wg <= 50 ? "met" : "NOT met") }'
done
echo "-- load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
