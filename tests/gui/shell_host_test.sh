#!/usr/bin/env bash
# The shell's script interface, panel windows and page rules, checked by a
# test page in the shell's own test program under a private Xvfb.
set -uo pipefail
host=$1
. "$(dirname "$0")/xvfb.sh"
fresh_home
start_xvfb || exit 1
pid=
trap 'stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$test_home"' EXIT
err=$test_home/stderr
"$host" </dev/null >"$test_home/stdout" 2>"$err" &
pid=$!
found=0
wait_for_line "$err" '^\[SNAP\] done ' 240 && found=1
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
rc=0
if kill -0 "$pid" 2>/dev/null; then rc=timeout; kill -9 "$pid"; fi
wait "$pid" 2>/dev/null || rc=${rc/0/$?}
pid=
grep '^\[SNAP\] ' "$err" | sed 's/^\[SNAP\] //'
if [ "$found" -ne 1 ] || grep -q '^\[SNAP\] FAIL' "$err"; then
  echo "--- standard error"; cat "$err"; exit 1
fi
if [ "$rc" != 0 ]; then echo "FAIL: the program ended with $rc after its last window closed, expected 0"; exit 1; fi
