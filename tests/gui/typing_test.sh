#!/usr/bin/env bash
# Quick typing in the real program under a private Xvfb: the tapes search,
# the cassette designer's name and the radio window's station form, each
# typed at 36 keys a second with the click 150 ms after the last key, while
# the pages' web process stands still (as on a machine too busy to keep up).
# Each click must act on every character typed before it:
#   the metadata editor saves the title typed just before Save into the file;
#   the search "Day One" keeps the "Day Only" tapes out (any part of it lets
#   them in), so its first row is "Day One Mix", whose ▶ PLAY makes "One
#   Song" the now-playing title;
#   the designer stores "Quick Typist Two" as a C-60;
#   Tune in plays the station under the whole name typed.
set -uo pipefail
player=$1 server=$2 pixel=$3
. "$(dirname "$0")/xvfb.sh"
fresh_home
deck_at 20 60
start_xvfb || exit 1
pid= spid= hpid= stopped=
trap '[ -n "$stopped" ] && kill -CONT $stopped 2>/dev/null; stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null;
      [ -n "$spid" ] && kill -9 "$spid" 2>/dev/null; [ -n "$hpid" ] && kill -9 "$hpid" 2>/dev/null; rm -rf "$test_home"' EXIT
# Nothing reaches the internet (the radio window asks its directory): only
# this machine's own servers answer.
offline
err=$test_home/stderr
fail() { echo "FAIL: $*"; echo "--- standard error"; cat "$err"; exit 1; }
app=$XDG_DATA_HOME/dir.azavovizizavav.adi
music=$test_home/music
mkdir -p "$music"
for t in "dream:Dream Song" "one:One Song" "only:Only Song"; do
  ffmpeg -v error -f lavfi -i sine=frequency=440:duration=30 -metadata "title=${t#*:}" "$music/${t%%:*}.mp3" ||
    fail "ffmpeg could not make the fixtures"
done

# The tapes, made through the back end's own commands.
start_test_server "$server" || fail "the test server did not start"
tape() {  # name file
  invoke create_cassette "{\"name\":\"$1\",\"lengthMin\":90,\"color\":\"#c05c35\",\"design\":\"\"}"
  invoke add_to_cassette "{\"name\":\"$1\",\"paths\":[\"$music/$2\"],\"side\":0}"
}
tape "Day One Mix" one.mp3
# The tapes are listed in the folder's order: "Day Only" tapes are added
# until one of them comes before "Day One Mix".
first=
for n in $(seq 12); do
  tape "Day Only $n" only.mp3
  first=$(curl -sf -X POST "$base/invoke/list_cassettes" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["name"])')
  [ "$first" != "Day One Mix" ] && break
done
[ "$first" != "Day One Mix" ] || fail "no tape came before Day One Mix"
stop_test_server

"$player" </dev/null >"$test_home/stdout" 2>"$err" &
pid=$!
wait_for_line "$err" '^\[SNAP\] window main uncovered$' 120 || fail "the deck never got ready"
corner() {  # window name -> "x y"
  local info
  info=$(xwininfo -name "$1" 2>/dev/null) || return 1
  echo "$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info") $(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")"
}
# Opens a window from the deck, until it shows and its page has polled: the
# command given presses what opens it, with the deck's corner "x y" added.
open_window() {  # label command...
  local label=$1 i x y
  shift
  for i in $(seq 30); do
    if visible "^$label\$" && grep -q "^\[SNAP\] window $label ready " "$err"; then
      # The deck was raised to reach its button: the window goes on top of it.
      xdotool windowraise "$(find_windows --name "^$label\$" | head -n 1)" >/dev/null 2>&1
      return 0
    fi
    if ! visible "^$label\$"; then
      read -r x y <<<"$(corner "Spindrel Player Alpha")"
      # Other windows may lie over the deck.
      xdotool windowraise "$(find_windows --name '^Spindrel Player Alpha$' | head -n 1)" >/dev/null 2>&1
      "$@" "$x" "$y"
      # The buttons toggle the window: another press before it shows would close it.
      for _ in $(seq 150); do visible "^$label\$" && break; sleep 0.1; done
    fi
    sleep 1
  done
  return 1
}
dock_key() { xdotool mousemove $(($3 + $1)) $(($4 + $2)) click 1; }  # key x y, deck x y
open_panel() { open_window "$1" dock_key "$2" "$3"; }  # label, its dock key's x y
at() { xdotool mousemove $((wx + $1)) $((wy + $2)) click 1; }
busy() {  # stops the pages while the given steps run, then lets them go
  stopped=$(web_processes "$pid" | tr '\n' ' ')
  [ -n "$stopped" ] || fail "no web process found"
  kill -STOP $stopped
  "$@"
  sleep 0.5   # the program takes in what xdotool sent while its pages stand still
  kill -CONT $stopped
  stopped=
}
wait_file() {  # file text seconds
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    [ "$(cat "$1" 2>/dev/null)" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

open_panel lib 429 493 || fail "the tapes window never opened"
read -r wx wy <<<"$(corner lib)"
# The tapes window opens the first tape by itself once it has the list:
# its ▶ PLAY playing "Only Song" says the page is ready.
for _ in $(seq 60); do
  at 742 69
  wait_file "$app/obs/song.txt" "Only Song" 1 && break
done
wait_file "$app/obs/song.txt" "Only Song" 1 || fail "the tapes window never showed its first tape"
search() {
  at 104 72
  xdotool type --delay 28 'Day One'
  sleep 0.15
  at 104 260   # the first tape row under the search
}
busy search
# The row opens its tape once the tapes window has read it; until then ▶ PLAY
# still plays the tape open before. A row of the wrong tape never plays "One
# Song", however often it is pressed.
for _ in $(seq 60); do
  at 742 69    # ▶ PLAY of the open tape
  wait_file "$app/obs/song.txt" "One Song" 1 && break
done
wait_file "$app/obs/song.txt" "One Song" 1 || fail "the search played: $(cat "$app/obs/song.txt" 2>/dev/null)"
echo "ok: a click right after typing in the tapes search acts on the whole search"


design() {
  at 785 25    # NEW TAPE
  at 649 305   # the name field
  xdotool type --delay 28 'Quick Typist Two'
  sleep 0.15
  at 801 137   # C-60
  sleep 0.15
  at 960 732   # Create cassette
}
busy design
for _ in $(seq 300); do grep -lq '"name": "Quick Typist Two"' "$app"/cassettes/*.json 2>/dev/null && break; sleep 0.1; done
made=$(grep -l '"name": "Quick' "$app"/cassettes/*.json 2>/dev/null | head -n 1)
[ -n "$made" ] && grep -q '"name": "Quick Typist Two"' "$made" || fail "the designer stored: $(grep -h '"name": "Quick' "$app"/cassettes/*.json)"
grep -q '"length_min": 60' "$made" || fail "the tape is not a C-60: $(cat "$made")"
echo "ok: the designer stores the whole name typed just before its clicks"

# The playlist window, from the deck's menu; its first row is the playing song.
pl_from_menu() {  # deck x y
  xdotool mousemove $(($1 + 315)) $(($2 + 23)) click 1   # the menu button
  sleep 0.5
  xdotool mousemove $(($1 + 318)) $(($2 + 295)) click 1  # its PL chip
}
open_window pl pl_from_menu || fail "the playlist window never opened"
read -r wx wy <<<"$(corner pl)"
# The editor's Save button, 32 px above the window's foot, lies where the list
# shows rows: its colour there says the editor is up.
save_y=$(($(xwininfo -name pl | sed -n 's/^ *Height: *//p') - 32))
shade() { "$pixel" $((wx + 438)) $((wy + save_y)); }
bare=$(shade)
for _ in $(seq 60); do
  at 474 114   # the first row's "i"
  for _ in $(seq 20); do [ "$(shade)" != "$bare" ] && break 2; sleep 0.1; done
done
[ "$(shade)" != "$bare" ] || fail "the metadata editor never opened"
retitle() {
  at 320 93    # the title field
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 28 'Harbour Lights (Live)'
  sleep 0.15
  at 438 $save_y   # Save
}
busy retitle
for _ in $(seq 300); do
  t=$(ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 "$music/one.mp3" 2>/dev/null)
  [ "$t" = "Harbour Lights (Live)" ] && break
  sleep 0.1
done
[ "$t" = "Harbour Lights (Live)" ] || fail "the editor saved the title: $t"
echo "ok: the metadata editor saves the whole title typed just before Save"

python3 -m http.server --bind 127.0.0.1 --directory "$music" 0 >"$test_home/http.out" 2>&1 &
hpid=$!
wait_for_line "$test_home/http.out" 'Serving HTTP' 30 || fail "no local stream server"
port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$test_home/http.out" | head -n 1)
open_panel radio 302 493 || fail "the radio window never opened"
read -r wx wy <<<"$(corner radio)"
tune() {
  at 177 533   # the station address
  xdotool type --delay 28 "http://127.0.0.1:$port/dream.mp3"
  at 381 533   # its name
  xdotool type --delay 28 'Harbour FM 98.7'
  sleep 0.15
  at 455 533   # Tune in
}
busy tune
wait_file "$app/obs/song.txt" "Harbour FM 98.7" 60 || fail "the radio tuned in: $(cat "$app/obs/song.txt" 2>/dev/null)"
echo "ok: Tune in uses the whole station name typed just before it"
if grep -E 'Gtk-CRITICAL|Gtk-WARNING' "$err"; then fail "GTK complained"; fi
echo "4 passed, 0 failed"
