#!/usr/bin/env bash
# The native drop-down list of a <select> in the shell's own test program
# under a private Xvfb: it opens dark, like the page around it, not as a
# white system menu.
set -uo pipefail
host=$1 shot=$2
. "$(dirname "$0")/xvfb.sh"
fresh_home
start_xvfb || exit 1
pid=
trap 'stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$test_home"' EXIT
err=$test_home/stderr
"$host" "$(dirname "$0")/pages" select_test.html </dev/null >"$test_home/stdout" 2>"$err" &
pid=$!
fail() { echo "FAIL: $*"; echo "--- standard error"; cat "$err"; exit 1; }
wait_for_line "$err" '^\[SNAP\] ready$' 120 || fail "the page never got ready"
info=$(xwininfo -name "Spindrel Player Alpha")
x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
# The list opens as a new override-redirect window of the program.
xdotool mousemove $((x + 120)) $((y + 33)) click 1
menu=
for _ in $(seq 100); do
  menu=$(xwininfo -root -children | grep -E '^ *0x[0-9a-f]+ .*: \(.*\) +[0-9]+x[0-9]+\+' |
    awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) print $1, $i }' |
    while read -r id geo; do
      st=$(xwininfo -id "$id" | sed -n 's/^ *Map State: *//p')
      [ "$st" = IsViewable ] && xwininfo -id "$id" | grep -q 'Override Redirect State: yes' && echo "$id"
    done | head -n 1)
  [ -n "$menu" ] && break
  sleep 0.2
done
[ -n "$menu" ] || fail "no drop-down list opened"
"$shot" "$test_home/shot.png" >/dev/null || fail "no screenshot"
mi=$(xwininfo -id "$menu")
mx=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$mi") my=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$mi")
mw=$(sed -n 's/^ *Width: *//p' <<<"$mi") mh=$(sed -n 's/^ *Height: *//p' <<<"$mi")
# Share of light pixels inside the list (its text aside, a white menu is all light).
light=$(ffmpeg -loglevel error -i "$test_home/shot.png" -vf "crop=$mw:$mh:$mx:$my,format=gray" -f rawvideo - |
  od -An -v -tu1 | tr -s ' ' '\n' | awk 'NF { n++; if ($1 >= 160) l++ } END { printf "%d", (n ? l * 100 / n : 100) }')
[ "$light" -lt 20 ] || fail "the drop-down list is light ($light% of its pixels)"
echo "ok: the drop-down list of a select opens dark ($light% light pixels)"
xdotool key Escape
echo "1 passed, 0 failed"
