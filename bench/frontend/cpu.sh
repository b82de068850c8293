#!/usr/bin/env bash
# CPU and memory of the running program's windows, for comparing builds of the
# front end side by side: each given player binary (default: this build's) is
# measured in turn, round after round, under one private Xvfb with the
# rendering the program uses where no GPU is present (compositing off).
#   rest:    the deck alone, nothing loaded
#   playing: one track of a 1,000-track session playing, with the EQ, RAD and
#            LIB windows open beside the deck
# Per run: CPU of every process of the program (player and its WebKit
# children) as % of one core over SECS seconds, their total PSS, how many they
# are, the player process's own CPU and, when playing, the saved position
# (which shows that it played). Builds of the front end to compare are copies
# of build/bin/spindrel-player made after each build; the medians of the
# later ones are given as ratios to the first's.
# Usage: bench/frontend/cpu.sh [player ...]
#   ROUNDS=3 SECS=15 SCENARIOS="rest playing"; SHOT=file.png saves a screen
#   shot once playing. Needs xdotool.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../build}
rounds=${ROUNDS:-3}
secs=${SECS:-15}
players=("$@")
[ ${#players[@]} -gt 0 ] || players=("$build/bin/spindrel-player")
for p in "${players[@]}"; do [ -x "$p" ] || { echo "missing $p"; exit 1; }; done
command -v xdotool >/dev/null || { echo "xdotool is needed"; exit 1; }
. "$here/../../tests/gui/xvfb.sh"
start_xvfb
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; stop_xvfb; rm -rf "$work"; }
trap cleanup EXIT
export WEBKIT_DISABLE_COMPOSITING_MODE=1
app_id=dir.azavovizizavav.adi
hz=$(getconf CLK_TCK)

# One 10-minute track under 1,000 names, so the queue is long but cheap to make.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=600" -ac 2 -ar 44100 -b:a 96k "$work/t.mp3"
mkdir -p "$work/music"
paths=()
for ((i = 0; i < 1000; i++)); do
  f=$(printf '%s/music/track%04d.mp3' "$work" "$i")
  ln -s "$work/t.mp3" "$f"
  paths+=("\"$f\"")
done
session_paths=$(IFS=,; echo "${paths[*]}")

tree() {  # pid -> the pid and all its descendants
  local p=$1 c
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
}
ticks() {  # pids -> utime+stime summed
  local t=0 p s
  for p in "$@"; do
    # Fields after the command name: utime and stime are the 12th and 13th.
    s=$(sed 's/.*) //' /proc/"$p"/stat 2>/dev/null | awk '{ print $12 + $13 }') || continue
    t=$((t + ${s:-0}))
  done
  echo "$t"
}
pss_kib() {
  local t=0 p v
  for p in "$@"; do
    v=$(awk '/^Pss:/ { print $2 }' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    t=$((t + ${v:-0}))
  done
  echo "$t"
}
click_in() {  # window-name x y (y counted up from the window's bottom edge)
  local id h
  id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
  [ -n "$id" ] || return 1
  h=$(xwininfo -id "$id" | sed -n 's/^ *Height: *//p')
  xdotool mousemove --window "$id" "$2" $((h - $3)) click 1
}

run_one() {  # player scenario -> "cpu% pss_mib nprocs"
  local player=$1 scen=$2
  fresh_home
  local data=$XDG_DATA_HOME/$app_id
  mkdir -p "$data"
  if [ "$scen" = playing ]; then
    printf '{"session":{"cassette":null,"cassette_len":0,"paths":[%s],"index":0,"pos":0}}\n' "$session_paths" >"$data/settings.json"
  fi
  "$player" </dev/null >"$test_home/out" 2>"$test_home/err" &
  pid=$!
  wait_for_line "$test_home/err" '^\[SNAP\] window main ready' 60 || { echo "no deck" >&2; cat "$test_home/err" >&2; return 1; }
  # The deck hides and shows itself once while it settles: wait until it shows.
  local i
  for ((i = 0; i < 100; i++)); do
    [ -n "$(xdotool search --onlyvisible --name "Spindrel Player Alpha" 2>/dev/null)" ] && break
    sleep 0.2
  done
  sleep 4
  if [ "$scen" = playing ]; then
    # The deck's dock buttons EQ, RAD and LIB, then PLAY (window coordinates).
    # Each window has a web process of its own unless they share one: retry a
    # click that did not open its window (the deck may still be settling).
    local xy k n
    for xy in $DOCK_EQ $DOCK_RAD $DOCK_LIB; do
      n=$(xdotool search --onlyvisible --name . 2>/dev/null | wc -l)
      for ((k = 0; k < 4; k++)); do
        click_in "Spindrel Player Alpha" ${xy/,/ }
        sleep 2.5
        [ "$(xdotool search --onlyvisible --name . 2>/dev/null | wc -l)" -gt "$n" ] && break
      done
    done
    click_in "Spindrel Player Alpha" ${KEY_PLAY/,/ }
    sleep 5
    [ -n "${SHOT:-}" ] && "$build/tests/gui/x_shot" "$SHOT" >/dev/null
  fi
  local pids t0 t1 p0 p1
  mapfile -t pids < <(tree "$pid")
  t0=$(ticks "${pids[@]}") p0=$(ticks "$pid")
  sleep "$secs"
  t1=$(ticks "${pids[@]}") p1=$(ticks "$pid")
  local pss pos=-
  pss=$(pss_kib "${pids[@]}")
  # The deck saves the session every 5 s: its position shows that it played.
  [ "$scen" = playing ] && pos=$(grep -o '"pos": *[0-9.]*' "$data/settings.json" 2>/dev/null | grep -o '[0-9.]*$' || echo 0)
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; pid=
  rm -rf "$test_home"
  awk -v a="$t0" -v b="$t1" -v c="$p0" -v d="$p1" -v hz="$hz" -v s="$secs" -v k="$pss" -v n="${#pids[@]}" \
    -v pos="$pos" 'BEGIN { printf "%.1f %.0f %d %.1f %s\n", (b - a) / hz / s * 100, k / 1024, n, (d - c) / hz / s * 100, pos }'
}

# Spots of the deck (470 px wide; x from the left, y up from the bottom): the
# dock buttons and PLAY.
DOCK_EQ=${DOCK_EQ:-260,23} DOCK_RAD=${DOCK_RAD:-298,23} DOCK_LIB=${DOCK_LIB:-428,23} KEY_PLAY=${KEY_PLAY:-156,75}

declare -A res
for scen in ${SCENARIOS:-rest playing}; do
  for ((r = 0; r < rounds; r++)); do
    for i in "${!players[@]}"; do
      line=$(run_one "${players[$i]}" "$scen")
      res[$scen,$i]+="$line;"
      echo "$scen round $r ${players[$i]}: cpu% pss_MiB procs player-cpu% position = $line"
    done
  done
done
median() { sort -n | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else printf "%.1f\n", (v[NR/2]+v[NR/2+1])/2}'; }
for scen in ${SCENARIOS:-rest playing}; do
  for i in "${!players[@]}"; do
    c=$(tr ';' '\n' <<<"${res[$scen,$i]}" | awk 'NF { print $1 }' | median)
    m=$(tr ';' '\n' <<<"${res[$scen,$i]}" | awk 'NF { print $2 }' | median)
    echo "$scen ${players[$i]}: median CPU $c % of one core, PSS $m MiB"
    [ "$i" -eq 0 ] && c0=$c && m0=$m
    [ "$i" -gt 0 ] && awk -v a="$c0" -v b="$c" -v x="$m0" -v y="$m" 'BEGIN { printf "  ratio to the first: CPU %.2f, PSS %.2f\n", (a > 0 ? b / a : 0), (x > 0 ? y / x : 0) }'
  done
done
