#!/usr/bin/env bash
# Start-up benchmark under a private Xvfb: time from exec to the first command
# answered (a preloaded probe marks the shell's first reply to the page)
# beside a bare WebKitGTK window loading one page. Each run gets a fresh home.
# Goal: within 1.3 x the bare window (medians), for the program's start-up and
# shell over a one-page document that calls status at once (the shell's test
# program); the program with the deck is shown too, whose first call waits
# for the deck's own boot.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../build}
runs=${RUNS:-10}
player=$build/bin/spindrel-player
bare=$build/bench/startup/bench-bare-webview
timer=$build/bench/startup/bench-startup-timer
probe=$build/bench/startup/bench-first-reply-probe.so
host=$build/tests/gui/spindrel-shell-host
for f in "$player" "$bare" "$timer" "$probe" "$host"; do [ -x "$f" ] || { echo "missing $f: build first (make bench)"; exit 1; }; done
. "$here/../../tests/gui/xvfb.sh"
start_xvfb
trap 'stop_xvfb' EXIT

measure() {  # prefix preload program [args] -> milliseconds
  fresh_home
  local ms prefix=$1 preload=$2
  shift 2
  ms=$(LD_PRELOAD=$preload "$timer" "$prefix" 60 "$@")
  rm -rf "$test_home"
  echo "$ms"
}
median() { sort -n | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else printf "%.1f\n", (v[NR/2]+v[NR/2+1])/2}'; }

measure '[READY]' "" "$bare" >/dev/null  # warm the file cache once
measure '[FIRST-REPLY]' "$probe" "$host" "$here" first_command.html >/dev/null
measure '[FIRST-REPLY]' "$probe" "$player" >/dev/null
bare_ms=() shell_ms=() player_ms=()
for ((i = 0; i < runs; i++)); do
  bare_ms+=("$(measure '[READY]' "" "$bare")")
  shell_ms+=("$(measure '[FIRST-REPLY]' "$probe" "$host" "$here" first_command.html)")
  player_ms+=("$(measure '[FIRST-REPLY]' "$probe" "$player")")
done
b=$(printf '%s\n' "${bare_ms[@]}" | median)
s=$(printf '%s\n' "${shell_ms[@]}" | median)
p=$(printf '%s\n' "${player_ms[@]}" | median)
echo "bare WebKitGTK window, exec to its page's script: ${bare_ms[*]} ms; median $b ms"
echo "start-up and shell over one page, exec to first command answered: ${shell_ms[*]} ms; median $s ms"
echo "spindrel-player with the deck, exec to first page call answered: ${player_ms[*]} ms; median $p ms"
awk -v s="$s" -v p="$p" -v b="$b" 'BEGIN { r = s / b; printf "ratio %.2f (goal <= 1.30): %s; with the deck %.2f\n", r, (r <= 1.30 ? "met" : "NOT met"), p / b }'
