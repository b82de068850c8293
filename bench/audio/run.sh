#!/usr/bin/env bash
# Audio engine benchmarks. Builds its fixtures in a private temporary folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD:-$root/build}"
cmake --build "$build" --target spindrel-bench-audio-decode_eq spindrel-bench-audio-probe spindrel-bench-audio-status \
  spindrel-bench-audio-radio_silence spindrel-test-server >/dev/null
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

echo "-- read_track_info over tagged, untagged, cut and odd-container files"
mkdir -p "$work/probe" "$work/base" "$work/large"
tone() {  # tone OUT ARGS...: a 30 s tone
  local out="$1"; shift
  ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=30" "$@" "$out"
}
tagged=(-metadata title=Base -metadata artist="Bench Band" -metadata album="Bench Album" -metadata date=2001 -metadata genre=Test)
tone "$work/base/tagged.mp3" -c:a libmp3lame "${tagged[@]}"
tone "$work/base/tagged.flac" -c:a flac "${tagged[@]}"
tone "$work/base/tagged.m4a" -c:a aac "${tagged[@]}"
tone "$work/base/tagged.ogg" -c:a libvorbis "${tagged[@]}"
tone "$work/base/plain.mp3" -c:a libmp3lame -write_xing 0
tone "$work/base/raw.aac" -c:a aac -f adts
tone "$work/base/odd.mka" -c:a libvorbis
tone "$work/base/odd.ac3" -c:a ac3
tone "$work/base/odd.caf" -c:a pcm_s16le
tone "$work/base/unsized.wav" -c:a pcm_s16le
# A WAV whose data chunk gives no size, as a cut-off recorder leaves it.
python3 - "$work/base/unsized.wav" <<'PY'
import sys
p = sys.argv[1]; b = bytearray(open(p, 'rb').read()); i = b.index(b'data')
b[i + 4:i + 8] = b'\0\0\0\0'; open(p, 'wb').write(b)
PY
for ext in mp3 flac m4a ogg; do
  size=$(stat -c %s "$work/base/tagged.$ext")
  head -c $((size / 2)) "$work/base/tagged.$ext" > "$work/base/cut.$ext"
done
: > "$work/base/empty.mp3"
i=0
for base in "$work"/base/*; do
  name="$(basename "$base")"
  copies=12; case "$name" in tagged.*) copies=25;; empty.*) copies=5;; esac
  for n in $(seq 1 $copies); do
    i=$((i + 1))
    cp "$base" "$work/probe/$(printf '%03d' $i) $name"
  done
done
# Large files of zeros (sparse: they take no room), and real audio followed by them.
for ext in mp3 flac ogg; do truncate -s 4G "$work/large/zeros.$ext"; done
cp "$work/base/plain.mp3" "$work/large/tone then zeros.mp3"; truncate -s 4G "$work/large/tone then zeros.mp3"
"$bin/spindrel-bench-audio-probe" "$work/probe" "$work"/large/*

echo "-- read_track_info beside mutagen on made-up real-world collections (BEFORE_BUILD: the previous build beside it)"
before_probe=
[ -n "${BEFORE_BUILD:-}" ] && [ -x "$BEFORE_BUILD/bin/spindrel-bench-audio-probe" ] && before_probe=$BEFORE_BUILD/bin/spindrel-bench-audio-probe
COMPARE=$before_probe bash "$root/bench/audio/probe_collections.sh" "$bin/spindrel-bench-audio-probe"

# Stalls and holes, side by side with an older build when OLD_AUDIO_BUILD names
# one (a build tree of an earlier commit, e.g. /tmp/old-audio-build): the
# silence bench's source is copied into that build's source tree and built there.
builds=("new=$build")
old="${OLD_AUDIO_BUILD:-}"
if [ -n "$old" ]; then
  old_src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$old/CMakeCache.txt")
  cp "$root/bench/audio/radio_silence_bench.cpp" "$old_src/bench/audio/"
  grep -q radio_silence "$old_src/bench/audio/CMakeLists.txt" ||
    sed -i 's/foreach(name decode_eq probe status)/foreach(name decode_eq probe status radio_silence)/' "$old_src/bench/audio/CMakeLists.txt"
  cmake --build "$old" --target spindrel-bench-audio-radio_silence spindrel-test-server >/dev/null
  builds=("old=$old" "${builds[@]}")
fi

echo "-- a share that stops answering while a track plays from it"
bash "$root/bench/audio/stall_bench.sh" "${builds[@]}"

echo "-- silence inserted over 60 s of a radio stream (SDL disk output, reader copying 64-sample chunks flat out)"
for spec in "${builds[@]}"; do
  b="${spec#*=}"
  exe="$b/bench/audio/spindrel-bench-audio-radio_silence"
  [ -x "$exe" ] || exe="$b/bin/spindrel-bench-audio-radio_silence"
  printf '%-8s ' "${spec%%=*}"
  "$exe" 60
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
