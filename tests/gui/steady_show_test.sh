#!/usr/bin/env bash
# The real program's start under a private Xvfb: once the deck window is on
# screen it stays there while the page uncovers the deck (no hiding and
# showing again, which shows as black frames).
set -uo pipefail
player=$1 watch=$2
. "$(dirname "$0")/xvfb.sh"
fail() { echo "FAIL: $*"; echo "--- watcher"; cat "$log"; echo "--- standard error"; cat "$err"; exit 1; }
start_watched_player "$player" "$watch"
# Logged by the page after the lid has opened, the last step of uncovering.
wait_for_line "$err" '^\[SNAP\] window main uncovered$' 120 || fail "the deck was never uncovered"
touch "$stop"
wait "$wpid"; wpid=
counts=$(cat "$log" | sed -n 's/^mapped //p')
[ "$counts" = "1 unmapped 0" ] || fail "the deck window was mapped and unmapped: mapped $counts"
echo "ok: the deck window is shown once and stays shown while the deck is uncovered"
echo "1 passed, 0 failed"
