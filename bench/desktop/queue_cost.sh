#!/usr/bin/env bash
# What the length of the queue costs the deck at rest, under a private Xvfb:
# the deck alone with a queue of 3 and of QUEUE_LONG (5000) tracks loaded and
# paused, % of one core of all the program's processes over MEASURE_S (15) s,
# visible and then hidden (every window unmapped, as on minimise), and their
# total PSS. Goal: the long queue costs at most 1.1 x the short one.
# COMPARE=<another build's bench-desktop-host> runs that program first, in
# the same run (before/after). ROUNDS (2) alternates the programs and queues.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../build}
host=$build/bench/desktop/bench-desktop-host
[ -x "$host" ] || { echo "missing $host: build first (make bench)"; exit 1; }
command -v xdotool >/dev/null || { echo "skipped: xdotool is not installed (scripts/install-deps.sh)"; exit 0; }
measure_s=${MEASURE_S:-15}
rounds=${ROUNDS:-2}
long=${QUEUE_LONG:-5000}
. "$here/side_by_side.sh"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 SDL_AUDIODRIVER=dummy
echo "-- queue cost: load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores at the start"

make_queue "$long"
head -n 3 "$work/q$long.txt" >"$work/q3.txt"

home_for() {
  local h=$work/home-$1
  rm -rf "$h"
  mkdir -p "$h/run" && chmod 700 "$h/run"
  export HOME=$h XDG_DATA_HOME=$h/.local/share XDG_CONFIG_HOME=$h/.config XDG_CACHE_HOME=$h/.cache XDG_RUNTIME_DIR=$h/run
  unset USERPROFILE WAYLAND_DISPLAY
  export NO_AT_BRIDGE=1 GTK_A11Y=none
  # A now-playing port of its own: 8321 may be a running player's.
  mkdir -p "$XDG_DATA_HOME/dir.azavovizizavav.adi"
  printf '{"now_playing":{"http":{"port":%s}}}\n' "$(free_port)" >"$XDG_DATA_HOME/dir.azavovizizavav.adi/settings.json"
}
hide() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do xdotool windowunmap "$w" 2>/dev/null || true; done
}
median() { sort -n | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else printf "%.1f\n", (v[NR/2]+v[NR/2+1])/2}'; }

declare -A vis hid mem
one_run() {  # index queue-length
  local n=${names[$1]} prog=${programs[$1]} q=$2 err line
  home_for "$n-$q"
  err=$work/$n-$q.err
  env SPINDREL_BENCH_PLAY="$work/q$q.txt" SPINDREL_BENCH_PANELS= SPINDREL_BENCH_PAUSE=1 setsid "$prog" \
    </dev/null >/dev/null 2>"$err" &
  pid=$!
  wait_for_line "$err" '^\[SNAP\] \[BENCH\] paused' 180 || { echo "FAIL: $n with $q tracks never paused"; cat "$err"; exit 1; }
  sleep 3
  line=$(python3 "$here/proc_tree.py" "$pid" "$measure_s")
  vis[$n,$q]+="${line%% *} "
  mem[$n,$q]+="$(awk '{ print $2 }' <<<"$line") "
  hide "$pid"
  sleep 3
  line=$(python3 "$here/proc_tree.py" "$pid" "$measure_s")
  hid[$n,$q]+="${line%% *} "
  kill -9 -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
  sleep 1
}

for ((r = 0; r < rounds; r++)); do
  for i in "${!programs[@]}"; do
    for q in 3 "$long"; do
      one_run "$i" "$q"
      echo "  ${names[$i]}, $q tracks: visible ${vis[${names[$i]},$q]}% hidden ${hid[${names[$i]},$q]}% PSS ${mem[${names[$i]},$q]}MiB"
    done
  done
done

echo "-- queue cost at rest, paused (median % of one core; PSS MiB)"
for n in "${names[@]}"; do
  v3=$(tr ' ' '\n' <<<"${vis[$n,3]}" | grep . | median) vl=$(tr ' ' '\n' <<<"${vis[$n,$long]}" | grep . | median)
  h3=$(tr ' ' '\n' <<<"${hid[$n,3]}" | grep . | median) hl=$(tr ' ' '\n' <<<"${hid[$n,$long]}" | grep . | median)
  m3=$(tr ' ' '\n' <<<"${mem[$n,3]}" | grep . | median) ml=$(tr ' ' '\n' <<<"${mem[$n,$long]}" | grep . | median)
  awk -v n="$n" -v l="$long" -v v3="$v3" -v vl="$vl" -v h3="$h3" -v hl="$hl" -v m3="$m3" -v ml="$ml" 'BEGIN {
    rv = vl / (v3 > 0 ? v3 : 0.1); rh = hl / (h3 > 0 ? h3 : 0.1)
    printf "%s: visible 3 tracks %.1f %%, %d tracks %.1f %% = %.2f x (goal <= 1.1: %s)\n", n, v3, l, vl, rv, (rv <= 1.1 ? "met" : "NOT met")
    printf "%s: hidden  3 tracks %.1f %%, %d tracks %.1f %% = %.2f x (goal <= 1.1: %s)\n", n, h3, l, hl, rh, (rh <= 1.1 ? "met" : "NOT met")
    printf "%s: PSS 3 tracks %.0f MiB, %d tracks %.0f MiB\n", n, m3, l, ml }'
done
