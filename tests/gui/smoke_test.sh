#!/usr/bin/env bash
# The real program under a private Xvfb: the page's status call reaches the
# back end and its reply reaches the page (logged with debug_log), then a
# click on the deck's close key asks for quit and the process ends with exit
# code 0.
set -uo pipefail
player=$1 click=$2
. "$(dirname "$0")/xvfb.sh"
fresh_home
start_xvfb || exit 1
pid=
trap 'stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$test_home"' EXIT
err=$test_home/stderr

"$player" </dev/null >"$test_home/stdout" 2>"$err" &
pid=$!
if ! wait_for_line "$err" '^\[SNAP\] window main ready · status volume 0.8$' 120; then
  echo "FAIL: the page's status reply never came back"; cat "$err"; exit 1
fi
echo "ok: status reached the back end and its reply reached the page"

# The close key sits at the right end of the deck's header: 16 px from the
# window's right edge plus half its 18 px, 14 px from the top plus half. A
# page that is still busy at start-up may miss a click: it is clicked again
# after 2 s, for three minutes at most (a busy machine's page can stand still
# that long).
for _ in $(seq 90); do
  kill -0 "$pid" 2>/dev/null || break
  info=$(xwininfo -name "Spindrel Player Alpha" 2>/dev/null || true)
  x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  w=$(sed -n 's/^ *Width: *//p' <<<"$info")
  if [ -n "$x" ] && [ -n "$w" ]; then "$click" $((x + w - 25)) $((y + 23)); fi
  for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
done
if kill -0 "$pid" 2>/dev/null; then
  echo "FAIL: the program did not end after the quit click"; cat "$err"; exit 1
fi
rc=0; wait "$pid" || rc=$?; pid=
# The program must end through the quit command, not by the page closing
# its window after the command failed.
if grep -q '^\[SNAP\] quit failed: ' "$err"; then
  echo "FAIL: $(grep '^\[SNAP\] quit failed: ' "$err" | head -n 1)"; cat "$err"; exit 1
fi
if [ "$rc" -ne 0 ]; then echo "FAIL: exit code $rc, expected 0"; cat "$err"; exit 1; fi
echo "ok: the program ended with exit code 0"
echo "2 passed, 0 failed"
