#!/usr/bin/env bash
# The real program's BROWSE file dialog, driven as a quick user drives it:
# from the tapes window, Ctrl+L, a full path typed fast and Alt+O while the
# location entry still completes. Keys still on their way when the dialog
# answers must not reach its widgets after it is gone: GTK says so on
# standard error. Only some answers show it, so the drive is repeated. The
# first round begins with a typo: a folder that does not exist. Then the
# dialog opens again in the folder of its last answer.
set -uo pipefail
player=$1 click=$2
. "$(dirname "$0")/xvfb.sh"
fresh_home
deck_at 20 60
start_xvfb || exit 1
pid=
trap 'stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$test_home"' EXIT
err=$test_home/stderr
fail() { echo "FAIL: $*"; echo "--- standard error"; cat "$err"; exit 1; }
music=$test_home/music/some_long_folder_name/another_folder
mkdir -p "$music"
for song in first_song_of_the_tape second_song; do
  ffmpeg -v error -f lavfi -i sine=frequency=440:duration=30 -q:a 9 "$music/$song.mp3" ||
    fail "ffmpeg could not make the fixture"
done

"$player" </dev/null >"$test_home/stdout" 2>"$err" &
pid=$!
wait_for_line "$err" '^\[SNAP\] window main ready ' 120 || fail "the deck never got ready"
corner() {  # window name -> "x y" of its upper-left corner
  local info
  info=$(xwininfo -name "$1" 2>/dev/null || true)
  echo "$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info") $(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")"
}

# LIB key on the deck opens the tapes window.
for _ in $(seq 60); do
  visible '^lib$' && break
  read -r x y <<<"$(corner "Spindrel Player Alpha")"
  [ -n "$x" ] && "$click" $((x + 428)) $((y + 492))
  # The key toggles the window: another press before it shows would close it.
  for _ in $(seq 150); do visible '^lib$' && break; sleep 0.1; done
done
visible '^lib$' || fail "the tapes window never opened"

rounds=6
for round in $(seq $rounds); do
  # BROWSE in the tapes window; the page may still be laying out at first.
  for _ in $(seq 60); do
    visible '^Open$' && break
    read -r x y <<<"$(corner lib)"
    [ -n "$x" ] && "$click" $((x + 103)) $((y + 732))
    for _ in $(seq 10); do visible '^Open$' && break; sleep 0.3; done
  done
  visible '^Open$' || fail "round $round: the BROWSE dialog never opened"
  dialog=$(find_windows --onlyvisible --name '^Open$' | head -n 1)
  if [ "$round" = 1 ]; then
    # First a folder that does not exist, as a typo makes one, then a key
    # at a time while the chooser finds it cannot read it.
    xdotool windowfocus --sync "$dialog" key ctrl+l ctrl+a
    xdotool type --delay 30 "$test_home/music/some_lnog_folder_name/"
    for key in a b c d e f; do sleep 0.5; xdotool type "$key"; done
  fi
  # On a busy machine a key may reach the location field while the chooser
  # rebuilds it and be dropped; a user then types the path again.
  for _ in $(seq 10); do
    xdotool windowfocus --sync "$dialog" key ctrl+l ctrl+a
    xdotool type --delay 30 "$music/first_song_of_the_tape.mp3"
    # Open stays greyed out until the chooser has looked the typed path up;
    # a user presses it again.
    for _ in $(seq 20); do
      xdotool key alt+o
      for _ in $(seq 5); do visible '^Open$' || break; sleep 0.1; done
      visible '^Open$' || break
    done
    visible '^Open$' || break
  done
  visible '^Open$' && fail "round $round: the dialog did not answer"
  echo "round $round answered"
  # The page sends what was picked on; wait until the shell is idle again
  # before the next round.
  sleep 1
done
# The dialog opens again in the folder of the last answer (not on GTK's
# recent files): a bare file name typed there is that folder's file.
for _ in $(seq 60); do
  visible '^Open$' && break
  read -r x y <<<"$(corner lib)"
  [ -n "$x" ] && "$click" $((x + 103)) $((y + 732))
  for _ in $(seq 10); do visible '^Open$' && break; sleep 0.3; done
done
visible '^Open$' || fail "the BROWSE dialog never opened again"
dialog=$(find_windows --onlyvisible --name '^Open$' | head -n 1)
for _ in $(seq 10); do
  xdotool windowfocus --sync "$dialog" key ctrl+l ctrl+a
  xdotool type --delay 30 "second_song.mp3"
  for _ in $(seq 20); do
    xdotool key alt+o
    for _ in $(seq 5); do visible '^Open$' || break; sleep 0.1; done
    visible '^Open$' || break
  done
  visible '^Open$' || break
done
visible '^Open$' && fail "the dialog did not take a file name of the last folder"
song=$XDG_DATA_HOME/dir.azavovizizavav.adi/obs/song.txt
for _ in $(seq 100); do [ "$(cat "$song" 2>/dev/null)" = second_song ] && break; sleep 0.1; done
[ "$(cat "$song" 2>/dev/null)" = second_song ] || fail "the bare name played: $(cat "$song" 2>/dev/null)"
echo "ok: the dialog opens in the folder of the last answer"
# Whatever the keys left behind is handled before the program ends.
sleep 2
kill -0 "$pid" 2>/dev/null || fail "the program ended during the drive"
if grep -E 'Gtk-CRITICAL|Gtk-WARNING' "$err"; then
  fail "GTK complained while the BROWSE dialog answered"
fi
echo "ok: $rounds answers of the BROWSE dialog leave no GTK warnings"
echo "2 passed, 0 failed"
