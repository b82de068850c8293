#!/usr/bin/env bash
# The tapes window of the real program at a big library's scale, under a
# private Xvfb with the rendering used where no GPU is present: TAPES (2000)
# tapes with designs and one of BIG (20000) tracks, made once through the
# test transport. Each program starts from a copy of that library with one
# short track paused, once with its tapes window open (on the first tape) and
# once without, and once with the EQ window instead (what any panel window
# costs); after SETTLE_S (40) s, % of one core of all its processes over
# MEASURE_S (15) s and their total PSS. Goal: the open tapes window costs at
# most 2 points of a core more than none. Then, from the same library:
#   - five openings and closings of the tapes window: growth of the PSS of all
#     the program's processes from before the first to after the last
#     (goal: < 50 MiB);
#   - the tapes window opens the big tape: its contents shown, its PLAY
#     playing (goal: within 1 s), the longest the window's main thread was
#     held, its close key to the window gone (goal: at once), and how long the
#     deck's shown track trailed the engine's meanwhile.
# COMPARE=<another build's bench-desktop-host> runs that program first, in the
# same run (before/after). PARTS (idle,cycles,big) picks what runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../build}
host=$build/bench/desktop/bench-desktop-host
[ -x "$host" ] || { echo "missing $host: build first (make bench)"; exit 1; }
measure_s=${MEASURE_S:-15}
settle_s=${SETTLE_S:-40}
. "$here/side_by_side.sh"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 SDL_AUDIODRIVER=dummy NO_AT_BRIDGE=1 GTK_A11Y=none
echo "-- tapes window at scale: load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores at the start"
SPINDREL_TEST_SERVER=$build/bin/spindrel-test-server node "$here/make_library.mjs" "$work/lib" "${TAPES:-2000}" "${BIG:-20000}"
ls "$work/lib/music/"song00000.mp3 >"$work/play.txt"

one_run() {  # index panels
  local n=${names[$1]} prog=${programs[$1]} panels=$2 err line h=$work/run
  rm -rf "$h" && cp -a "$work/lib" "$h" && mkdir -p "$h/run" && chmod 700 "$h/run"
  err=$work/$n-${panels:-none}.err
  HOME=$h/home XDG_DATA_HOME=$h/data XDG_CONFIG_HOME=$h/config XDG_CACHE_HOME=$h/cache XDG_RUNTIME_DIR=$h/run \
    SPINDREL_BENCH_PLAY="$work/play.txt" SPINDREL_BENCH_PANELS="$panels" SPINDREL_BENCH_PAUSE=1 setsid "$prog" \
    </dev/null >/dev/null 2>"$err" &
  pid=$!
  wait_for_line "$err" '^\[SNAP\] \[BENCH\] paused' 300 || { echo "FAIL: $n never paused"; tail -5 "$err"; exit 1; }
  sleep "$settle_s"
  line=$(python3 "$here/proc_tree.py" "$pid" "$measure_s")
  echo "  $n, ${panels:-no} panel window open: ${line%% *} % of a core, PSS $(awk '{ print $2 }' <<<"$line") MiB"
  kill -9 -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
  sleep 1
}
parts=${PARTS:-idle,cycles,big}
for i in "${!programs[@]}"; do
  [[ ,$parts, == *,idle,* ]] || continue
  one_run "$i" ""
  one_run "$i" eq
  one_run "$i" lib
done

start() {  # index name env...
  local prog=${programs[$1]} h=$work/run
  err=$work/${names[$1]}-$2.err
  shift 2
  rm -rf "$h" && cp -a "$work/lib" "$h" && mkdir -p "$h/run" && chmod 700 "$h/run"
  env HOME=$h/home XDG_DATA_HOME=$h/data XDG_CONFIG_HOME=$h/config XDG_CACHE_HOME=$h/cache XDG_RUNTIME_DIR=$h/run \
    SPINDREL_BENCH_PLAY="$work/play.txt" SPINDREL_BENCH_PAUSE=1 "$@" setsid "$prog" </dev/null >/dev/null 2>"$err" &
  pid=$!
}
stop() { kill -9 -- -"$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=; sleep 1; }
pss() { python3 "$here/proc_tree.py" "$pid" 1 | tee -a "$work/pss.txt" | awk '{ print $2 }'; }
windows() { find_windows --onlyvisible --pid "$pid" 2>/dev/null | wc -l; }
mark() { grep -o "\[BENCH\] $1.*" "$err" | head -n 1 | sed 's/\[BENCH\] //'; }

cycles_run() {  # index
  local i=$1 n=${names[$1]} first last each c shown ended
  start "$i" cycles SPINDREL_BENCH_PANELS= SPINDREL_BENCH_CYCLES=5
  wait_for_line "$err" '^\[SNAP\] \[BENCH\] paused' 300 || { echo "FAIL: $n never paused"; tail -5 "$err"; exit 1; }
  sleep 10
  first=$(pss)
  each=
  ended=yes
  for c in 1 2 3 4 5; do
    wait_for_line "$err" "\[BENCH\] cycle $c" 600 || { ended=no; break; }
    sleep 10
    last=$(pss)
    each="$each $last"
  done
  if [ "$ended" = no ]; then
    # A build that cannot open and close the window in time is a figure too.
    echo "  $n: cycle $c of five did not end within 600 s (PSS after each ended one:${each:- none})"
    rm -f "$work/pss.txt"
    stop
  else
    echo "  $n: PSS $first MiB before the tapes window, $last MiB after five openings and closings: growth $(awk -v a="$first" -v b="$last" 'BEGIN { printf "%.0f", b - a }') MiB (after each:$each)"
    shown=$(paste <(grep -o '\[BENCH\] opening lib at [0-9]*' "$err" | awk '{ print $NF }') \
      <(grep -o '\[BENCH\] shown lib at [0-9]*' "$err" | awk '{ print $NF }') | awk '{ printf " %d", $2 - $1 }')
    echo "    the tapes window painted after each opening's call, ms:$shown"
    echo "    by process, first and last: $(head -n 1 "$work/pss.txt" | cut -d' ' -f3-) / $(tail -n 1 "$work/pss.txt" | cut -d' ' -f3-)"
    rm -f "$work/pss.txt"
    stop
  fi
}

big_run() {  # index
  local i=$1 n=${names[$1]} t0 gone k
  start "$i" big SPINDREL_BENCH_PANELS=lib SPINDREL_BENCH_BIG="Big Twenty K"
  wait_for_line "$err" '\[BENCH\] big closing' 600 || { echo "FAIL: $n: $(grep -o '\[BENCH\] .*' "$err" | tail -3 | tr '\n' ' ')"; stop; return; }
  t0=$(date +%s.%N)
  gone=never
  for ((k = 0; k < 600; k++)); do
    if [ "$(windows)" -le 1 ]; then gone=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f s", b - a }'); break; fi
    sleep 0.1
  done
  wait_for_line "$err" '\[BENCH\] deck lag' 200 || true
  echo "  $n: big tape $(mark 'big shown'), $(mark 'big playing'), $(mark 'big held'); close key to window gone: $gone; $(mark 'deck lag')"
  stop
}

for i in "${!programs[@]}"; do
  if [[ ,$parts, == *,cycles,* ]]; then cycles_run "$i"; fi
  if [[ ,$parts, == *,big,* ]]; then big_run "$i"; fi
done
echo "-- load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
