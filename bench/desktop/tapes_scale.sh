#!/usr/bin/env bash
# The tapes window of the real program at a big library's scale, under a
# private Xvfb with the rendering used where no GPU is present: TAPES (2000)
# tapes with designs and one of BIG (20000) tracks, made once through the
# test transport. Each program starts from a copy of that library with one
# short track paused, once with its tapes window open (on the first tape) and
# once without, and once with the EQ window instead (what any panel window
# costs); after SETTLE_S (40) s, % of one core of all its processes over
# MEASURE_S (15) s and their total PSS. Goal: the open tapes window costs at
# most 2 points of a core more than none.
# COMPARE=<another build's bench-desktop-host> runs that program first, in the
# same run (before/after).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../build}
host=$build/bench/desktop/bench-desktop-host
[ -x "$host" ] || { echo "missing $host: build first (make bench)"; exit 1; }
measure_s=${MEASURE_S:-15}
settle_s=${SETTLE_S:-40}
programs=("$host")
names=("program")
if [ -n "${COMPARE:-}" ]; then programs=("$COMPARE" "$host"); names=("before" "after"); fi
. "$here/../../tests/gui/xvfb.sh"
start_xvfb
work=$(mktemp -d)
pid=
trap 'stop_xvfb; [ -n "$pid" ] && kill -9 -- -"$pid" 2>/dev/null; rm -rf "$work"' EXIT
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
for i in "${!programs[@]}"; do
  one_run "$i" ""
  one_run "$i" eq
  one_run "$i" lib
done
echo "-- load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
