#!/usr/bin/env bash
# A take cut short: killed at a random point of the recording, its header on
# disk is never more than a second of audio behind what was written, and the
# next start makes it name all of it; quitting during a take finishes it and
# puts it on the tape.
set -euo pipefail
server=$1
source "$(dirname "$0")/../library/server_helpers.sh"
command -v ffmpeg >/dev/null || { echo "SKIP: ffmpeg is not installed"; exit 77; }

# The station: a local web server handing out a long tone.
mkdir -p "$HOME/Music"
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
u32_at() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
start_take() {  # base
  call "$1" insert_cassette '{"name":"Tape"}' >/dev/null
  call "$1" play_radio "{\"url\":\"$url\",\"name\":\"Station\"}" >/dev/null
  wait_for "the stream" field_is "$1" is_radio True || return 1
  call "$1" toggle_record >/dev/null
  wait_for "the take" field_is "$1" recording True || return 1
  status_field "$1" rec_path
}
random_sleep() { sleep "$((1 + RANDOM % 3)).$(printf '%03d' $((RANDOM % 1000)))"; }

start_server setup
check "create" "200 null" "$(call "$base_setup" create_cassette '{"name":"Tape","lengthMin":0,"color":"","design":""}')"

for run in 1 2 3; do
  start_server "k$run"
  base=$(eval echo "\$base_k$run")
  take=$(start_take "$base")
  random_sleep
  kill -KILL "${server_pids[-1]}"
  data=$(( $(stat -c %s "$take") - 44 ))
  claimed=$(u32_at "$take" 40)
  behind=$((data - claimed))
  # A second of audio and one write buffer at most.
  if [ "$behind" -gt $((176400 + 8192)) ]; then
    check "run $run: the killed take's header is at most a second behind" "<= 184592" "$behind (of $data)"
  fi
  start_server "r$run"
  whole=$((data - data % 4))
  fixed() { [ "$(u32_at "$take" 40)" = "$whole" ] && [ "$(u32_at "$take" 4)" = "$((whole + 36))" ]; }
  wait_for "the repair" fixed || true
  check "run $run: after the next start the header names all of the take" "$whole $((whole + 36))" \
    "$(u32_at "$take" 40) $(u32_at "$take" 4)"
  kill -KILL "${server_pids[-1]}"
done

# Quitting during a take.
start_server q
take=$(start_take "$base_q")
random_sleep
check "quit" "200 null" "$(call "$base_q" quit)"
data=$(( $(stat -c %s "$take") - 44 ))
check "the quit take's header names all of it" "$data" "$(u32_at "$take" 40)"
check "the take is on the tape" "1" "$(grep -c -F "\"$take\"" "$cassettes/tape.json" || true)"
finish
