#!/usr/bin/env bash
# Drags in a long tape in the real shell under a private Xvfb, with real
# pointer drags: the tapes window's contents scrolled down to where side B
# begins, row 40 of side A dragged onto side B, then the row now under the
# pointer dragged up one, then a reorder further up, then a save in the
# metadata editor opened from a row and a cover ADD from the cover finder. After each drop the list
# is drawn again: it must stay where it was, and the next drag, made where the
# user sees a row, must move that row. The page is the deck as the program
# ships it, with a probe that opens the tape and tells where its rows are.
set -uo pipefail
host=$1 server=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb.sh"
fresh_home
deck_at 20 60
start_xvfb || exit 1
pid= spid=
trap 'stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; [ -n "$spid" ] && kill -9 "$spid" 2>/dev/null; rm -rf "$test_home"' EXIT
offline
err=$test_home/stderr
fail() { echo "FAIL: $*"; echo "--- standard error"; grep -v 'longtape state' "$err" | tail -n 30; exit 1; }
app=$XDG_DATA_HOME/dir.azavovizizavav.adi
music=$test_home/music pages=$test_home/pages
mkdir -p "$music" "$pages"
# "Song 001" … "Song 080": one short tone copied under eighty names (the
# editor and the cover finder write into a file of their own).
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=5 -ar 8000 -ac 1 "$music/tone.wav" || fail "ffmpeg could not make the fixture"
side_a= side_b=
for i in $(seq 80); do
  f=$music/$(printf 'Song %03d.wav' "$i")
  cp "$music/tone.wav" "$f"
  if ((i <= 40)); then side_a+="${side_a:+,}\"$f\""; else side_b+="${side_b:+,}\"$f\""; fi
done

start_test_server "$server" || fail "the test server did not start"
invoke create_cassette '{"name":"Long","lengthMin":120,"color":"#c05c35","design":""}'
invoke add_to_cassette "{\"name\":\"Long\",\"paths\":[$side_a],\"side\":0}"
invoke add_to_cassette "{\"name\":\"Long\",\"paths\":[$side_b],\"side\":1}"
stop_test_server
tape=$(grep -l '"name": "Long"' "$app"/cassettes/*.json | head -n 1)
[ -n "$tape" ] || fail "no tape file"

# The cover search and its download go through curl: here a stand-in
# answers them with one hit and a picture made here.
ffmpeg -v error -f lavfi -i testsrc=size=64x64 -frames:v 1 "$test_home/cover.png" || fail "ffmpeg could not make the cover"
mkdir -p "$test_home/bin"
cat >"$test_home/bin/curl" <<SH
#!/bin/sh
for a; do url=\$a; done
echo "\$url" >>"$test_home/curl.log"
case \$url in
  *'?term='*) echo '{"results":[{"artworkUrl100":"https://covers.invalid/a/100x100bb.png","trackName":"T","artistName":"A","collectionName":"B"}]}' ;;
  *) cat "$test_home/cover.png" ;;
esac
SH
chmod +x "$test_home/bin/curl"
cp "$here/long_tape_probe.js" "$pages/"
setup='<script>window.LONG_TAPE = "Long";</script><script src="/test/long_tape_probe.js"></script>'
deck_page "$pages/deck.html" "$setup" || fail "no deck page"
PATH=$test_home/bin:$PATH "$host" "$pages" deck.html </dev/null >"$test_home/stdout" 2>"$err" &
pid=$!
wait_for_line "$err" 'longtape state ' 120 || fail "the tape never showed"
info=$(xwininfo -name lib) || fail "no tapes window"
wx=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info") wy=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")

# What the probe said last, asked with a Python expression over s (its state).
ask() {
  grep '\[SNAP\] longtape state ' "$err" | tail -n 1 | sed 's/^.*longtape state //' |
    python3 -c "import json, sys; s = json.load(sys.stdin); rows = s['rows']
def at(side, i): return next(([r[3], r[4]] for r in rows if r[0] == side and r[1] == i), None)
def title(y): return next((r[2] for r in rows if abs(r[4] - y) < 4), None)
print($1)"
}
# The contents drawn anew since the last look.
drawn=0
redrawn() { local d; d=$(ask "s['draws']"); [ "$d" -gt "$drawn" ]; local r=$?; drawn=$d; return $r; }
settle() {  # the probe's word stands still for a second
  local n m
  for _ in $(seq 50); do
    n=$(grep -c 'longtape state ' "$err")
    sleep 1
    m=$(grep -c 'longtape state ' "$err")
    [ "$n" = "$m" ] && return 0
  done
}
# The titles of a side in the tape file, one a line.
side_of() {
  python3 - "$tape" "$1" <<'PY'
import json, os, sys
c = json.load(open(sys.argv[1]))
for p in c['tracks' if sys.argv[2] == '0' else 'tracks_b']:
    print(os.path.splitext(os.path.basename(p if isinstance(p, str) else p['path']))[0])
PY
}
until_file() {  # side index title: waits for the tape file to hold it
  for _ in $(seq 100); do
    [ "$(side_of "$1" | sed -n "$(($2 + 1))p")" = "$3" ] && return 0
    sleep 0.1
  done
  return 1
}
# A drag by the pointer, from one point of the window to another.
drag() {  # x0 y0 x1 y1
  xdotool mousemove $((wx + $1)) $((wy + $2))
  sleep 0.3
  xdotool mousedown 1
  local k
  for k in 1 2 3 4 5 6 7 8 9 10; do
    sleep 0.05
    xdotool mousemove $((wx + $1 + ($3 - $1) * k / 10)) $((wy + $2 + ($4 - $2) * k / 10))
  done
  sleep 0.4
  xdotool mousemove $((wx + $3)) $((wy + $4 + 1))
  sleep 0.2
  xdotool mouseup 1
}

# Down with the wheel until side B's first row shows, with row 40 of side A above it.
read -r cx cy <<<"$(ask "' '.join(map(str, at(0, 0)))")"
xdotool mousemove $((wx + cx)) $((wy + cy))
for _ in $(seq 60); do
  settle
  [ "$(ask 'at(1, 0) is not None and at(0, 38) is not None')" = True ] && break
  xdotool click 5
done
[ "$(ask 'at(1, 0) is not None and at(0, 38) is not None')" = True ] || fail "the wheel never brought side B into sight"
top=$(ask "s['top']")
redrawn
[ "$top" -gt 0 ] || fail "the view did not scroll"
row() { ask "' '.join(map(str, at($1, $2) or [0, 0]))"; }  # side index: its centre
mark() {  # name: waits for the probe to see it, then gives its centre
  for _ in $(seq 100); do [ "$(ask "s['marks']['$1'] is not None")" = True ] && break; sleep 0.1; done
  ask "' '.join(map(str, s['marks']['$1'] or [0, 0]))"
}
press() { xdotool mousemove $((wx + $1)) $((wy + $2)); sleep 0.3; xdotool click "${3:-1}"; }  # x y [button]
# After STEP the view stands where it was and the row at Y is TITLE; with
# "drawn", the step drew the list again.
stays() {  # step y title [drawn]
  settle
  if [ "${4:-}" = drawn ]; then redrawn || fail "the list was not drawn again after $1"; fi
  [ "$(ask "s['top']")" = "$top" ] || fail "after $1 the view moved from $top to $(ask "s['top']")"
  [ "$(ask "title($2)")" = "$3" ] || fail "after $1 the row at the pointer is $(ask "title($2)"), not $3"
}
read -r x40 y40 <<<"$(row 0 39)"
read -r x39 y39 <<<"$(row 0 38)"
read -r xb yb <<<"$(row 1 0)"
row_h=$((y40 - y39))

drag "$x40" "$y40" "$xb" $((yb - row_h / 4))
until_file 1 0 "Song 040" || fail "row 40 did not go to side B: $(side_of 1 | head -n 3 | tr '\n' ' ')"
stays "a drag to side B" "$y39" "Song 039" drawn
echo "ok: a drag to the other side keeps the view where it was"

# The row the user now sees under the pointer, dragged onto the top half of the row above it.
drag "$x39" "$y39" "$x39" $((y39 - row_h - row_h / 4))
until_file 0 37 "Song 039" || fail "the drag moved another row: side A now $(side_of 0 | tr '\n' ' ')"
stays "a move up" "$y39" "Song 038" drawn
echo "ok: the next drag moves the row under the pointer"

# A reorder further up: row 28 under row 30.
read -r x28 y28 <<<"$(row 0 27)"
[ "$y28" -gt 0 ] || fail "row 28 is out of sight"
read -r x30 y30 <<<"$(row 0 29)"
drag "$x28" "$y28" "$x30" $((y30 + row_h / 4))
until_file 0 29 "Song 028" || fail "the reorder made side A $(side_of 0 | sed -n '25,32p' | tr '\n' ' ')"
stays "a reorder" "$y30" "Song 028" drawn
echo "ok: a reorder keeps the view"

# The metadata editor from row 36's "i": its Save writes the file and the tape is read and drawn again.
read -r _ y36 <<<"$(row 0 35)"
read -r mx my <<<"$(mark info)"
[ "$my" -gt 0 ] || fail "row 36 has no i"
press "$mx" "$my"
read -r mx my <<<"$(mark save)"
[ "$my" -gt 0 ] || fail "the metadata editor never opened"
press "$mx" "$my"
for _ in $(seq 100); do [ "$(ask "s['marks']['editor']")" = False ] && break; sleep 0.1; done
[ "$(ask "s['marks']['editor']")" = False ] || fail "the metadata editor did not save"
stays "a metadata save" "$y36" "$(side_of 0 | sed -n 36p)" drawn
echo "ok: a metadata save keeps the view"

# The cover finder from row 34's menu, and its ADD on the one hit.
read -r x34 y34 <<<"$(row 0 33)"
press "$x34" "$y34" 3
read -r mx my <<<"$(mark findCover)"
[ "$my" -gt 0 ] || fail "the row's menu has no Find cover"
press "$mx" "$my"
read -r mx my <<<"$(mark add)"
[ "$my" -gt 0 ] || fail "the cover finder showed no hit: $(grep -c . "$test_home/curl.log") searches"
press "$mx" "$my"
for _ in $(seq 100); do [ "$(ask "s['marks']['finder']")" = False ] && break; sleep 0.1; done
[ "$(ask "s['marks']['finder']")" = False ] || fail "the cover ADD did not finish"
stays "a cover ADD" "$y34" "$(side_of 0 | sed -n 34p)"
echo "ok: a cover ADD keeps the view"
if grep -E 'Gtk-CRITICAL|Gtk-WARNING' "$err"; then fail "GTK complained"; fi
echo "5 passed, 0 failed"
