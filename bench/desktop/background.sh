#!/usr/bin/env bash
# The program's cost in the background, beside Audacious (if installed), in
# one run under a private Xvfb and a private PulseAudio with a null sink
# (module-suspend-on-idle), the program with the output it picks by itself:
#   - % of one core over MEASURE_S (15) s, all processes of each program, and
#     the sound server meanwhile, in four states: playing one 10-minute MP3
#     visible and hidden, nothing loaded visible and hidden (hidden = every
#     window of the program unmapped with xdotool, as on minimise), with the
#     wake-ups a second of all the program's threads;
#   - the sink's state in each;
#   - writes to disk at rest (nothing loaded, hidden) over QUIET_S (60) s,
#     from the first start in a fresh home: strace on all the program's
#     processes (file writes, syncs, renames) and their /proc/<pid>/io write_bytes;
#   - when pause, volume and seek are heard at the sink's monitor, how soon
#     the sink suspends after pause and stop, how loud a resume starts and
#     the silence between two tracks of one tone (heard.py; the program's back
#     end through its test transport, Audacious through audtool).
#   - playing with each panel window open alone beside the deck, then with
#     EQ, RAD and LIB together (PANEL_ROWS, default "eq radio lib pl skn opt
#     eq,radio,lib"), against the deck alone measured in the same round,
#     before and after taking turns, with the threads that took the most CPU;
#     PANELS_ONLY=1 measures only these.
# QUICK=1: MEASURE_S 8, QUIET_S 20. COMPARE=<another build's
# bench-desktop-host> runs that program beside this one (before/after).
# RESULTS=<file> also writes the figures there, one "key value" a line.
# THREADS=1: after the playing-visible reading, the wake-ups of each thread of
# the program's processes and of the sound server over MEASURE_S (threads.py).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../build}
host=$build/bench/desktop/bench-desktop-host
[ -x "$host" ] || { echo "missing $host: build first (make bench)"; exit 1; }
if [ "${QUICK:-0}" = 1 ]; then measure_s=${MEASURE_S:-8} quiet_s=${QUIET_S:-20}; else measure_s=${MEASURE_S:-15} quiet_s=${QUIET_S:-60}; fi
for c in pulseaudio pactl parec xdotool strace; do
  command -v "$c" >/dev/null || { echo "skipped: $c is not installed (scripts/install-deps.sh)"; exit 0; }
done
. "$here/side_by_side.sh"
pa_pid=
cleanup() {
  [ -n "$pid" ] && kill -9 -- -"$pid" 2>/dev/null
  [ -n "$pa_pid" ] && kill "$pa_pid" 2>/dev/null
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT
echo "-- in the background: load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores at the start"

# The sound server: its own runtime folder, a null sink that suspends after a second idle.
prt=$work/pulse-run
mkdir -p "$prt" "$work/pulse-home" && chmod 700 "$prt"
cat >"$work/server.pa" <<EOF
load-module module-null-sink sink_name=bench_sink
load-module module-native-protocol-unix auth-anonymous=1
load-module module-suspend-on-idle timeout=1
set-default-sink bench_sink
EOF
HOME=$work/pulse-home XDG_RUNTIME_DIR=$prt pulseaudio -n -F "$work/server.pa" --daemonize=yes --exit-idle-time=-1 \
  --log-target=file:"$work/pulse.log" </dev/null >/dev/null 2>&1 || { echo "skipped: pulseaudio does not start here"; exit 0; }
pa_pid=$(cat "$prt/pulse/pid")
export PULSE_SERVER=unix:$prt/pulse/native
sink_state() { pactl list sinks short 2>/dev/null | awk '$2 == "bench_sink" { print $NF }'; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=600" -ac 2 -b:a 128k "$work/track.mp3"
echo "$work/track.mp3" >"$work/one.txt"

home_for() {
  local h=$work/home-$1
  mkdir -p "$h/run" && chmod 700 "$h/run"
  export HOME=$h XDG_DATA_HOME=$h/.local/share XDG_CONFIG_HOME=$h/.config XDG_CACHE_HOME=$h/.cache XDG_RUNTIME_DIR=$h/run
  unset USERPROFILE WAYLAND_DISPLAY
  export NO_AT_BRIDGE=1 GTK_A11Y=none
}

# measure PID -> "<program %> <sound server %> <by process>"
measure() {
  local p0 out p1
  p0=$(ticks "$pa_pid")
  out=$(python3 "$here/proc_tree.py" "$1" "$measure_s")
  p1=$(ticks "$pa_pid")
  awk -v a="$p0" -v b="$p1" -v hz="$hz" -v s="$measure_s" -v out="$out" 'BEGIN {
    split(out, f, " "); rest = out; sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", rest)
    printf "%.1f %.1f %s\n", f[1], 100 * (b - a) / hz / s, rest }'
}
hide() {  # unmaps every window of the process
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do xdotool windowunmap "$w" 2>/dev/null || true; done
}
tree_pids() { python3 - "$1" <<'EOF'
import os, sys
root = int(sys.argv[1]); kids = {}
for e in os.listdir('/proc'):
    if e.isdigit():
        try: ppid = int(open(f'/proc/{e}/stat').read().rsplit(')', 1)[1].split()[1])
        except OSError: continue
        kids.setdefault(ppid, []).append(int(e))
out, todo = [], [root]
while todo:
    p = todo.pop(); out.append(p); todo.extend(kids.get(p, []))
print(' '.join(map(str, out)))
EOF
}
wrote_bytes() { local t=0 p b; for p in $1; do b=$(awk '/^write_bytes/ { print $2 }' "/proc/$p/io" 2>/dev/null || echo 0); t=$((t + ${b:-0})); done; echo $t; }

declare -A cpu pa state disk wake heard gl gc covered_told
# llvmpipe threads in the program's own (UI) process.
gl_threads() { { grep -l '^llvmpipe' /proc/"$1"/task/*/comm 2>/dev/null || true; } | wc -l; }
# JavaScriptCore's marking helper threads in the program's web processes.
gc_threads() {
  local p n=0
  for p in $(tree_pids "$1"); do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" = WebKitWebProces ] || continue
    n=$((n + $({ grep -l '^HeapHelper' /proc/"$p"/task/*/comm 2>/dev/null || true; } | wc -l)))
  done
  echo "$n"
}
# The LIB window moved over the whole deck window, with a margin.
cover_deck() {
  local deck lib w x y dw dh
  deck=$(xdotool search --all --onlyvisible --pid "$1" --name 'Spindrel Player Alpha' 2>/dev/null | head -n 1)
  lib=$(xdotool search --all --onlyvisible --pid "$1" --name '^lib$' 2>/dev/null | head -n 1)
  [ -n "$deck" ] && [ -n "$lib" ] || { echo "  (no deck or LIB window to cover it with)" >&2; return 0; }
  read -r x y dw dh <<<"$(xwininfo -id "$deck" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')"
  xdotool windowsize "$lib" $((dw + 40)) $((dh + 40)); xdotool windowmove "$lib" $((x - 20)) $((y - 20)); xdotool windowraise "$lib"
}
report() {  # key "cpu pa rest"
  local c s rest
  read -r c s rest <<<"$2"
  cpu[$1]=$c pa[$1]=$s state[$1]=$(sink_state)
  wake[$1]=$(sed -n 's/.*wake-ups \([0-9.]*\)\/s.*/\1/p' <<<"$rest")
  echo "  $1: $c % (sound server $s %, sink ${state[$1]}) ($rest)"
}
# heard KEY COMMAND...: heard.py's line for KEY (its last line, whatever happens)
heard_of() {
  local key=$1 line
  shift
  line=$(timeout 300 "$@" 2>&1 | tail -n 1) || true
  heard[$key]=$line
  echo "  $line"
}
# The number after WHAT in a heard.py line ("pause 23 ms" -> 23), or "-".
heard_num() { sed -n "s/.*$2 \([0-9.]*\) .*/\1/p" <<<"${heard[$1]:-}" | head -n 1 | grep . || echo -; }
bus=(); command -v dbus-run-session >/dev/null && bus=(dbus-run-session --)
# start_program KEY MARK [VARIABLE=value...]: $prog in a fresh home for KEY with those
# variables, once it printed "[BENCH] MARK" ($pid is its process group).
start_program() {
  local key=$1 mark=$2
  shift 2
  home_for "$key"
  env -u SDL_AUDIODRIVER "$@" setsid "$prog" </dev/null >/dev/null 2>"$work/$key.err" &
  pid=$!
  wait_for_line "$work/$key.err" "^\[SNAP\] \[BENCH\] $mark" 120 || { echo "FAIL: $key never got to $mark"; cat "$work/$key.err"; exit 1; }
}

if [ "${PANELS_ONLY:-0}" = 1 ]; then
  :
elif command -v audacious >/dev/null; then
  home_for audacious
  setsid audacious "$work/track.mp3" </dev/null >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 120); do [ "$(sink_state)" = RUNNING ] && break; sleep 0.5; done
  [ "$(sink_state)" = RUNNING ] || audacious -p 2>/dev/null || true
  sleep 3
  report audacious-play-visible "$(measure "$pid")"
  audacious -u 2>/dev/null || true; sleep 3
  report audacious-pause-visible "$(measure "$pid")"
  audacious -u 2>/dev/null || true; sleep 2
  hide "$pid"; sleep 3
  report audacious-play-hidden "$(measure "$pid")"
  audacious -s 2>/dev/null || true
  sleep 4
  echo "  audacious stopped: sink $(sink_state)"
  kill -9 -- -"$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=
  home_for audacious-heard
  heard_of audacious "${bus[@]}" python3 "$here/heard.py" audacious audacious
else
  echo "  Audacious is not installed (apt package audacious): the program's figures alone"
fi

only_panels=${PANELS_ONLY:-0}
if [ "$only_panels" = 1 ]; then echo "  PANELS_ONLY=1: only the panel rows"; fi
for i in "${!programs[@]}"; do
  n=${names[$i]} prog=${programs[$i]}
  [ "$only_panels" = 1 ] && continue
  start_program "$n-play" playing SPINDREL_BENCH_PLAY="$work/one.txt" SPINDREL_BENCH_PANELS=
  sleep 3
  report "$n-play-visible" "$(measure "$pid")"
  if [ "${THREADS:-0}" = 1 ]; then
    # shellcheck disable=SC2046
    python3 "$here/threads.py" "$measure_s" $(tree_pids "$pid") "$pa_pid"
  fi
  gl[$n]=$(gl_threads "$pid") gc[$n]=$(gc_threads "$pid")
  hide "$pid"; sleep 3
  report "$n-play-hidden" "$(measure "$pid")"
  grep -q '^\[SNAP\] \[BENCH\] visibility hidden' "$work/$n-play.err" && echo "  $n: the page was told it is hidden" \
    || echo "  $n: the page was NOT told it is hidden"
  kill -9 -- -"$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=
  sleep 1

  # Paused, the deck alone and visible.
  start_program "$n-pause" paused SPINDREL_BENCH_PLAY="$work/one.txt" SPINDREL_BENCH_PANELS= SPINDREL_BENCH_PAUSE=1
  sleep 3
  report "$n-pause-visible" "$(measure "$pid")"
  kill -9 -- -"$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=
  sleep 1

  # Playing with the EQ, RAD and LIB panels open beside the deck (nothing
  # moves in them), then with the LIB window moved over the whole deck.
  start_program "$n-panels" playing SPINDREL_BENCH_PLAY="$work/one.txt"
  sleep 3
  report "$n-play-panels" "$(measure "$pid")"
  cover_deck "$pid"; sleep 3
  report "$n-play-covered" "$(measure "$pid")"
  covered_told[$n]=no
  grep -q '^\[SNAP\] \[BENCH\] visibility hidden' "$work/$n-panels.err" && covered_told[$n]=yes
  kill -9 -- -"$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=
  sleep 1

  # A first start in a fresh home, then at rest.
  start_program "$n-rest" painted
  sleep 5
  report "$n-rest-visible" "$(measure "$pid")"
  hide "$pid"; sleep 3
  report "$n-rest-hidden" "$(measure "$pid")"
  pids=$(tree_pids "$pid")
  b0=$(wrote_bytes "$pids")
  args=(); for p in $pids; do args+=(-p "$p"); done
  timeout -s INT "$quiet_s" strace -f -y -qq -e trace=write,pwrite64,writev,pwritev,fsync,fdatasync,rename,renameat,renameat2 \
    -o "$work/$n.strace" "${args[@]}" 2>/dev/null || true
  b1=$(wrote_bytes "$pids")
  syncs=$(grep -cE '(fsync|fdatasync|rename[a-z0-9]*)\(' "$work/$n.strace" || true)
  files=$(grep -E 'write[a-z0-9]*\([0-9]+</' "$work/$n.strace" | grep -cvE '\([0-9]+</(dev|proc)/' || true)
  disk[$n]=$((syncs + files))
  echo "  $n at rest, hidden, ${quiet_s} s: ${syncs} syncs/renames, ${files} writes to files, write_bytes +$((b1 - b0))"
  grep -E '(fsync|fdatasync|rename[a-z0-9]*)\(|write[a-z0-9]*\([0-9]+</' "$work/$n.strace" | grep -vE '\([0-9]+</(dev|proc)/' | head -3 | sed 's/^/    /' || true
  kill -9 -- -"$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=
  sleep 1

  server=$(cd "$(dirname "$prog")/../.." && pwd)/bin/spindrel-test-server
  if [ -x "$server" ]; then
    home_for "$n-heard"
    heard_of "$n" env -u SDL_AUDIODRIVER python3 "$here/heard.py" "$n" server "$server"
  fi
done

# Playing with panels open beside the deck: the deck alone, then each entry
# of PANEL_ROWS in turn, each program in turn for each.
panel_rows=(${PANEL_ROWS-eq radio lib pl skn opt eq,radio,lib})
if [ ${#panel_rows[@]} -gt 0 ]; then
  echo "-- panels open beside the playing deck, one entry at a time (threads: the busiest)"
  for p in - "${panel_rows[@]}"; do
    for i in "${!programs[@]}"; do
      n=${names[$i]} prog=${programs[$i]} key="${names[$i]}-one-$p"
      start_program "$key" playing SPINDREL_BENCH_PLAY="$work/one.txt" SPINDREL_BENCH_PANELS="${p#-}"
      sleep 3
      report "$key" "$(THREADS=5 measure "$pid")"
      kill -9 -- -"$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=
      sleep 1
    done
  done
fi

echo "-- goals"
aud_hidden=
[ -n "${cpu[audacious-play-hidden]:-}" ] && aud_hidden=$(awk -v a="${cpu[audacious-play-hidden]}" -v b="${pa[audacious-play-hidden]}" 'BEGIN { print a + b }')
for n in "${names[@]}"; do
  [ "$only_panels" = 1 ] && continue
  awk -v n="$n" -v rs="${state[$n-rest-hidden]}" -v rv="${state[$n-rest-visible]}" -v rh="${cpu[$n-rest-hidden]}" \
    -v rw="${wake[$n-rest-hidden]:-0}" -v ph="${cpu[$n-play-hidden]}" -v pp="${pa[$n-play-hidden]}" -v aud="$aud_hidden" \
    -v d="${disk[$n]}" -v q="$quiet_s" 'BEGIN {
      printf "%s 1: nothing loaded: sink %s visible, %s hidden (goal SUSPENDED: %s); hidden at rest %.1f %% (goal <= 0.5: %s), %.1f wake-ups/s (goal <= 5: %s)\n",
        n, rv, rs, (rs == "SUSPENDED" && rv == "SUSPENDED" ? "met" : "NOT met"), rh, (rh <= 0.5 ? "met" : "NOT met"), rw, (rw <= 5 ? "met" : "NOT met");
      if (aud != "") printf "%s 2: playing hidden, with the sound server %.1f %% = %.2f x Audacious with it (%.1f %%; goal <= 1.5: %s)\n",
        n, ph + pp, (ph + pp) / (aud > 0 ? aud : 0.1), aud, ((ph + pp) / (aud > 0 ? aud : 0.1) <= 1.5 ? "met" : "NOT met");
      else printf "%s 2: playing hidden, with the sound server %.1f %% (no Audacious to compare)\n", n, ph + pp;
      printf "%s 3: writes to disk at rest over %d s from a first start: %d (goal 0: %s)\n", n, q, d, (d == 0 ? "met" : "NOT met") }'
done

# The issue's table, one row a state: Audacious, then each program.
{
  echo "-- in the background, side by side (% of one core, all processes; + the sound server)"
  printf '  %-44s %-22s' "state" "Audacious + server"
  for n in "${names[@]}"; do printf ' %-26s' "$n + server"; done
  printf ' %s\n' "goal"
  row() {  # label audacious-cell cell... goal
    local label=$1 aud=$2 goal=${*: -1}
    shift 2
    printf '  %-44s %-22s' "$label" "$aud"
    while [ $# -gt 1 ]; do printf ' %-26s' "$1"; shift; done
    printf ' %s\n' "$goal"
  }
  both() { [ -n "${cpu[$1]:-}" ] && printf '%s + %s' "${cpu[$1]}" "${pa[$1]}" || echo -; }
  cells=(); for n in "${names[@]}"; do
    c="$(both "$n-play-hidden")"
    [ -n "$aud_hidden" ] && c="$c ($(awk -v a="${cpu[$n-play-hidden]}" -v b="${pa[$n-play-hidden]}" -v x="$aud_hidden" 'BEGIN { printf "%.2fx", (a + b) / (x > 0 ? x : 0.1) }'))"
    cells+=("$c"); done
  row "playing, hidden" "$(both audacious-play-hidden)" "${cells[@]}" "<= 1.5x"
  cells=(); for n in "${names[@]}"; do cells+=("$(heard_num "$n" SUSPENDED) s / $(sed -n 's/.*, \([0-9.]*\) s after stop.*/\1/p' <<<"${heard[$n]:-}") s"); done
  row "sink SUSPENDED after pause / stop" "$(heard_num audacious SUSPENDED) s / $(sed -n 's/.*, \([0-9.]*\) s after stop.*/\1/p' <<<"${heard[audacious]:-}") s" "${cells[@]}" "<= Audacious + 0.5 s"
  cells=(); for n in "${names[@]}"; do cells+=("${cpu[$n-rest-hidden]:--} % (${wake[$n-rest-hidden]:--} wake-ups/s)"); done
  row "nothing loaded, hidden" "-" "${cells[@]}" "<= 0.5 %, <= 5 wake-ups/s"
  cells=(); for n in "${names[@]}"; do cells+=("${cpu[$n-rest-visible]:--} %"); done
  row "nothing loaded, deck visible" "-" "${cells[@]}" "<= 12 %"
  cells=(); for n in "${names[@]}"; do cells+=("${cpu[$n-play-visible]:--} %"); done
  row "playing, deck visible" "${cpu[audacious-play-visible]:--} %" "${cells[@]}" "<= 22 %"
  cells=(); for n in "${names[@]}"; do cells+=("${wake[$n-play-visible]:--}/s"); done
  row "wake-ups a second, playing, deck visible" "${wake[audacious-play-visible]:--}/s" "${cells[@]}" "<= 300/s"
  cells=(); for n in "${names[@]}"; do cells+=("${cpu[$n-pause-visible]:--} %"); done
  row "paused, deck visible" "${cpu[audacious-pause-visible]:--} %" "${cells[@]}" "<= 5 %"
  if [ "$only_panels" != 1 ]; then
    cells=(); for n in "${names[@]}"; do
      cells+=("$(awk -v a="${cpu[$n-play-panels]:-0}" -v b="${cpu[$n-play-visible]:-0}" 'BEGIN { printf "%.1f %% (+%.1f a panel)", a, (a - b) / 3 }')"); done
    row "playing, + EQ, RAD, LIB open" "-" "${cells[@]}" "<= +1 a panel"
  fi
  if [ ${#panel_rows[@]} -gt 0 ]; then
    cells=(); for n in "${names[@]}"; do cells+=("${cpu[$n-one--]:--} %"); done
    row "playing, deck alone (the panels' rounds)" "-" "${cells[@]}" "-"
  fi
  for p in "${panel_rows[@]}"; do
    cells=(); for n in "${names[@]}"; do
      cells+=("$(awk -v a="${cpu[$n-one-$p]:-0}" -v b="${cpu[$n-one--]:-0}" -v k="$(tr -cd , <<<"$p" | wc -c)" \
        'BEGIN { printf "%.1f %% (%+.1f a panel)", a, (a - b) / (k + 1) }')"); done
    row "playing, + $p" "-" "${cells[@]}" "<= +1 a panel"
  done
  cells=(); for n in "${names[@]}"; do cells+=("${cpu[$n-play-covered]:--} % (told hidden: ${covered_told[$n]:--})"); done
  row "playing, deck covered by LIB" "-" "${cells[@]}" "paints nothing"
  cells=(); for n in "${names[@]}"; do cells+=("${gl[$n]:--}"); done
  row "llvmpipe threads in the UI process" "-" "${cells[@]}" "0"
  cells=(); for n in "${names[@]}"; do cells+=("${gc[$n]:--}"); done
  row "GC marking helper threads, web process" "-" "${cells[@]}" "0"
  for what in pause volume seek; do
    cells=(); for n in "${names[@]}"; do cells+=("$(heard_num "$n" "$what") ms"); done
    row "$what heard after the command" "$(heard_num audacious "$what") ms" "${cells[@]}" "<= 100 ms"
  done
  cells=(); for n in "${names[@]}"; do cells+=("$(heard_num "$n" onset) %, $(heard_num "$n" "tracks:") ms"); done
  row "resume onset (of full level); track change gap" "$(heard_num audacious onset) %, $(heard_num audacious "tracks:") ms" "${cells[@]}" "no click, no gap"
  cells=(); for n in "${names[@]}"; do cells+=("${disk[$n]:--}"); done
  row "writes to disk at rest, from a first start" "-" "${cells[@]}" "0"
} | tee "$work/table.txt"
if [ -n "${RESULTS:-}" ]; then cp "$work/table.txt" "$RESULTS"; fi
echo "-- load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
