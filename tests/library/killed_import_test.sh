#!/usr/bin/env bash
# An import killed at a random point leaves no tape folder that no tape
# names, once the program has started again; finished imports keep theirs.
set -euo pipefail
server=$1
source "$(dirname "$0")/server_helpers.sh"
mkdir -p "$HOME/Music" "$tmp/pkg/audio"
entries=""
for i in $(seq 40); do
  head -c 2000000 /dev/urandom >"$tmp/pkg/audio/$i.mp3"
  entries+="{\"file\":\"audio/$i.mp3\"},"
done
printf '{"format":"spindrel-cassette","name":"Real","tracks":[%s]}' "${entries%,}" >"$tmp/pkg/manifest.json"
tar --force-local -cf "$tmp/real.cass" -C "$tmp/pkg" .
body="{\"src\":\"$tmp/real.cass\"}"

start_server calib
t0=$(date +%s%N)
check "an import that runs to its end" "200" "$(call "$base_calib" import_cassette "$body" | cut -c1-3)"
span_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
kill -KILL "${server_pids[-1]}"

tapes=$HOME/Music/"Spindrel Tapes"
for run in $(seq 6); do
  start_server "k$run"
  base=$(eval echo "\$base_k$run")
  call "$base" import_cassette "$body" >/dev/null &
  caller=$!
  if [ $((run % 2)) = 1 ]; then
    # At a random point of the whole import.
    delay_ms=$(( RANDOM % (span_ms + 1) ))
    sleep "$((delay_ms / 1000)).$(printf '%03d' $((delay_ms % 1000)))"
  else
    # As soon as the new tape folder appears: the copies are under way.
    delay_ms="the copy"
    before=$(ls "$tapes" | wc -l)
    for _ in $(seq 2000); do [ "$(ls "$tapes" | wc -l)" -gt "$before" ] && break; sleep 0.005; done
  fi
  kill -KILL "${server_pids[-1]}" 2>/dev/null || true
  wait "$caller" || true
  start_server "r$run"
  named=$(cat "$cassettes"/*.json)
  for folder in "$tapes"/*; do
    [ -d "$folder" ] || continue
    if ! grep -qF "\"$folder/" <<<"$named"; then
      check "run $run (killed at ${delay_ms}): no folder that no tape names" "" "$(basename "$folder")"
    fi
  done
  kill -KILL "${server_pids[-1]}"
done
check "the finished import's folder stays" "yes" "$([ -f "$tapes/Real/1.mp3" ] && echo yes || echo no)"
echo "an import takes ${span_ms} ms here"
finish
