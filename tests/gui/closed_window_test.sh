#!/usr/bin/env bash
# The real program under a private Xvfb: the tapes window's page runs in a
# web process apart from the deck's, and closing the window ends that
# process, so what its page used goes with it instead of staying in the
# deck's process after each opening.
set -uo pipefail
player=$1 click=$2
. "$(dirname "$0")/xvfb.sh"
fresh_home
start_xvfb || exit 1
pid=
trap 'stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$test_home"' EXIT
err=$test_home/stderr
fail() { echo "FAIL: $*"; echo "--- standard error"; cat "$err"; exit 1; }
"$player" </dev/null >"$test_home/stdout" 2>"$err" &
pid=$!
wait_for_line "$err" '^\[SNAP\] window main uncovered$' 120 || fail "the deck never got ready"
processes() { web_processes "$pid" | sort | tr '\n' ' '; }
deck=$(processes)
[ -n "$deck" ] || fail "no web process under the program"

toggle_lib() {  # until the tapes window is (1) or is not (0) shown
  local want=$1 _ x y w h
  for _ in $(seq 20); do
    if [ "$want" = 1 ]; then visible '^lib$' && return 0; else visible '^lib$' || return 0; fi
    # LIB sits at the right end of the deck's bottom row.
    read -r x y w h <<<"$(xwininfo -name "Spindrel Player Alpha" | awk '/Absolute upper-left X/ { print $4 }
      /Absolute upper-left Y/ { print $4 } /Width:/ { print $2 } /Height:/ { print $2 }' | tr '\n' ' ')"
    "$click" $((x + w - 40)) $((y + h - 24))
    for _ in $(seq 10); do
      if [ "$want" = 1 ]; then visible '^lib$' && return 0; else visible '^lib$' || return 0; fi
      sleep 0.3
    done
  done
  return 1
}

for round in 1 2; do
  toggle_lib 1 || fail "round $round: the tapes window never opened"
  open=
  for _ in $(seq 50); do open=$(processes); [ "$open" != "$deck" ] && break; sleep 0.2; done
  [ "$open" != "$deck" ] || fail "round $round: the tapes window's page runs in the deck's process ($deck)"
  toggle_lib 0 || fail "round $round: the tapes window never closed"
  now=
  for _ in $(seq 100); do now=$(processes); [ "$now" = "$deck" ] && break; sleep 0.2; done
  [ "$now" = "$deck" ] || fail "round $round: after the tapes window closed the web processes are $now, before it opened $deck"
  echo "ok: round $round: the tapes window had a process of its own, ended when it closed"
done
