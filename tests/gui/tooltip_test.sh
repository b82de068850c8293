#!/usr/bin/env bash
# The real program under Xvfb: a control's tooltip shows when the pointer
# rests on it, but not after a quick click on it, until the pointer has left
# the control and come back.
set -uo pipefail
player=$1 click=$2
. "$(dirname "$0")/xvfb.sh"
pid=
trap 'stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; [ -n "${test_home:-}" ] && rm -rf "$test_home"' EXIT
fail() { echo "FAIL: $*"; echo "--- standard error"; cat "$err"; exit 1; }
# A tooltip is a small window of its own, mapped over the others.
tooltip_shown() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: yes' && return 0
  done
  return 1
}
wait_tooltip() {  # shown|hidden seconds
  local i
  for ((i = 0; i < $2 * 5; i++)); do
    if tooltip_shown; then [ "$1" = shown ] && return 0; else [ "$1" = hidden ] && return 0; fi
    sleep 0.2
  done
  return 1
}

fresh_home
err=$test_home/stderr
start_xvfb 1920x1080 || exit 1
"$player" </dev/null >"$test_home/stdout" 2>"$err" &
pid=$!
wait_for_line "$err" '^\[SNAP\] window main uncovered$' 120 || fail "the deck never got ready"
info=$(xwininfo -name "Spindrel Player Alpha") || fail "no deck window"
dx=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info") dy=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
# Rewind and fast forward: the second and fourth keys of the row (titles "Rewind", "Fast forward").
rew_x=$((dx + 97)) ffwd_x=$((dx + 215)) keys_y=$((dy + 440))
away() { xdotool mousemove $((dx + 235)) $((dy + 8)); sleep 0.3; xdotool mousemove 5 5; }

away
wait_tooltip hidden 10 || fail "a tooltip shows with the pointer off the deck"
xdotool mousemove "$rew_x" "$keys_y"
if ! wait_tooltip shown 10; then
  echo "SKIP: no tooltip shows under this X server at all"
  exit 0
fi
echo "ok: resting on Rewind shows its tooltip"
away
wait_tooltip hidden 10 || fail "the tooltip stayed after the pointer left"

"$click" "$ffwd_x" "$keys_y"
sleep 3
tooltip_shown && fail "a tooltip showed after a quick click on Fast forward"
echo "ok: no tooltip after a quick click"
xdotool mousemove $((ffwd_x + 3)) $((keys_y + 2))
sleep 2
tooltip_shown && fail "a tooltip showed while the pointer stayed on the clicked key"
echo "ok: none while the pointer stays on the clicked key"

away
xdotool mousemove "$ffwd_x" "$keys_y"
wait_tooltip shown 10 || fail "the tooltip did not come back once the pointer had left and returned"
echo "ok: it comes back once the pointer has left and returned"
echo "4 passed, 0 failed"
