#!/usr/bin/env bash
# Readable text as WebKitGTK draws it: the real deck page in the program's own
# shell under a private Xvfb, a tape loaded, in each of the deck's states (its
# menu, a notice, the radio dial on the air, recording, connecting and
# without a signal), then each panel window open in turn, in each skin. Every text must stand out from the pixels
# drawn behind it by 4.5:1 (3:1 for large text and icons), measured on shots
# of the screen taken with the texts made transparent.
set -uo pipefail
host=$1 shot=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb.sh"
fresh_home
deck_at 20 60
start_xvfb || exit 1
pid= spid=
trap 'stop_xvfb; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; [ -n "$spid" ] && kill "$spid" 2>/dev/null; rm -rf "$test_home"' EXIT
# Nothing reaches the internet: only the helper server here answers.
offline
err=$test_home/stderr
fail() { echo "FAIL: $*"; echo "--- standard error"; tail -n 40 "$err"; exit 1; }
music=$test_home/music pages=$test_home/pages
mkdir -p "$music" "$pages"
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=4 -metadata "title=First Light" -metadata "artist=The Testers" "$music/one.wav" &&
  # The station: bare MPEG frames, so that the stream can go round it again and again.
  ffmpeg -v error -f lavfi -i sine=frequency=550:duration=600 -ac 1 -b:a 32k -id3v2_version 0 -write_xing 0 "$test_home/station.mp3" ||
  fail "ffmpeg could not make the fixtures"

python3 "$here/contrast_server.py" "$shot" "Spindrel Player Alpha" "$test_home/station.mp3" "$test_home" \
  >"$test_home/server.out" 2>"$test_home/server.err" &
spid=$!
wait_for_line "$test_home/server.out" '^listening on ' 30 || fail "the helper server did not start"
port=$(sed -n 's/^listening on //p' "$test_home/server.out")

# The deck page as the program ships it, with the measure after its own scripts.
cp "$here/../browser/contrast-probe.js" "$here/contrast_run.js" "$pages/"
setup="<script>window.CONTRAST_SERVER = 'http://127.0.0.1:$port'; window.CONTRAST_MUSIC = ['$music/one.wav'];</script>"
setup+='<script src="/test/contrast-probe.js"></script><script src="/test/contrast_run.js"></script>'
deck_page "$pages/deck.html" "$setup" || fail "no deck page"

"$host" "$pages" deck.html </dev/null >"$test_home/stdout" 2>"$err" &
pid=$!
for ((i = 0; i < 6000; i++)); do
  [ -s "$test_home/report.json" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the shell ended before the report"
  sleep 0.1
done
[ -s "$test_home/report.json" ] || fail "no report"
python3 - "$test_home/report.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
for line in r['failures']:
    print('FAIL: ' + line)
errors = [e for e in [r.get('error')] + r.get('errors', []) if e]
for e in errors:
    print('FAIL: the measure stopped: ' + e)
sys.exit(1 if r['failures'] or errors else 0)
PY
status=$?
[ $status -eq 0 ] || { echo "--- standard error"; grep -v '^\[SNAP\] window' "$err" | tail -n 20; }
[ $status -eq 0 ] && echo "PASS: every text of the deck and the panels is readable in every skin"
exit $status
