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
