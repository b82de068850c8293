#!/usr/bin/env bash
# Two copies of the program on one library (two servers on one home folder):
# no acknowledged edit of a tape is lost, an edit never brings back a tape
# that the other copy renamed, and what a killed run left is cleared at start.
set -euo pipefail
server=$1
source "$(dirname "$0")/server_helpers.sh"

# Left by a killed run: a half-written tape and an export's work folder.
printf '{"na' >"$cassettes/.old.json.tmp-Ab12Cd"
printf 'mine' >"$cassettes/.old.json.tmp-Ab12C"
mkdir -p "$TMPDIR/spindrel-cass-export-999999999-Ab12Cd/audio"
start_server a
start_server b
check "a killed write's temporary tape is gone" "no" "$([ -e "$cassettes/.old.json.tmp-Ab12Cd" ] && echo yes || echo no)"
check "a look-alike name stays" "mine" "$(cat "$cassettes/.old.json.tmp-Ab12C")"
check "an abandoned work folder is gone" "" "$(ls -A "$TMPDIR")"
rm "$cassettes/.old.json.tmp-Ab12C"

# 100 adds from each copy at the same time, each acknowledged.
check "create" "200 null" "$(call "$base_a" create_cassette '{"name":"Mix","lengthMin":0,"color":"","design":""}')"
adds() {  # base tag
  local ok=0
  for i in $(seq 100); do
    r=$(call "$1" add_to_cassette "{\"name\":\"Mix\",\"paths\":[\"/m/$2-$i.mp3\"],\"side\":0}")
    [ "${r%% *}" = 200 ] && ok=$((ok + 1))
  done
  echo "$ok" >"$tmp/ok-$2"
}
adds "$base_a" a & one=$!
adds "$base_b" b & two=$!
wait "$one" "$two"
check "adds acknowledged by a" "100" "$(cat "$tmp/ok-a")"
check "adds acknowledged by b" "100" "$(cat "$tmp/ok-b")"
list=$(call "$base_a" list_cassettes)
check "every acknowledged add is on the tape" "200" "$(grep -o '/m/[ab]-[0-9]*\.mp3' <<<"$list" | sort -u | wc -l)"
check "and none twice" "200" "$(grep -o '/m/[ab]-[0-9]*\.mp3' <<<"$list" | wc -l)"

# One copy renames the tape 39 times while the other keeps adding to it,
# following it to its next name whenever it is gone.
check "create" "200 null" "$(call "$base_a" create_cassette '{"name":"Tape 0","lengthMin":0,"color":"","design":""}')"
renames() {
  local ok=0
  for k in $(seq 39); do
    r=$(call "$base_a" update_cassette "{\"oldName\":\"Tape $((k - 1))\",\"name\":\"Tape $k\",\"lengthMin\":0,\"color\":\"\",\"design\":\"\"}")
    [ "${r%% *}" = 200 ] && ok=$((ok + 1))
  done
  echo "$ok" >"$tmp/renamed"
}
chase() {
  local ok=0 k=0 i=0 odd=0
  while [ "$ok" -lt 100 ] && [ "$i" -lt 1000 ]; do
    i=$((i + 1))
    r=$(call "$base_b" add_to_cassette "{\"name\":\"Tape $k\",\"paths\":[\"/r/$i.mp3\"],\"side\":0}")
    if [ "${r%% *}" = 200 ]; then ok=$((ok + 1))
    elif [ "$r" = '422 {"error":"No such file or directory"}' ] && [ "$k" -lt 39 ]; then k=$((k + 1))
    else odd=$((odd + 1)); echo "unexpected: $r"; fi
  done
  echo "$ok $odd" >"$tmp/chased"
}
renames & one=$!
chase & two=$!
wait "$one" "$two"
check "renames" "39" "$(cat "$tmp/renamed")"
check "adds acknowledged, none answered otherwise" "100 0" "$(cat "$tmp/chased")"
list=$(call "$base_a" list_cassettes)
check "tapes left" "2" "$(grep -o '"name":"[^"]*"' <<<"$list" | wc -l)"
check "the renamed tape's name" '"name":"Tape 39"' "$(grep -o '"name":"Tape [0-9]*"' <<<"$list")"
check "every acknowledged add is on it" "100" "$(grep -o '/r/[0-9]*\.mp3' <<<"$list" | sort -u | wc -l)"
check "tape files" "mix.json tape-39.json" "$(cd "$cassettes" && echo *)"
check "nothing hidden beside them" "" "$(cd "$cassettes" && ls -A | grep '^\.' || true)"
finish
