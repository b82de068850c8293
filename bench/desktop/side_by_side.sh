# Sourced by the desktop benchmarks after they set `here` and `host`: the
# programs to run (this build's, after COMPARE's when that names another
# build's bench-desktop-host), a private Xvfb, a scratch folder in `work`,
# and the clean-up of both and of the program group in `pid`.
programs=("$host")
names=("program")
if [ -n "${COMPARE:-}" ]; then programs=("$COMPARE" "$host"); names=("before" "after"); fi
. "$here/../../tests/gui/xvfb.sh"
start_xvfb
work=$(mktemp -d)
pid=
trap 'stop_xvfb; [ -n "$pid" ] && kill -9 -- -"$pid" 2>/dev/null; rm -rf "$work"' EXIT
# One 10-minute track under N names, listed in $work/q<N>.txt: a long queue,
# cheap to make.
make_queue() {  # N
  ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=600" -ac 2 -b:a 64k "$work/track.mp3"
  mkdir -p "$work/tracks"
  local i
  for i in $(seq -w 1 "$1"); do ln "$work/track.mp3" "$work/tracks/$i Track.mp3"; done
  ls "$work"/tracks/*.mp3 >"$work/q$1.txt"
}
