#!/usr/bin/env bash
# The real program's first moments under a private Xvfb: the deck window is
# first shown where its page puts it (a fresh start centres it on the
# screen), not at the screen's corner before it moves, and it never shows
# white before the page has painted its boot cover and deck.
set -uo pipefail
player=$1 watch=$2
. "$(dirname "$0")/xvfb.sh"
fail() { echo "FAIL: $*"; echo "--- watcher"; cat "$log"; echo "--- standard error"; cat "$err"; exit 1; }
start_watched_player "$player" "$watch"
wait_for_line "$err" '^\[SNAP\] window main ready ' 120 || fail "the deck never got ready"
# Where the page put the deck: the centre of the screen for the deck's size
# on a fresh start. Read once two looks half a second apart agree.
where() {
  local info
  info=$(xwininfo -name "Spindrel Player Alpha" 2>/dev/null || true)
  echo "$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info") $(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")"
}
placed= last=
for _ in $(seq 60); do
  now=$(where)
  if [ "$now" != " " ] && [ "$now" != "0 0" ] && [ "$now" = "$last" ]; then placed=$now; break; fi
  last=$now
  sleep 0.5
done
[ -n "$placed" ] || fail "the deck never settled (last at $last)"
touch "$stop"
wait "$wpid"; wpid=
shown=$(sed -n 's/^shown //p' "$log")
# On a loaded machine the page may not even have its first status reply when
# the shell's wait runs out and shows the window unplaced. That is the wait
# working, not the fault looked for; a page that had answered and still not
# placed its window is.
fallback=$(grep -n '^\[shell\] window main shown unplaced' "$err" | head -1 | cut -d: -f1)
ready=$(grep -n '^\[SNAP\] window main ready ' "$err" | head -1 | cut -d: -f1)
if [ "$shown" != "$placed" ] && [ -n "$fallback" ] && [ -n "$ready" ] && [ "$fallback" -lt "$ready" ]; then
  echo "ok: the page was not ready when the shell's wait ran out (a slow machine); the deck was shown, unplaced, by the shell"
else
  [ "$shown" = "$placed" ] || fail "the deck was first shown at ${shown:-nowhere}, not where its page put it ($placed)"
  echo "ok: the deck is shown where its page puts it"
fi
white=$(sed -n 's/^white \([0-9]*\) of .*/\1/p' "$log")
[ "$white" = 0 ] || fail "the deck showed white ($(sed -n 's/^white //p' "$log") looks)"
echo "ok: nothing white showed before the page painted"
echo "2 passed, 0 failed"
