#!/usr/bin/env bash
# A tag save written back over the file itself (its folder takes no new
# files) killed at random points: after the next start the song is always
# either the old file or the new one, never a mix of both.
set -euo pipefail
real_server=$1
server=$1
source "$(dirname "$0")/../library/server_helpers.sh"
command -v ffmpeg >/dev/null || { echo "SKIP: ffmpeg is not installed"; exit 77; }

music=$tmp/music
mkdir -p "$music"
# About 19 MB of MP3 without a tag: the new tag goes in front, so all the audio moves.
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=30 -c:a libmp3lame -b:a 128k -id3v2_version 0 \
  -write_xing 0 "$tmp/one.mp3"
for _ in $(seq 40); do cat "$tmp/one.mp3"; done >"$tmp/old.mp3"

# The server may write the song but not create files beside it.
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || { echo "SKIP: setpriv is not installed"; exit 77; }
  chown -R 65534:65534 "$tmp"
  chown 0:0 "$music" && chmod 0755 "$music"
  server=$tmp/as-nobody.sh
  printf '#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups %q "$@"\n' "$real_server" >"$server"
  chmod 0755 "$server" "$tmp"
  place() { cp "$tmp/old.mp3" "$music/$1"; chmod 0666 "$music/$1"; }
else
  chmod 0755 "$music"
  place() { chmod u+w "$music"; cp "$tmp/old.mp3" "$music/$1"; chmod 0555 "$music"; }
  before_removal() { chmod -R u+w "$music"; }
fi

comment=$(head -c 300000 /dev/zero | tr '\0' 'c')
body() {
  printf '{"data":{"title":"New title","artist":"","album":"","year":"","track":"","genre":"","comment":"%s",' "$comment"
  printf '"cover":null,"cover_changed":false,"duration":0,"bitrate":0,"sample_rate":0,"channels":0,"format":"",'
  printf '"path":"%s"}}' "$music/$1"
}
body song.mp3 >"$tmp/body-song"
body calib.mp3 >"$tmp/body-calib"
save() {  # base name
  curl -s -o /dev/null -w '%{http_code}' -X POST "$1/invoke/write_tags" --data-binary @"$tmp/body-$2"
}

# One save that runs to its end gives the new file and how long a save takes here.
place calib.mp3
start_server calib
t0=$(date +%s%N)
check "an uninterrupted in-place save" "200" "$(save "$base_calib" calib)"
span_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
old_sum=$(md5sum <"$tmp/old.mp3")
new_sum=$(md5sum <"$music/calib.mp3")
[ "$old_sum" != "$new_sum" ] || { echo "the save changed nothing"; exit 1; }
kill -KILL "${server_pids[0]}"

journal=$tmp/.cache/dir.azavovizizavav.adi/unfinished-saves
runs=12
torn=0 old=0 new=0
for run in $(seq "$runs"); do
  place song.mp3
  start_server "k$run"
  pid=${server_pids[-1]}
  save "$(eval echo "\$base_k$run")" song >/dev/null &
  saver=$!
  # A random point of the save, with a lead-in for the request to arrive.
  delay_ms=$(( RANDOM % (span_ms + 1) ))
  sleep "$(printf '0.%03d' $((delay_ms % 1000)))"; sleep $((delay_ms / 1000))
  kill -KILL "$pid" 2>/dev/null || true
  wait "$saver" || true
  # The next start puts the file right before anything reads it.
  start_server "r$run"
  sum=$(md5sum <"$music/song.mp3")
  if [ "$sum" = "$old_sum" ]; then old=$((old + 1)); elif [ "$sum" = "$new_sum" ]; then new=$((new + 1)); else
    torn=$((torn + 1)); echo "run $run killed after ${delay_ms} ms: the song is torn"; fi
  kill -KILL "${server_pids[-1]}"
  check "run $run: nothing of the save is left in the cache" "" "$(ls -A "$journal" 2>/dev/null || true)"
done
echo "save takes ${span_ms} ms here; of $runs killed saves: $old old, $new new"
check "no killed save leaves a torn song" "0" "$torn"
finish
