#!/usr/bin/env bash
# Start-up benchmark under a private Xvfb: time from exec to the first command
# answered (the placeholder page logs the status reply with debug_log) beside
# a bare WebKitGTK window loading one page. Each run gets a fresh home.
# Goal: the player within 1.3 x the bare window (medians).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../build}
runs=${RUNS:-10}
player=$build/bin/spindrel-player
bare=$build/bench/startup/bench-bare-webview
timer=$build/bench/startup/bench-startup-timer
for f in "$player" "$bare" "$timer"; do [ -x "$f" ] || { echo "missing $f: build first (make bench)"; exit 1; }; done
. "$here/../../tests/gui/xvfb.sh"
start_xvfb
trap 'stop_xvfb' EXIT

measure() {  # prefix program -> milliseconds
  fresh_home
  local ms
  ms=$("$timer" "$1" 60 "$2")
  rm -rf "$test_home"
  echo "$ms"
}
median() { sort -n | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else printf "%.1f\n", (v[NR/2]+v[NR/2+1])/2}'; }

measure '[READY]' "$bare" >/dev/null  # warm the file cache once
measure '[SNAP] status' "$player" >/dev/null
bare_ms=() player_ms=()
for ((i = 0; i < runs; i++)); do
  bare_ms+=("$(measure '[READY]' "$bare")")
  player_ms+=("$(measure '[SNAP] status' "$player")")
done
b=$(printf '%s\n' "${bare_ms[@]}" | median)
p=$(printf '%s\n' "${player_ms[@]}" | median)
echo "bare WebKitGTK window, exec to page script: ${bare_ms[*]} ms; median $b ms"
echo "spindrel-player, exec to first command answered: ${player_ms[*]} ms; median $p ms"
awk -v p="$p" -v b="$b" 'BEGIN { r = p / b; printf "ratio %.2f (goal <= 1.30): %s\n", r, (r <= 1.30 ? "met" : "NOT met") }'
