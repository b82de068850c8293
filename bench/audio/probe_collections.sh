#!/usr/bin/env bash
# read_track_info beside mutagen (in-process) on collections made to look
# like real ones: tagged albums in the common formats; a folder with damaged,
# cut and mis-named files; and one whose files this user may not read (run
# without the capabilities that let root read anything). COMPARE=<another
# build's spindrel-bench-audio-probe> runs that build in the same run.
# Usage: probe_collections.sh PROBE_BENCH
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ours=${1:?probe bench}
command -v ffmpeg >/dev/null || { echo "skipped: ffmpeg is missing"; exit 0; }
/usr/bin/python3 -c 'import mutagen' 2>/dev/null || { echo "skipped: python3-mutagen is missing"; exit 0; }
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
tone() {  # OUT SECONDS ARGS...
  local out=$1 secs=$2
  shift 2
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:duration=$secs" -ac 2 "$@" "$out"
}
mkdir -p "$work/albums" "$work/damaged" "$work/locked"
for i in 1 2 3 4 5 6; do
  tags=(-metadata "title=Song $i" -metadata "artist=The Band" -metadata album=Album -metadata date=1999 -metadata "track=$i")
  tone "$work/albums/0$i song.mp3" 30 -c:a libmp3lame -b:a 192k "${tags[@]}"
  tone "$work/albums/1$i song.flac" 30 -c:a flac "${tags[@]}"
  tone "$work/albums/2$i song.m4a" 30 -c:a aac "${tags[@]}"
  tone "$work/albums/3$i song.ogg" 30 -c:a libvorbis "${tags[@]}"
  tone "$work/albums/4$i song.opus" 30 -c:a libopus "${tags[@]}"
done
cp "$work"/albums/0[1-4]*.mp3 "$work"/albums/1[1-4]*.flac "$work"/albums/2[1-2]*.m4a "$work/damaged/"
for f in "$work"/albums/0[5-6]*.mp3 "$work"/albums/1[5-6]*.flac "$work"/albums/2[5-6]*.m4a "$work"/albums/3[5-6]*.ogg; do
  head -c 2500 "$f" >"$work/damaged/cut $(basename "$f")"
done
printf '<html><body>404 Not Found</body></html>' >"$work/damaged/download.mp3"
head -c 8192 /dev/urandom >"$work/damaged/noise.flac"
head -c 8192 /dev/urandom >"$work/damaged/noise.m4a"
: >"$work/damaged/empty.mp3"
printf 'MThd\0\0\0\6\0\0\0\1\0\140' >"$work/damaged/tune.mid"
printf '[.ShellClassInfo]\n' >"$work/damaged/desktop.ini"
cp "$work"/albums/0[1-6]*.mp3 "$work"/albums/1[1-6]*.flac "$work/locked/"
for f in "$work"/locked/0[4-6]* "$work"/locked/1[4-6]*; do chmod 000 "$f"; done
chmod -R a+rX "$work/albums" "$work/damaged"
runs=5
as_user() {  # without reading past file permissions, as a normal user would
  if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search "$@"
  else "$@"; fi
}
ours_s() {  # bench dir -> seconds of one pass
  as_user env SPINDREL_PROBE_ONLY=1 "$1" "$2" 2>/dev/null | sed -n 's/^read_track_info: .* in \([0-9.]*\) s .*/\1/p'
}
printf '  %-40s %12s' "collection (files)" "mutagen"
names=(after); benches=("$ours")
if [ -n "${COMPARE:-}" ]; then names=(before after); benches=("$COMPARE" "$ours"); fi
for n in "${names[@]}"; do printf ' %26s' "$n"; done
printf '  %s\n' "goal: faster than mutagen"
for set in albums damaged locked; do
  count=$(find "$work/$set" -type f | wc -l)
  m=$(as_user /usr/bin/python3 "$here/mutagen_probe.py" "$work/$set" "$runs")
  printf '  %-40s %10.1f ms' "$set ($count)" "$(awk -v s="$m" 'BEGIN { print s * 1000 }')"
  for b in "${benches[@]}"; do
    t=$(ours_s "$b" "$work/$set")
    printf ' %26s' "$(awk -v t="$t" -v m="$m" 'BEGIN { printf "%.1f ms (%.2fx mutagen)", t * 1000, m / t }')"
  done
  printf '\n'
done
