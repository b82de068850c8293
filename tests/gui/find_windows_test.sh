#!/usr/bin/env bash
# The shell tests' window lookups while other windows come and go, as
# tooltips and closing dialogs do: a window that stays shown is found by
# every look.
set -uo pipefail
. "$(dirname "$0")/xvfb.sh"
start_xvfb || exit 1
churn=
trap '[ -n "$churn" ] && kill "$churn" 2>/dev/null; stop_xvfb' EXIT
xmessage -title "Stays Shown" "stays" >/dev/null 2>&1 &
for _ in $(seq 300); do visible '^Stays Shown$' && break; sleep 0.1; done
visible '^Stays Shown$' || { echo "FAIL: the window never showed"; exit 1; }
# Windows that each live a second, a new one every 40 ms.
(while :; do xmessage -timeout 1 -title flash flash >/dev/null 2>&1 & sleep 0.04; done) &
churn=$!
sleep 1
missed=0
for _ in $(seq 100); do visible '^Stays Shown$' || missed=$((missed + 1)); done
[ "$missed" = 0 ] || { echo "FAIL: $missed of 100 looks did not find a window that stayed shown"; exit 1; }
echo "ok: 100 looks find the window while others come and go"
echo "1 passed, 0 failed"
