#!/usr/bin/env bash
# /api/now-playing under wrk beside a static server (nginx) of the same
# payload, then again while 200 event-stream clients are held open.
# Keep-alive: ROUNDS alternating rounds of this build, nginx and, with
# BEFORE_BUILD, the previous build's server; min/median/max of the ratios.
# nginx runs as many workers as the server has threads (THREADS) and, kept
# alive, answers the same bytes from memory: its fastest form, with no file
# opened per request. The file-served form is measured once beside it.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
DURATION=${DURATION:-10s}
THREADS=${THREADS:-4}
CONNECTIONS=${CONNECTIONS:-64}
ROUNDS=${ROUNDS:-3}
SERVER_THREADS=4  # HttpServerOptions::threads

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || need+=(nginx-light)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake --build "$BUILD" --target spindrel-nowplaying-bench-server >/dev/null
work=$(mktemp -d)
chmod 755 "$work"  # nginx workers drop to an unprivileged user
cleanup() {
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "${before_pid:-}" ] && kill "$before_pid" 2>/dev/null || true
  for pid in "$work"/nginx-*.pid; do [ -f "$pid" ] && kill "$(cat "$pid")" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/in"
"$BUILD/bin/spindrel-nowplaying-bench-server" <"$work/in" >"$work/out" &
server_pid=$!
exec 3>"$work/in"
for _ in $(seq 100); do [ -s "$work/out" ] && [ "$(wc -l <"$work/out")" -ge 2 ] && break; sleep 0.05; done
port=$(sed -n 's/^port //p' "$work/out")
sed -n 2p "$work/out" | tr -d '\n' >"$work/now-playing"
echo "payload: $(wc -c <"$work/now-playing") bytes of JSON"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

mkdir -p "$work/www/api" "$work/tmp"
cp "$work/now-playing" "$work/www/api/now-playing"
chmod -R a+rX "$work/www"
if grep -q '[$]' "$work/now-playing"; then echo "the payload holds a \$, which nginx would expand" >&2; exit 1; fi
in_memory=$(sed "s/\\\\/\\\\\\\\/g; s/'/\\\\'/g" "$work/now-playing")

start_nginx() {  # $1: name, $2: port, $3: keepalive_timeout, $4: "memory" or "file"
  local location=""
  [ "$4" = memory ] && location="location = /api/now-playing { return 200 '$in_memory'; }"
  cat >"$work/nginx-$1.conf" <<CONF
worker_processes $SERVER_THREADS;
pid $work/nginx-$1.pid;
error_log $work/nginx-error.log error;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  keepalive_timeout $3;
  server {
    listen 127.0.0.1:$2;
    root $work/www;
    default_type application/json;
    add_header Access-Control-Allow-Origin *;
    add_header Cache-Control no-store;
    $location
  }
}
CONF
  nginx -c "$work/nginx-$1.conf" -p "$work"
}
close_port=$(free_port)
kept_port=$(free_port)
file_port=$(free_port)
start_nginx close "$close_port" 0 file
start_nginx kept "$kept_port" 65 memory
start_nginx file "$file_port" 65 file
sleep 0.3
for p in "$close_port" "$kept_port" "$file_port"; do
  python3 - "$p" "$work/now-playing" <<'PY'
import sys, urllib.request
body = urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/api/now-playing").read()
if body != open(sys.argv[2], "rb").read():
    sys.exit(f"nginx on {sys.argv[1]} answers other bytes")
PY
done

run_wrk() {  # $1: label, $2: url
  local out
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "$2")
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  local errors
  errors=$(grep -E 'Socket errors|Non-2xx' <<<"$out" | tr -s ' ' | tr '\n' ';' || true)
  printf '%-44s %12s req/s   p99 %8s   %s\n' "$1" "$rps" "$p99" "$errors"
  echo "$rps" >"$work/last_rps"
}

# The previous build's server (BEFORE_BUILD), if given, beside this one.
before_port=
if [ -n "${BEFORE_BUILD:-}" ] && [ -x "$BEFORE_BUILD/bin/spindrel-nowplaying-bench-server" ]; then
  mkfifo "$work/in-before"
  "$BEFORE_BUILD/bin/spindrel-nowplaying-bench-server" <"$work/in-before" >"$work/out-before" &
  before_pid=$!
  exec 4>"$work/in-before"
  for _ in $(seq 100); do [ -s "$work/out-before" ] && [ "$(wc -l <"$work/out-before")" -ge 2 ] && break; sleep 0.05; done
  before_port=$(sed -n 's/^port //p' "$work/out-before")
fi

echo "wrk -t$THREADS -c$CONNECTIONS -d$DURATION on $(nproc) cores; nginx: $SERVER_THREADS workers, as the server has threads"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) before the rounds"
: >"$work/rounds"
for round in $(seq "$ROUNDS"); do
  run_wrk "[$round] spindrel /api/now-playing" "http://127.0.0.1:$port/api/now-playing"
  after=$(cat "$work/last_rps")
  run_wrk "[$round] nginx keep-alive, from memory" "http://127.0.0.1:$kept_port/api/now-playing"
  nginx_kept=$(cat "$work/last_rps")
  before=
  if [ -n "$before_port" ]; then
    run_wrk "[$round] before: spindrel /api/now-playing" "http://127.0.0.1:$before_port/api/now-playing"
    before=$(cat "$work/last_rps")
  fi
  echo "$after $nginx_kept ${before:-}" >>"$work/rounds"
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) after the rounds"
if [ -n "$before_port" ]; then
  exec 4>&-
  kill "$before_pid" 2>/dev/null || true
  before_pid=
fi
run_wrk "nginx keep-alive, from its file" "http://127.0.0.1:$file_port/api/now-playing"
run_wrk "nginx static, keep-alive off (same model)" "http://127.0.0.1:$close_port/api/now-playing"
static_close=$(cat "$work/last_rps")
ours=$(awk '{print $1}' "$work/rounds" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')

python3 bench/nowplaying/sse_clients.py "$port" 200 12 &
sse_pid=$!
sleep 1
run_wrk "spindrel /api/now-playing + 200 event streams" "http://127.0.0.1:$port/api/now-playing"
with_streams=$(cat "$work/last_rps")
wait "$sse_pid"

# More connections than there are places, then one ordinary request.
python3 bench/nowplaying/held_places.py "$port" silent 300 || true
python3 bench/nowplaying/held_places.py "$port" events 520 || true

awk -v a="$ours" -v b="$static_close" 'BEGIN { printf "ratio to the static server (same connection model): %.2f (goal >= 0.5)\n", a / b }'
awk -v a="$with_streams" -v b="$static_close" 'BEGIN { printf "ratio with 200 event streams held: %.2f (goal >= 0.5)\n", a / b }'
# min/median/max of a column ratio over the rounds: $1, $2 column numbers.
spread() {
  awk -v a="$1" -v b="$2" '$b != "" && $a != "" {print $a / $b}' "$work/rounds" | sort -g |
    awk '{v[NR] = $1} END {if (NR) printf "%.2f / %.2f / %.2f", v[1], v[int((NR + 1) / 2)], v[NR]}'
}
after_ratio=$(spread 1 2)
echo "keep-alive client (wrk), min / median / max of $ROUNDS rounds:"
echo "  after / nginx keep-alive = $after_ratio (goal >= 0.8: $(awk -v m="${after_ratio%% *}" 'BEGIN { print (m >= 0.8 ? "met" : "NOT met") }') on the minimum)"
if [ -n "$before_port" ]; then
  echo "  before / nginx keep-alive = $(spread 3 2)"
  echo "  after / before = $(spread 1 3)"
fi
