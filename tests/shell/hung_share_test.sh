#!/usr/bin/env bash
# Nothing the program waits for holds up the library, the settings or the
# way out: while a fill waits on a share that stopped answering, the tapes,
# the settings and the status answer; quit and SIGTERM let go of the
# program's port at once (the kernel keeps a thread stuck in a call to the
# share until it answers, and the process with it, but nothing of it can be
# reached any more); quit during a long export ends the process. The share is
# a FUSE file system of the tests (tests/support/hangfs.py) in a private mount
# namespace.
set -euo pipefail
server=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${SPINDREL_PRIVATE_MOUNTS:-}" ]; then
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "SKIP: no private mount namespace here (unshare -m needs root or CAP_SYS_ADMIN)"
    exit 77
  fi
  SPINDREL_PRIVATE_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
source "$here/../library/server_helpers.sh"
source "$here/../support/hangfs.sh"
hangfs_available || { echo "SKIP: FUSE cannot be mounted here (/dev/fuse or python3-fusepy missing)"; exit 77; }
share=$tmp/share control=$tmp/share.control
before_removal() {
  hangfs_set "$control" ok 2>/dev/null || true
  hangfs_unmount "$share" lazy 2>/dev/null || true
}
# The share goes first: cleanup waits for every child, the share's server too.
trap 'before_removal; cleanup' EXIT
hangfs_mount "$tmp/backing" "$share" "$control" || { echo "SKIP: the FUSE share could not be mounted"; exit 77; }

# A generous bound on a hang, never a measure of speed (make bench measures).
BOUND=10
timed_call() {  # BASE COMMAND [BODY] -> "STATUS BODY", or "000 " after BOUND seconds
  local out code
  out=$(mktemp -p "$tmp")
  code=$(curl -s -m "$BOUND" -o "$out" -w '%{http_code}' -X POST "$1/invoke/$2" ${3:+-d "$3"}) || true
  printf '%s %s' "$code" "$(cat "$out")"
  rm -f "$out"
}
pid_of() { local i=0 p; for p in "${server_pids[@]}"; do [ "$i" = "$1" ] && echo "$p"; i=$((i + 1)); done; }
# True once nothing answers on the server's port (a connection is refused).
port_let_go() {
  local base=$1 i
  for ((i = 0; i < BOUND * 10; i++)); do
    curl -s -m 1 -o /dev/null "$base/index.html" && { sleep 0.1; continue; }
    [ $? -eq 7 ] && return 0
    sleep 0.1
  done
  return 1
}
# True once the process has ended (gone, or a zombie whose threads have all ended).
process_ended() {
  local pid=$1 i state
  for ((i = 0; i < BOUND * 10; i++)); do
    state=$(awk '/^State:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    if [ -z "$state" ] || { [ "$state" = Z ] && [ "$(ls "/proc/$pid/task" 2>/dev/null | wc -l)" -le 1 ]; }; then return 0; fi
    sleep 0.1
  done
  return 1
}

ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1" "$tmp/local.wav"
for i in $(seq 1 20); do cp "$tmp/local.wav" "$tmp/backing/track-$i.wav"; done
share_paths=$(for i in $(seq 1 20); do printf '"%s",' "$share/track-$i.wav"; done)
share_paths="[${share_paths%,}]"

prepare() {  # BASE: a local tape and a tape for the share's files
  call "$1" create_cassette '{"name":"Local","lengthMin":60,"color":"","design":""}' >/dev/null
  call "$1" add_to_cassette "{\"name\":\"Local\",\"paths\":[\"$tmp/local.wav\"],\"side\":0}" >/dev/null
  call "$1" create_cassette '{"name":"Share","lengthMin":60,"color":"","design":""}' >/dev/null
}
# Starts a fill of the share's files once the share has stopped answering.
fill_on_hung_share() {
  hangfs_set "$control" "block 300"
  curl -s -m 300 -o /dev/null -X POST "$1/invoke/fill_cassette" -d "{\"name\":\"Share\",\"paths\":$share_paths}" &
  sleep 1  # the fill is inside a call to the share by now
}

# --- the library, the settings and the status while a fill waits on the share
start_server a
prepare "$base_a"
fill_on_hung_share "$base_a"
r=$(timed_call "$base_a" list_cassettes)
check "list_cassettes answers beside the fill" 200 "${r%% *}"
[[ $r == *'"name":"Local"'* ]] && passes=$((passes + 1)) || { failures=$((failures + 1)); echo "FAIL tapes listed: $r"; }
r=$(timed_call "$base_a" read_cassette '{"name":"Local"}')
check "read_cassette of a local tape answers beside the fill" 200 "${r%% *}"
r=$(timed_call "$base_a" load_settings)
check "load_settings answers beside the fill" 200 "${r%% *}"
r=$(timed_call "$base_a" status)
check "status answers beside the fill" 200 "${r%% *}"
r=$(timed_call "$base_a" move_track_side '{"name":"Local","fromSide":0,"from":0,"toSide":1,"to":0}')
check "an edit of another tape answers beside the fill" 200 "${r%% *}"

# --- quit while the fill is still stuck in the share
r=$(timed_call "$base_a" quit)
check "quit answers while the fill waits" "200 null" "$r"
port_let_go "$base_a" && passes=$((passes + 1)) || { failures=$((failures + 1)); echo "FAIL the port still answers after quit"; }
pid_a=$(pid_of 0)
hangfs_set "$control" ok
process_ended "$pid_a" && passes=$((passes + 1)) ||
  { failures=$((failures + 1)); echo "FAIL the process did not end once the share answered"; }

# --- SIGTERM likewise
start_server b
prepare "$base_b"
fill_on_hung_share "$base_b"
kill -TERM "$(pid_of 1)"
port_let_go "$base_b" && passes=$((passes + 1)) || { failures=$((failures + 1)); echo "FAIL the port still answers after SIGTERM"; }
hangfs_set "$control" ok
process_ended "$(pid_of 1)" && passes=$((passes + 1)) ||
  { failures=$((failures + 1)); echo "FAIL the process did not end after SIGTERM once the share answered"; }

# --- quit during a long export: a tar that waits until the test lets it go
# stands for the export of a big tape.
mkdir -p "$tmp/gate"
cat >"$tmp/gate/tar" <<'EOF'
#!/bin/sh
d=$(dirname "$0")
echo $$ > "$d/started"
while [ ! -e "$d/open" ]; do sleep 0.05; done
exec /usr/bin/tar "$@"
EOF
chmod +x "$tmp/gate/tar"
PATH=$tmp/gate:$PATH start_server c
prepare "$base_c"
curl -s -m 300 -o /dev/null -X POST "$base_c/invoke/export_cassette" -d "{\"name\":\"Local\",\"dest\":\"$tmp/local.cass\"}" &
for ((i = 0; i < 300; i++)); do [ -s "$tmp/gate/started" ] && break; sleep 0.1; done
check "the export runs" yes "$([ -s "$tmp/gate/started" ] && echo yes || echo no)"
r=$(timed_call "$base_c" quit)
check "quit answers during an export" "200 null" "$r"
process_ended "$(pid_of 2)" && passes=$((passes + 1)) || { failures=$((failures + 1)); echo "FAIL the process still runs after quit"; }
tar_pid=$(cat "$tmp/gate/started")
process_ended "$tar_pid" && passes=$((passes + 1)) || { failures=$((failures + 1)); echo "FAIL the export's tar outlived the program"; }
touch "$tmp/gate/open"
finish
