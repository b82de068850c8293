#!/usr/bin/env bash
# A track plays from a share that then stops answering (a hard network mount
# whose server went away): the deck still obeys. Pause takes effect, a local
# track loaded afterwards plays, stop works and the program ends when told.
# The same with a radio take being recorded into a Music folder on that share.
# The share is a FUSE file system of our own in a private mount namespace.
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
hangfs_available || { echo "SKIP: FUSE cannot be mounted here (no /dev/fuse or no fusepy)"; exit 77; }
share=$tmp/share control=$tmp/control
station_pid=
# The share answers again and goes before the helpers wait for every child.
end_share() {
  [ -z "$station_pid" ] || kill "$station_pid" 2>/dev/null || true
  for p in "${server_pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  hangfs_set "$control" ok 2>/dev/null || true
  hangfs_unmount "$share" lazy 2>/dev/null || true
  [ -z "${HANGFS_PID:-}" ] || kill "$HANGFS_PID" 2>/dev/null || true
  [ -z "${pulse_dir:-}" ] || XDG_RUNTIME_DIR=$pulse_dir pulseaudio --kill 2>/dev/null || true
}
trap 'end_share; cleanup' EXIT
hangfs_mount "$tmp/backing" "$share" "$control" || { echo "SKIP: the FUSE share did not mount"; exit 77; }

# WAV: so many bytes a second that the kernel's read-ahead is soon used up
# and the player's reads reach the share.
tone() { ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=$2:sample_rate=44100:duration=$3" -ac 2 "$1"; }
tone "$tmp/backing/far.wav" 440 120
tone "$tmp/local.wav" 660 30

field() { jq -r ".$2" <<<"$(call "$1" status | cut -d' ' -f2-)"; }
# wait_for SECONDS COMMAND...: true once the command succeeds, false when the time is up.
wait_for() {
  local until=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $until ] || return 1; sleep 0.1; done
}
is() { [ "$(field "$base" "$1")" = "$2" ]; }
past() { jq -e ".$1 > $2" <<<"$(call "$base" status | cut -d' ' -f2-)" >/dev/null; }
# The position has stopped moving for a second: the player waits for the share.
stalled() {
  local a b
  a=$(field "$base" position); sleep 1; b=$(field "$base" position)
  [ "$a" = "$b" ]
}

hang_and_check() {  # what: the same checks, with or without a take running
  local what=$1
  hangfs_set "$control" "block 120"
  if [ "$what" = "playing from the share" ]; then
    wait_for 30 stalled || echo "note ($what): the position never stalled"
  else
    sleep 2  # the take's next writes meet the share
  fi
  call "$base" pause >/dev/null
  wait_for 10 is playing false && passes=$((passes + 1)) ||
    { failures=$((failures + 1)); echo "FAIL ($what) pause takes effect while the share hangs"; }
  call "$base" load_queue "{\"paths\":[\"$tmp/local.wav\"],\"start\":0}" >/dev/null
  wait_for 10 is title local && wait_for 10 past position 0.5 && passes=$((passes + 1)) ||
    { failures=$((failures + 1)); echo "FAIL ($what) a local track plays: $(call "$base" status)"; }
  call "$base" stop >/dev/null
  wait_for 10 is playing false && passes=$((passes + 1)) ||
    { failures=$((failures + 1)); echo "FAIL ($what) stop"; }
}

# Ended: gone, or a zombie waiting for this script. The share, like a network
# mount made to be interruptible, lets a killed program's reads give up.
ended() { local st; st=$(ps -o stat= -p "$1" 2>/dev/null || true); [ -z "$st" ] || [[ $st == Z* ]]; }
ends_within() {  # seconds: the server ends on SIGTERM within them
  local pid=${server_pids[-1]}
  kill -TERM "$pid"
  wait_for "$1" ended "$pid"
}

# --- a track from the share -------------------------------------------------
start_server a
base=$base_a
call "$base" load_queue "{\"paths\":[\"$share/far.wav\"],\"start\":0}" >/dev/null
wait_for 20 past position 1 || echo "note: the share's track did not start"
hang_and_check "playing from the share"
ends_within 10 && passes=$((passes + 1)) || { failures=$((failures + 1)); echo "FAIL the program ends on SIGTERM"; }
hangfs_set "$control" ok

# --- a take recorded onto the share -----------------------------------------
# A local station (a looped tone served over HTTP by ffmpeg is not at hand,
# so a tiny Python server streams the WAV), recorded into the share's Music folder.
mkdir -p "$tmp/backing/Music" "$tmp/home2"
rm -f "$tmp/music-link"
/usr/bin/python3 - "$tmp/local.wav" >"$tmp/station.port" <<'EOF' &
import http.server, socketserver, sys, time
data = open(sys.argv[1], "rb").read()
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200); self.send_header("Content-Type", "audio/wav"); self.end_headers()
        try:
            while True:
                for i in range(0, len(data), 17640):
                    self.wfile.write(data[i:i + 17640]); self.wfile.flush(); time.sleep(0.1)
        except Exception:
            pass
    def log_message(self, *a): pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
EOF
station_pid=$!
wait_for 10 test -s "$tmp/station.port"
station="http://127.0.0.1:$(cat "$tmp/station.port")/live.wav"
# The music folder is the share's: HOME's Music is a link into it.
ln -s "$share/Music" "$HOME/Music"
start_server b
base=$base_b
call "$base" create_cassette '{"name":"Mix","lengthMin":0,"color":"","design":""}' >/dev/null
call "$base" insert_cassette '{"name":"Mix"}' >/dev/null
call "$base" play_radio "{\"url\":\"$station\",\"name\":\"Station\"}" >/dev/null
wait_for 20 past radio_buffer 0 || echo "note: the station did not start"
call "$base" toggle_record '{}' >/dev/null
wait_for 10 is recording true && passes=$((passes + 1)) ||
  { failures=$((failures + 1)); echo "FAIL the take starts: $(call "$base" status)"; }
sleep 1
hang_and_check "recording onto the share"
ends_within 10 && passes=$((passes + 1)) || { failures=$((failures + 1)); echo "FAIL the program ends while recording"; }
hangfs_set "$control" ok

# --- the same through the sound server (a null sink of our own) --------------
pulse_dir=
if command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
  pulse_dir=$tmp/run
  mkdir -p -m 700 "$pulse_dir"
  printf '%s\n' "load-module module-null-sink sink_name=test_sink" \
    "load-module module-native-protocol-unix auth-anonymous=1" "set-default-sink test_sink" >"$tmp/server.pa"
  XDG_RUNTIME_DIR=$pulse_dir pulseaudio -n -F "$tmp/server.pa" --daemonize=yes --exit-idle-time=-1 \
    --log-target=file:"$tmp/pulse.log" </dev/null >/dev/null 2>&1 || true
fi
if [ -n "$pulse_dir" ] && XDG_RUNTIME_DIR=$pulse_dir pactl info >/dev/null 2>&1; then
  saved_driver=$SDL_AUDIODRIVER
  unset SDL_AUDIODRIVER
  export XDG_RUNTIME_DIR=$pulse_dir
  start_server c
  export SDL_AUDIODRIVER=$saved_driver
  base=$base_c
  call "$base" load_queue "{\"paths\":[\"$share/far.wav\"],\"start\":0}" >/dev/null
  wait_for 20 past position 1 || echo "note: the share's track did not start on the sound server"
  hang_and_check "playing from the share through the sound server"
  ends_within 10 && passes=$((passes + 1)) || { failures=$((failures + 1)); echo "FAIL the program ends (sound server)"; }
else
  echo "note: no PulseAudio here; the sound server's case was not run"
fi
finish
