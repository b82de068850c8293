#!/usr/bin/env bash
# Native input in the shell's own test program under a private Xvfb. Files
# dragged from the system onto a window, as a file manager drags them (XDND):
# the window's page hears the shell's drag notifications (enter, over, then
# drop or leave) and, for a drop, files-drop with the list of dropped paths;
# standard error gets the diagnostic lines. Then the Yes/No/Cancel message
# box, answered from the keyboard.
set -uo pipefail
host=$1 drag=$2 keys=$3
. "$(dirname "$0")/xvfb.sh"
fresh_home
start_xvfb || exit 1
pid=
trap 'stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$test_home"' EXIT
err=$test_home/stderr
files=$test_home/music
mkdir -p "$files/a folder"
touch "$files/one.mp3" "$files/two words.flac"
a=$files/one.mp3 b="$files/two words.flac" c="$files/a folder"

# Freed memory is overwritten, so that a widget used after its release shows.
G_SLICE=always-malloc MALLOC_PERTURB_=165 "$host" "$(dirname "$0")/pages" native_test.html </dev/null >"$test_home/stdout" 2>"$err" &
pid=$!
fail() { echo "FAIL: $*"; echo "--- standard error"; cat "$err"; exit 1; }
wait_for_line "$err" '^\[SNAP\] ready$' 120 || fail "the page never got ready"
info=$(xwininfo -name "Spindrel Player Alpha")
x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
cx=$((x + 200)) cy=$((y + 300))

"$drag" drop $cx $cy "$a" "$b" "$c" || fail "the drop did not go through"
paths=$(printf '"%s",' "$a" "$b" "$c"); paths="[${paths%,}]"
wait_for_line "$err" '^\[SNAP\] got files-drop ' 30 || fail "no files-drop reached the page"
got() { grep '^\[SNAP\] got ' "$err" | sed 's/^\[SNAP\] got //'; }
# x_drag moves to the point, then 4 right and 3 down; the page sees both
# inside its window, physical pixels.
at='{"x":200,"y":300}' moved='{"x":204,"y":303}'
expect=$(printf '%s\n' \
  "spindrel://drag-enter {\"paths\":$paths,\"position\":$at}" \
  "spindrel://drag-over {\"position\":$moved}" \
  "spindrel://drag-drop {\"paths\":$paths,\"position\":$moved}" \
  "files-drop $paths")
seen=$(got | uniq)
[ "$seen" = "$expect" ] || fail "the page heard
$seen
expected
$expect"
echo "ok: a drop reaches the page as enter, over, drop and files-drop with the list of paths"
grep -qF "[DND] win=main Enter { paths: [\"$a\", \"$b\", \"$c\"], position: { x: 200.0, y: 300.0 } }" "$err" ||
  fail "no Enter line at the pointer's place on standard error"
grep -qF "[DND] win=main Drop { paths: [\"$a\", \"$b\", \"$c\"], position: { x: 204.0, y: 303.0 } }" "$err" ||
  fail "no Drop line on standard error"
echo "ok: the drag is logged on standard error"

before=$(got | wc -l)
"$drag" leave $cx $cy "$a" || fail "the leaving drag did not go through"
wait_for_line "$err" '^\[SNAP\] got spindrel://drag-leave null$' 30 || fail "no drag-leave reached the page"
seen=$(got | tail -n +$((before + 1)) | uniq)
expect=$(printf '%s\n' \
  "spindrel://drag-enter {\"paths\":[\"$a\"],\"position\":$at}" \
  "spindrel://drag-over {\"position\":$moved}" \
  'spindrel://drag-leave null')
[ "$seen" = "$expect" ] || fail "after a drag that left, the page heard
$seen
expected
$expect"
echo "ok: a drag that leaves reaches the page as enter, over and leave, without a drop"

# No step may leave a key down: it would repeat into the next window and
# answer it before the test's own key does.
no_key_held() {  # WHAT
  local held
  held=$("$keys") || fail "keys held down before $1: $held"
}
# Presses KEY in the window titled TITLE until LINE shows on standard error.
# The window may exist before it takes keys, so the key goes again; a window
# that answers before the first press was answered by something else.
answer_with() {  # TITLE KEY LINE
  local i id pressed=0
  for i in $(seq 120); do
    if grep -q "$3" "$err"; then
      [ $pressed = 1 ] || fail "\"$1\" answered before its key was pressed"
      return 0
    fi
    id=$(find_windows --onlyvisible --name "^$1\$" | head -n 1)
    if [ -n "$id" ] && timeout 10 xdotool windowfocus --sync "$id" >/dev/null 2>&1; then
      [ $pressed = 1 ] || no_key_held "\"$1\""
      press_key "$2"
      pressed=1
    fi
    sleep 0.5
  done
  return 1
}

# Return takes the default (Yes), Alt+N the No button, Escape closes the box.
n=0
for key in Return alt+n Escape; do
  n=$((n + 1))
  answer_with "Box $n" "$key" "^\[SNAP\] answer $n " || fail "box $n never answered"
done
seen=$(grep '^\[SNAP\] answer ' "$err" | sed 's/^\[SNAP\] answer //')
expect=$(printf '%s\n' '1 "Yes"' '2 "No"' '3 "Cancel"')
[ "$seen" = "$expect" ] || fail "the Yes/No/Cancel box answered
$seen
expected
$expect"
echo "ok: the Yes/No/Cancel box answers Yes, No or Cancel"

answer_with Pick Escape '^\[SNAP\] picked null$' || fail "the cancelled file dialog did not answer null"
answer_with "Pick again" Escape '^\[SNAP\] picked again null$' || fail "the second file dialog did not answer null"
echo "ok: file dialogs answer null when cancelled"
# A path typed into the location field and taken with Return is the answer.
picked=0 typed=0
for i in $(seq 60); do
  if grep -q '^\[SNAP\] picked one ' "$err"; then
    [ $typed = 1 ] || fail "the third file dialog answered before anything was typed"
    picked=1
    break
  fi
  id=$(find_windows --onlyvisible --name "^Pick one\$" | head -n 1)
  if [ -n "$id" ] && timeout 10 xdotool windowfocus --sync "$id" >/dev/null 2>&1; then
    [ $typed = 1 ] || no_key_held '"Pick one"'
    press_key ctrl+l
    timeout 20 xdotool type --delay 20 "$a" >/dev/null 2>&1
    typed=1
    sleep 1
    press_key Return
  fi
  sleep 1
done
[ "$picked" = 1 ] || fail "the third file dialog never answered"
line=$(grep '^\[SNAP\] picked one ' "$err" | head -n 1)
[ "$line" = "[SNAP] picked one \"$a\"" ] || [ "$line" = "[SNAP] picked one [\"$a\"]" ] || fail "the picked file came back as: $line"
echo "ok: a file typed into the dialog is the answer"
# GTK complains when a dialog's widgets are used after the dialog was released.
if grep -E 'Gtk-CRITICAL|Gtk-WARNING|GLib-GObject-(WARNING|CRITICAL)' "$err"; then
  fail "GTK complained while the dialogs were answered"
fi
echo "ok: the dialogs leave no GTK warnings"
echo "7 passed, 0 failed"
