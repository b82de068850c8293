#!/usr/bin/env bash
# Keys typed before a click reach the page before the click, in the shell's
# own test program under a private Xvfb. The page's web process is stopped
# while xdotool types into one field at 36 keys a second, clicks into a
# second 150 ms later, types there and clicks a button: the page is as far
# behind as a busy machine can leave it. When it runs again, the first field
# must hold everything typed before the first click, the second everything
# typed after it, and the button's click must come after all of them.
set -uo pipefail
host=$1
. "$(dirname "$0")/xvfb.sh"
fresh_home
start_xvfb || exit 1
pid= stopped=
trap '[ -n "$stopped" ] && kill -CONT $stopped 2>/dev/null; stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$test_home"' EXIT
err=$test_home/stderr
fail() { echo "FAIL: $*"; echo "--- standard error"; cat "$err"; exit 1; }
"$host" "$(dirname "$0")/pages" keys_test.html </dev/null >"$test_home/stdout" 2>"$err" &
pid=$!
wait_for_line "$err" '^\[SNAP\] ready$' 120 || fail "the page never got ready"
win=$(find_windows --name '^Spindrel Player Alpha$' | head -n 1)
[ -n "$win" ] || fail "no window"
info=$(xwininfo -id "$win")
x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
xdotool windowfocus --sync "$win"
xdotool mousemove $((x + 140)) $((y + 38)) click 1   # into the first field

stopped=$(web_processes "$pid" | tr '\n' ' ')
[ -n "$stopped" ] || fail "no web process found"
kill -STOP $stopped
xdotool type --delay 28 'Day One Mix'
sleep 0.15
xdotool mousemove $((x + 140)) $((y + 98)) click 1   # into the second field
xdotool type --delay 28 'Side B'
sleep 0.15
xdotool mousemove $((x + 140)) $((y + 158)) click 1  # GO
sleep 0.5   # the program takes in what xdotool sent while its page stands still
kill -CONT $stopped
stopped=
wait_for_line "$err" '^\[SNAP\] clicked ' 60 || fail "the click never reached the page"
line=$(grep '^\[SNAP\] clicked ' "$err" | head -n 1)
[ "$line" = '[SNAP] clicked {"a":"Day One Mix","b":"Side B"}' ] || fail "the page saw: $line"
echo "ok: a click waits for the keys typed before it, and keys after it wait for it"

# Nothing is held once the page has caught up: a plain click goes through.
xdotool mousemove $((x + 140)) $((y + 158)) click 1
for _ in $(seq 100); do [ "$(grep -c '^\[SNAP\] clicked ' "$err")" -ge 2 ] && break; sleep 0.1; done
[ "$(grep -c '^\[SNAP\] clicked ' "$err")" -ge 2 ] || fail "a click after the page caught up did not arrive"
echo "ok: with no keys on their way a click goes at once"
if grep -E 'Gtk-CRITICAL|Gtk-WARNING|GLib-GObject-(WARNING|CRITICAL)' "$err"; then fail "GTK complained"; fi
echo "2 passed, 0 failed"
