#!/usr/bin/env bash
# Under a private Xvfb (software GL, no compositor), in the shell's own test
# program: a window wholly covered by another is told it is hidden and draws
# no frames until part of it shows again, and the shell's process holds no
# GL rendering threads, since nothing in it composites through GL, nor its web
# process a garbage collector's marking helper thread per core.
set -uo pipefail
host=$1
. "$(dirname "$0")/xvfb.sh"
fresh_home
start_xvfb || exit 1
pid=
trap 'stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$test_home"' EXIT
err=$test_home/stderr
fail() { echo "FAIL: $*"; echo "--- standard error"; cat "$err"; exit 1; }
"$host" "$(dirname "$0")/pages" covered_test.html </dev/null >"$test_home/stdout" 2>"$err" &
pid=$!
wait_for_line "$err" '^\[SNAP\] ready' 240 || fail "the page never got ready"
passed=0

threads=$(grep -l '^llvmpipe' /proc/"$pid"/task/*/comm 2>/dev/null | wc -l)
[ "$threads" -eq 0 ] || fail "the shell's process holds $threads llvmpipe threads"
echo "ok: no GL rendering threads in the shell's process"; passed=$((passed + 1))

# The page's collections are marked without a helper thread per core.
helpers=0
for web in $(pgrep -P "$pid" -x WebKitWebProces); do
  helpers=$((helpers + $(grep -l '^HeapHelper' /proc/"$web"/task/*/comm 2>/dev/null | wc -l)))
done
[ "$helpers" -eq 0 ] || fail "the web process holds $helpers marking helper threads"
echo "ok: no marking helper threads in the web process"; passed=$((passed + 1))

main=$(find_windows --all --onlyvisible --pid "$pid" --name 'Spindrel Player Alpha' | head -n 1)
for _ in $(seq 100); do
  panel=$(find_windows --onlyvisible --pid "$pid" | grep -vx "$main" | head -n 1)
  [ -n "$panel" ] && break
  sleep 0.1
done
[ -n "$main" ] && [ -n "$panel" ] || fail "the two windows were not found"
geometry() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'; }
read -r x y w h <<<"$(geometry "$main")"
# Over the whole main window, with a margin.
xdotool windowsize "$panel" $((w + 40)) $((h + 40))
xdotool windowmove "$panel" $((x - 20)) $((y - 20))
xdotool windowraise "$panel"
wait_for_line "$err" '^\[SNAP\] visibility hidden' 60 || fail "the covered window was not told it is hidden"
# Two whole seconds covered: no frame drawn in either.
n0=$(grep -c '^\[SNAP\] frames ' "$err")
for _ in $(seq 100); do [ $(($(grep -c '^\[SNAP\] frames ' "$err") - n0)) -ge 3 ] && break; sleep 0.1; done
covered=$(grep '^\[SNAP\] frames ' "$err" | tail -n +$((n0 + 2)) | awk '{s += $3} END {print s + 0}')
[ "$covered" -eq 0 ] || fail "the covered window drew $covered frames"
echo "ok: a covered window is hidden and draws nothing"; passed=$((passed + 1))

visible_lines=$(grep -c '^\[SNAP\] visibility visible' "$err")
xdotool windowmove "$panel" $((x + w + 10)) "$y"
for _ in $(seq 600); do [ "$(grep -c '^\[SNAP\] visibility visible' "$err")" -gt "$visible_lines" ] && break; sleep 0.1; done
[ "$(grep -c '^\[SNAP\] visibility visible' "$err")" -gt "$visible_lines" ] || fail "the uncovered window stayed hidden"
n1=$(grep -c '^\[SNAP\] frames ' "$err")
for _ in $(seq 100); do [ $(($(grep -c '^\[SNAP\] frames ' "$err") - n1)) -ge 3 ] && break; sleep 0.1; done
shown=$(grep '^\[SNAP\] frames ' "$err" | tail -n +$((n1 + 2)) | awk '{s += $3} END {print s + 0}')
[ "$shown" -gt 0 ] || fail "the uncovered window draws no frames"
echo "ok: uncovered, it is visible and draws again"; passed=$((passed + 1))
grep -q '^\[SNAP\] FAIL' "$err" && fail "the page failed"
echo "$passed passed, 0 failed"
