#!/usr/bin/env bash
# /api/now-playing under wrk beside a static server (nginx) of the same
# payload, then again while 200 event-stream clients are held open.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
DURATION=${DURATION:-10s}
THREADS=${THREADS:-4}
CONNECTIONS=${CONNECTIONS:-64}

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
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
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

start_nginx() {  # $1: keepalive_timeout
  [ -f "$work/nginx.pid" ] && { kill "$(cat "$work/nginx.pid")"; sleep 0.3; }
  mkdir -p "$work/www/api"
  cp "$work/now-playing" "$work/www/api/now-playing"
  chmod -R a+rX "$work/www"
  cat >"$work/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx.pid;
error_log $work/nginx-error.log error;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  keepalive_timeout $1;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    default_type application/json;
    add_header Access-Control-Allow-Origin *;
    add_header Cache-Control no-store;
  }
}
CONF
  mkdir -p "$work/tmp"
  nginx -c "$work/nginx.conf" -p "$work"
  sleep 0.3
}
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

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

echo "wrk -t$THREADS -c$CONNECTIONS -d$DURATION on $(nproc) cores"
run_wrk "spindrel /api/now-playing" "http://127.0.0.1:$port/api/now-playing"
ours=$(cat "$work/last_rps")
start_nginx 0
run_wrk "nginx static, keep-alive off (same model)" "http://127.0.0.1:$nginx_port/api/now-playing"
static_close=$(cat "$work/last_rps")
start_nginx 65
run_wrk "nginx static, keep-alive on" "http://127.0.0.1:$nginx_port/api/now-playing"

ka_on=$(cat "$work/last_rps")
# The same client against the previous build's server (BEFORE_BUILD), if given.
before_rps=
if [ -n "${BEFORE_BUILD:-}" ] && [ -x "$BEFORE_BUILD/bin/spindrel-nowplaying-bench-server" ]; then
  mkfifo "$work/in-before"
  "$BEFORE_BUILD/bin/spindrel-nowplaying-bench-server" <"$work/in-before" >"$work/out-before" &
  before_pid=$!
  exec 4>"$work/in-before"
  for _ in $(seq 100); do [ -s "$work/out-before" ] && [ "$(wc -l <"$work/out-before")" -ge 2 ] && break; sleep 0.05; done
  before_port=$(sed -n 's/^port //p' "$work/out-before")
  run_wrk "before: spindrel /api/now-playing" "http://127.0.0.1:$before_port/api/now-playing"
  before_rps=$(cat "$work/last_rps")
  exec 4>&-
  kill "$before_pid" 2>/dev/null || true
  run_wrk "after: spindrel /api/now-playing (again)" "http://127.0.0.1:$port/api/now-playing"
  ours=$(awk -v a="$ours" -v b="$(cat "$work/last_rps")" 'BEGIN { print (a + b) / 2 }')
fi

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
awk -v a="$ours" -v b="$ka_on" -v o="${before_rps:-}" 'BEGIN {
  printf "keep-alive client (wrk): after %.0f req/s", a
  if (o != "") printf ", before %.0f req/s (%.2fx nginx)", o, o / b
  printf "; nginx keep-alive on %.0f req/s; after / nginx = %.2f (goal >= 0.8: %s)\n", b, a / b, (a / b >= 0.8 ? "met" : "NOT met") }'
