#!/usr/bin/env bash
# Audio engine benchmarks. Builds its fixtures in a private temporary folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD:-$root/build}"
cmake --build "$build" --target spindrel-bench-audio-decode_eq spindrel-bench-audio-probe spindrel-bench-audio-status >/dev/null
bin="$build/bench/audio"
[ -x "$bin/spindrel-bench-audio-status" ] || bin="$build/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "-- status reply"
"$bin/spindrel-bench-audio-status"

echo "-- decode + equaliser + tap of a 10-minute FLAC"
ffmpeg -nostdin -v error -f lavfi -i "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=600" \
  -ac 2 -c:a flac "$work/ten.flac"
"$bin/spindrel-bench-audio-decode_eq" "$work/ten.flac" 3

echo "-- read_track_info over 200 tagged files"
mkdir -p "$work/probe" "$work/base"
i=0
for spec in "mp3:-c:a libmp3lame" "flac:-c:a flac" "m4a:-c:a aac" "ogg:-c:a libvorbis"; do
  ext="${spec%%:*}"; args="${spec#*:}"
  # shellcheck disable=SC2086
  ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=30" $args \
    -metadata title="Base $ext" -metadata artist="Bench Band" -metadata album="Bench Album" \
    -metadata date=2001 -metadata genre=Test "$work/base/base.$ext"
  for n in $(seq 1 50); do
    i=$((i + 1))
    cp "$work/base/base.$ext" "$work/probe/$(printf '%03d' $i) Track.$ext"
  done
done
"$bin/spindrel-bench-audio-probe" "$work/probe"
