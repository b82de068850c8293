#!/usr/bin/env bash
# Two copies of the program on one tape: the recording cut of one copy is
# made on the tape as the other copy left it, so the other's acknowledged
# remove and move stay.
set -euo pipefail
server=$1
source "$(dirname "$0")/../library/server_helpers.sh"
command -v ffmpeg >/dev/null || { echo "SKIP: ffmpeg is not installed"; exit 77; }

mkdir -p "$tmp/songs" "$HOME/Music"
for i in 0 1 2 3 4; do
  ffmpeg -v error -f lavfi -i "sine=frequency=$((300 + 50 * i)):duration=20" "$tmp/songs/t$i.mp3"
done
/usr/bin/python3 "$(dirname "$0")/paced_station.py" >"$tmp/station.out" &
server_pids+=($!)
until [ -s "$tmp/station.out" ]; do sleep 0.05; done
url="http://127.0.0.1:$(head -n 1 "$tmp/station.out")/tone.wav"

status_field() {  # base field
  call "$1" status | sed 's/^200 //' | /usr/bin/python3 -c "import json,sys; v=json.load(sys.stdin).get('$2'); print('' if v is None else v)"
}
field_is() {  # base field value: the status field's value now
  test "$(status_field "$1" "$2")" = "$3"
}
wait_for() {  # what, command... (run again each time); bounds a hang only
  local i
  for i in $(seq 1200); do "${@:2}" && return 0; sleep 0.05; done
  echo "gave up waiting for $1"; return 1
}
side_a() {
  /usr/bin/python3 -c "import json,sys,os; print(' '.join(os.path.basename(p) for p in json.load(open(sys.argv[1]))['tracks']))" \
    "$cassettes/tape.json"
}

start_server a
start_server b
check "create" "200 null" "$(call "$base_a" create_cassette '{"name":"Tape","lengthMin":0,"color":"","design":""}')"
paths=$(printf '"%s",' "$tmp"/songs/t{0,1,2,3,4}.mp3)
check "add" "200" "$(call "$base_a" add_to_cassette "{\"name\":\"Tape\",\"paths\":[${paths%,}],\"side\":0}" | cut -c1-3)"

# Copy a plays track 2, paused 5 s in, when the radio interrupts it.
call "$base_a" load_cassette '{"name":"Tape","start":2}' >/dev/null
wait_for "track 2" field_is "$base_a" index 2
call "$base_a" pause >/dev/null
call "$base_a" seek '{"secs":5.0}' >/dev/null
seek_done() { [ "$(status_field "$base_a" position | cut -d. -f1)" = 5 ]; }
wait_for "the seek" seek_done
call "$base_a" play_radio "{\"url\":\"$url\",\"name\":\"Station\"}" >/dev/null
wait_for "the stream" field_is "$base_a" is_radio True

# Meanwhile copy b removes the first track and moves the last one to the front.
check "remove in b" "200" "$(call "$base_b" remove_track '{"name":"Tape","index":0,"side":0}' | cut -c1-3)"
check "move in b" "200" "$(call "$base_b" move_track '{"name":"Tape","from":3,"to":0,"side":0}' | cut -c1-3)"
check "the tape after b's edits" "t4.mp3 t1.mp3 t2.mp3 t3.mp3" "$(side_a)"

# REC in copy a cuts after track 2, which was heard in part.
call "$base_a" toggle_record >/dev/null
wait_for "the take" field_is "$base_a" recording True
check "the cut keeps b's edits" "t4.mp3 t1.mp3 t2.mp3" "$(side_a)"
finish
