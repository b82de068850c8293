#!/usr/bin/env bash
# Without a display the program ends at once with exit code 101 and says why.
set -uo pipefail
player=$1
. "$(dirname "$0")/xvfb.sh"
fresh_home
trap 'rm -rf "$test_home"' EXIT
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$player" </dev/null >/dev/null 2>"$test_home/stderr" || rc=$?
if [ "$rc" -ne 101 ]; then echo "FAIL: exit code $rc, expected 101"; cat "$test_home/stderr"; exit 1; fi
if ! grep -q '^failed to start Spindrel Player: ' "$test_home/stderr"; then
  echo "FAIL: no 'failed to start Spindrel Player: ' line"; cat "$test_home/stderr"; exit 1
fi
echo "ok: $(grep '^failed to start' "$test_home/stderr")"
echo "1 passed, 0 failed"
