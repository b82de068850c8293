#!/usr/bin/env bash
# Desktop benchmark under a private Xvfb: the program (the real shell and
# deck, with a bench-only script on the deck's page that marks the painted
# deck) beside a bare WebKitGTK window, in one run:
#   1. CPU of all processes (the program, its web and network processes) at
#      rest with the deck alone and nothing loaded, and playing one track of a
#      1,000-track queue with the EQ, RAD and LIB panel windows open;
#   2. total PSS of those processes, and by process and kind of mapping;
#   3. exec to the deck painted (boot cover gone): medians of warm starts and
#      one start with an empty cache folder (measured first; the at-rest runs
#      then use the same warm home).
# 4. bench/desktop/background.sh: hidden and at-rest costs beside Audacious.
# 5. bench/desktop/queue_cost.sh: a queue of 5,000 tracks against one of 3.
# 6. bench/desktop/tapes_scale.sh: the tapes window open on 2,000 tapes, opened
#    and closed five times, and with a 20,000-track tape played and closed.
# 7. bench/desktop/pl_scale.sh: the PL window on a 20,000-track queue, at rest
#    and under wheel clicks.
# COMPARE=<another build's bench-desktop-host> runs that program beside this
# one in the same run (before/after figures). REST_S (15), RUNS (10);
# SECTIONS=1-3 ends after those.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../build}
runs=${RUNS:-10}
rest_s=${REST_S:-15}
bare=$build/bench/startup/bench-bare-webview
timer=$build/bench/startup/bench-startup-timer
host=$build/bench/desktop/bench-desktop-host
for f in "$bare" "$timer" "$host"; do [ -x "$f" ] || { echo "missing $f: build first (make bench)"; exit 1; }; done
. "$here/side_by_side.sh"

make_queue 1000

# The acceleration policy the program picks on this machine, for the bare
# window's "same settings" run.
policy=$(SPINDREL_BENCH_POLICY_ONLY=1 timeout 20 "$host" 2>/dev/null </dev/null || true)
[ -n "$policy" ] || policy=default
export SDL_AUDIODRIVER=dummy

home_for() {  # name -> a home kept across runs (warm caches)
  local h=$work/home-$1
  mkdir -p "$h/run" && chmod 700 "$h/run"
  export HOME=$h XDG_DATA_HOME=$h/.local/share XDG_CONFIG_HOME=$h/.config XDG_CACHE_HOME=$h/.cache XDG_RUNTIME_DIR=$h/run
  unset USERPROFILE WAYLAND_DISPLAY
  export NO_AT_BRIDGE=1 GTK_A11Y=none
}
cold_home() { rm -rf "$work/home-$1"; home_for "$1"; }
median() { sort -n | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else printf "%.1f\n", (v[NR/2]+v[NR/2+1])/2}'; }

# sample NAME MARK SETTLE_S program [env...] -> "cpu pss n breakdown"
sample() {
  local name=$1 mark=$2 settle=$3 program=$4
  shift 4
  home_for "$name"
  local err=$work/$name.err
  env "$@" setsid "$program" </dev/null >/dev/null 2>"$err" &
  pid=$!
  if ! wait_for_line "$err" "$mark" 120; then
    echo "FAIL: $name never printed $mark" >&2; cat "$err" >&2
    kill -9 -- -"$pid" 2>/dev/null; pid=; return 1
  fi
  sleep "$settle"
  python3 "$here/proc_tree.py" "$pid" "$rest_s" "$xvfb_pid"
  python3 "$here/smaps_kinds.py" "$pid" >"$work/$name.kinds"
  kill -9 -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
  sleep 1
}

bare_env=()
[ "$policy" = default ] || bare_env=(SPINDREL_BENCH_ACCELERATION="$policy")

echo "-- 3: exec to painted (ms), $runs warm starts each, interleaved, then one with an empty cache"
time_start() {  # name mark program [env...] -> ms
  local name=$1 mark=$2 program=$3
  shift 3
  home_for "$name"
  env "$@" "$timer" "$mark" 60 "$program"
}
declare -A starts medians
time_start bare '[READY]' "$bare" "${bare_env[@]}" >/dev/null
for i in "${!programs[@]}"; do time_start "${names[$i]}" '[SNAP] [BENCH] painted' "${programs[$i]}" >/dev/null; done
for ((r = 0; r < runs; r++)); do
  starts[bare]+="$(time_start bare '[READY]' "$bare" "${bare_env[@]}") "
  for i in "${!programs[@]}"; do
    starts[${names[$i]}]+="$(time_start "${names[$i]}" '[SNAP] [BENCH] painted' "${programs[$i]}") "
  done
done
b=$(tr ' ' '\n' <<<"${starts[bare]}" | grep . | median)
echo "  bare window ($policy), exec to its page's script: ${starts[bare]}ms; median $b ms"
for i in "${!programs[@]}"; do
  n=${names[$i]}
  cold_home "$n-cold"
  c=$(time_start "$n-cold" '[SNAP] [BENCH] painted' "${programs[$i]}")
  m=$(tr ' ' '\n' <<<"${starts[$n]}" | grep . | median)
  medians[$n]=$m
  echo "  $n, exec to the deck painted: ${starts[$n]}ms; median $m ms; empty cache $c ms"
  awk -v n="$n" -v m="$m" -v b="$b" -v c="$c" 'BEGIN {
    printf "%s: warm median - bare = %+.0f ms (goal <= +2700: %s); empty cache - warm median = %+.0f ms (goal <= +1000: %s)\n",
      n, m - b, (m - b <= 2700 ? "met" : "NOT met"), c - m, (c - m <= 1000 ? "met" : "NOT met") }'
done

echo "-- 1, 2: CPU (% of one core, ${rest_s} s) and total PSS (MiB) of all processes; the program's acceleration policy here: $policy"
declare -A cpu pss
read_sample() {  # key line
  local c m n rest
  read -r c m n rest <<<"$2"
  cpu[$1]=$c pss[$1]=$m
  echo "  $1: CPU $c %, PSS $m MiB in $n processes ($rest)"
}
read_sample bare-default "$(sample bare-default '^\[READY\]' 3 "$bare")"
[ "$policy" = default ] || read_sample "bare-$policy" "$(sample "bare-$policy" '^\[READY\]' 3 "$bare" "${bare_env[@]}")"
for i in "${!programs[@]}"; do
  n=${names[$i]}
  read_sample "$n-rest" "$(sample "$n" '^\[SNAP\] \[BENCH\] painted' 3 "${programs[$i]}")"
done
for i in "${!programs[@]}"; do
  n=${names[$i]}
  read_sample "$n-play" "$(sample "$n-play" '^\[SNAP\] \[BENCH\] playing' 3 "${programs[$i]}" SPINDREL_BENCH_PLAY="$work/q1000.txt")"
done
bp=${pss[bare-$policy]}
for n in "${names[@]}"; do
  awk -v n="$n" -v r="${cpu[$n-rest]}" -v p="${cpu[$n-play]}" -v m="${pss[$n-play]}" -v mr="${pss[$n-rest]}" -v b="$bp" \
    -v bc="${cpu[bare-$policy]}" 'BEGIN {
      printf "%s: at rest %.1f %% (goal <= 3: %s; bare window %.1f %%), playing with 3 panels %.1f %% (goal <= 15: %s)\n",
        n, r, (r <= 3 ? "met" : "NOT met"), bc, p, (p <= 15 ? "met" : "NOT met");
      printf "%s: PSS deck alone %.0f MiB, deck + 3 panels %.0f MiB = %.2f x the bare window with the same settings (%.0f MiB; goal <= 1.5: %s)\n",
        n, mr, m, m / b, b, (m / b <= 1.5 ? "met" : "NOT met") }'
done
echo "  by process and kind of mapping (PSS, MiB), the bare window ($policy):"
cat "$work/bare-$policy.kinds"
for n in "${names[@]}"; do
  echo "  $n, deck + 3 panels playing:"
  cat "$work/$n-play.kinds"
done
if [ "${#names[@]}" -eq 2 ]; then
  awk -v r0="${cpu[before-rest]}" -v r1="${cpu[after-rest]}" -v p0="${cpu[before-play]}" -v p1="${cpu[after-play]}" \
    -v m0="${pss[before-play]}" -v m1="${pss[after-play]}" -v q0="${pss[before-rest]}" -v q1="${pss[after-rest]}" 'BEGIN {
      printf "after / before: CPU at rest %.3f, playing %.3f; PSS deck alone %.2f, deck + 3 panels %.2f\n",
        r1 / (r0 > 0 ? r0 : 1), p1 / (p0 > 0 ? p0 : 1), q1 / q0, m1 / m0 }'
fi

[ "${SECTIONS:-all}" = 1-3 ] && exit 0

echo "-- 4: in the background, beside Audacious when installed (bench/desktop/background.sh; QUICK=1 for short runs)"
BUILD=$build RESULTS="$work/background.txt" bash "$here/background.sh"

echo "-- 5: what the queue's length costs at rest (bench/desktop/queue_cost.sh)"
BUILD=$build bash "$here/queue_cost.sh"

echo "-- 6: the tapes window open on 2,000 tapes (bench/desktop/tapes_scale.sh)"
BUILD=$build bash "$here/tapes_scale.sh"

echo "-- 7: the PL window on a 20,000-track queue (bench/desktop/pl_scale.sh)"
BUILD=$build bash "$here/pl_scale.sh"

echo "-- the whole table, side by side"
[ -f "$work/background.txt" ] && tail -n +2 "$work/background.txt"
{
  printf '  %-44s %-22s' "memory, deck + EQ, RAD, LIB, 1,000 tracks playing" "bare window ${pss[bare-$policy]} MiB"
  for n in "${names[@]}"; do
    printf ' %-26s' "$(awk -v m="${pss[$n-play]}" -v b="${pss[bare-$policy]}" -v r="${pss[$n-rest]}" 'BEGIN { printf "%.0f MiB (%.2fx; deck alone %.2fx)", m, m / b, r / b }')"
  done
  printf ' %s\n' "<= 1.5x"
  printf '  %-44s %-22s' "exec -> deck painted, warm" "bare window $b ms"
  for n in "${names[@]}"; do printf ' %-26s' "${medians[$n]} ms ($(awk -v m="${medians[$n]}" -v b="$b" 'BEGIN { printf "%+.1f s", (m - b) / 1000 }'))"; done
  printf ' %s\n' "<= bare + 2.7 s"
}
