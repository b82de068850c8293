#!/usr/bin/env bash
# The real program on small screens (1280x720 and 1024x600, private Xvfb):
# the deck restored at a place stored on a larger screen comes back wholly
# on screen, and the tapes window, larger than the screen, is shrunk to it
# and placed inside it, clear of the deck's keys.
set -uo pipefail
player=$1 click=$2
. "$(dirname "$0")/xvfb.sh"
pid=
stopped=
trap '[ -n "$stopped" ] && kill -CONT $stopped 2>/dev/null; stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; [ -n "${test_home:-}" ] && rm -rf "$test_home"' EXIT
fail() { echo "FAIL: $*"; echo "--- standard error"; cat "$err"; exit 1; }
geometry() {  # window name -> "x y w h"
  local info
  info=$(xwininfo -name "$1" 2>/dev/null) || return 1
  echo "$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info") $(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")" \
    "$(sed -n 's/^ *Width: *//p' <<<"$info") $(sed -n 's/^ *Height: *//p' <<<"$info")"
}
keys_clear() {  # "x y w h" of a panel and of the deck: the panel leaves the deck's keys (its lowest 130 px) free
  local px py pw ph dx dy dw dh band
  read -r px py pw ph <<<"$1"
  read -r dx dy dw dh <<<"$2"
  [ -n "$ph" ] && [ -n "$dh" ] || return 1
  band=130; [ "$dh" -lt "$band" ] && band=$dh
  ! { [ "$px" -lt $((dx + dw)) ] && [ "$dx" -lt $((px + pw)) ] && [ "$py" -lt $((dy + dh)) ] && [ $((dy + dh - band)) -lt $((py + ph)) ]; }
}
inside() {  # what "x y w h" W H
  local x y w h
  read -r x y w h <<<"$2"
  [ -n "$h" ] || fail "$1: no geometry"
  if [ "$x" -lt 0 ] || [ "$y" -lt 0 ] || [ $((x + w)) -gt "$3" ] || [ $((y + h)) -gt "$4" ]; then
    fail "$1 at ${w}x${h}+${x}+${y} is not inside the ${3}x${4} screen"
  fi
}

# The program on the screen $screen (WxH), in a fresh home whose deck place
# was stored on a larger screen, far down to the right of this one.
start_on_screen() {
  sw=${screen%x*} sh=${screen#*x}
  fresh_home
  err=$test_home/stderr
  printf '{"now_playing":{"http":{"port":%s}},"win_x":%s,"win_y":%s}\n' "$(free_port)" $((sw - 120)) $((sh - 80)) \
    >"$XDG_DATA_HOME/dir.azavovizizavav.adi/settings.json"
  start_xvfb "$screen" || exit 1
  "$player" </dev/null >"$test_home/stdout" 2>"$err" &
  pid=$!
}

n=0
for screen in 1280x720 1024x600; do
  start_on_screen
  wait_for_line "$err" '^\[SNAP\] window main uncovered$' 120 || fail "$screen: the deck never got ready"
  deck=$(geometry "Spindrel Player Alpha")
  inside "$screen: the deck" "$deck" "$sw" "$sh"
  n=$((n + 1)); echo "ok: $screen: the deck restored at an off-screen place is on screen ($deck)"

  # LIB sits at the right end of the deck's bottom row.
  for _ in $(seq 60); do
    visible '^lib$' && break
    read -r x y w h <<<"$(geometry "Spindrel Player Alpha")"
    "$click" $((x + w - 40)) $((y + h - 24))
    for _ in $(seq 10); do visible '^lib$' && break; sleep 0.3; done
  done
  visible '^lib$' || fail "$screen: the tapes window never opened"
  # The window is placed right after it is built; give the page its moment.
  lib=
  for _ in $(seq 50); do
    lib=$(geometry lib)
    read -r x y w h <<<"$lib"
    [ -n "$h" ] && [ "$w" -le "$sw" ] && [ "$h" -le "$sh" ] && [ "$x" -ge 0 ] && [ "$y" -ge 0 ] &&
      [ $((x + w)) -le "$sw" ] && [ $((y + h)) -le "$sh" ] && keys_clear "$lib" "$deck" && break
    sleep 0.2
  done
  inside "$screen: the tapes window" "$lib" "$sw" "$sh"
  keys_clear "$lib" "$deck" || fail "$screen: the tapes window at $lib covers the keys of the deck at $deck"
  n=$((n + 1)); echo "ok: $screen: the tapes window fits the screen and leaves the deck's keys free ($lib)"
  kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=
  stop_xvfb
  rm -rf "$test_home"; test_home=
done
# GDK_SCALE=2: the windows keep the page's own sizes, in twice the pixels;
# the tapes window is 1040 wide in the page's pixels (2080 on the screen).
screen=2560x1440
export GDK_SCALE=2
start_on_screen
wait_for_line "$err" '^\[SNAP\] window main uncovered$' 120 || fail "GDK_SCALE=2: the deck never got ready"
deck=$(geometry "Spindrel Player Alpha")
inside "GDK_SCALE=2: the deck" "$deck" "$sw" "$sh"
for _ in $(seq 60); do
  visible '^lib$' && break
  read -r x y w h <<<"$(geometry "Spindrel Player Alpha")"
  "$click" $((x + w - 80)) $((y + h - 48))
  for _ in $(seq 10); do visible '^lib$' && break; sleep 0.3; done
done
visible '^lib$' || fail "GDK_SCALE=2: the tapes window never opened"
lib=
for _ in $(seq 50); do
  lib=$(geometry lib)
  read -r x y w h <<<"$lib"
  [ "${w:-0}" -eq 2080 ] && keys_clear "$lib" "$deck" && break
  sleep 0.2
done
read -r x y w h <<<"$lib"
[ "${w:-0}" -eq 2080 ] || fail "GDK_SCALE=2: the tapes window is $lib, not 2080 wide"
inside "GDK_SCALE=2: the tapes window" "$lib" "$sw" "$sh"
keys_clear "$lib" "$deck" || fail "GDK_SCALE=2: the tapes window at $lib covers the keys of the deck at $deck"
n=$((n + 1)); echo "ok: GDK_SCALE=2: the tapes window is 1040 of the page's pixels wide ($lib), the deck is $deck"
kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=
stop_xvfb
rm -rf "$test_home"; test_home=
unset GDK_SCALE

# A page too slow to place its deck in time (a busy machine): the shell shows
# the window where it stands, and the page's first placement, when it comes,
# still brings the stored off-screen place back on screen. The page is held
# still from the moment its process appears until the shell has shown the window.
screen=1280x720
start_on_screen
stopped=
for _ in $(seq 3000); do
  stopped=$(web_processes "$pid" | tr '\n' ' ')
  [ -n "$stopped" ] && break
  sleep 0.01
done
[ -n "$stopped" ] || fail "no web process found"
kill -STOP $stopped
if visible '^Spindrel Player Alpha$'; then  # placed, hence shown, before its page was held
  kill -CONT $stopped; stopped=
  echo "ok: the page was too quick to be held before it placed the deck; the late placement was not exercised"
else
  wait_for_line "$err" '^\[shell\] window main shown unplaced' 60 || fail "the shell never showed the window of a page that stood still"
  kill -CONT $stopped; stopped=
  wait_for_line "$err" '^\[SNAP\] window main uncovered$' 120 || fail "the deck never got ready after its page went on"
  deck=
  for _ in $(seq 50); do  # the placement lands a moment after the page says it is ready
    deck=$(geometry "Spindrel Player Alpha")
    read -r x y w h <<<"$deck"
    [ -n "$h" ] && [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$sw" ] && [ $((y + h)) -le "$sh" ] && break
    sleep 0.2
  done
  inside "a late page: the deck" "$deck" "$sw" "$sh"
  echo "ok: a deck its page placed late, at an off-screen place, is on screen ($deck)"
fi
n=$((n + 1))
echo "$n passed, 0 failed"
