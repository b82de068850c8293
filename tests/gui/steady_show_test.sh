#!/usr/bin/env bash
# The real program's start under a private Xvfb: once the deck window is on
# screen it stays there while the page uncovers the deck (no hiding and
# showing again, which shows as black frames).
set -uo pipefail
player=$1 watch=$2
. "$(dirname "$0")/xvfb.sh"
fresh_home
start_xvfb || exit 1
pid= wpid=
trap 'stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; [ -n "$wpid" ] && kill -9 "$wpid" 2>/dev/null; rm -rf "$test_home"' EXIT
err=$test_home/stderr log=$test_home/watch stop=$test_home/stop
fail() { echo "FAIL: $*"; echo "--- watcher"; cat "$log"; echo "--- standard error"; cat "$err"; exit 1; }

"$watch" "Spindrel Player Alpha" "$stop" >"$log" 2>&1 &
wpid=$!
wait_for_line "$log" '^watching$' 20 || fail "the watcher did not start"
"$player" </dev/null >"$test_home/stdout" 2>"$err" &
pid=$!
# Logged by the page after the lid has opened, the last step of uncovering.
wait_for_line "$err" '^\[SNAP\] window main uncovered$' 120 || fail "the deck was never uncovered"
touch "$stop"
wait "$wpid"; wpid=
counts=$(cat "$log" | sed -n 's/^mapped //p')
[ "$counts" = "1 unmapped 0" ] || fail "the deck window was mapped and unmapped: mapped $counts"
echo "ok: the deck window is shown once and stays shown while the deck is uncovered"
echo "1 passed, 0 failed"
