#!/usr/bin/env bash
# Memory of downloading and checking a signed 400 MB installer from a local
# site (python3's file server), against the process's figure before it.
#   bench/online/run.sh [MB]        BENCH_BIN=... runs another build's program
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
size_mb=${1:-400}
if [ -z "${BENCH_BIN:-}" ]; then
  if ! out=$(cmake --build "$BUILD" --target spindrel-update-memory-bench 2>&1); then
    echo "$out" >&2
    exit 1
  fi
  BENCH_BIN=$BUILD/bin/spindrel-update-memory-bench
fi
tmp=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/site/dl" "$tmp/home"
head -c "$((size_mb << 20))" /dev/urandom >"$tmp/site/dl/spindrel.deb"
openssl genpkey -algorithm ed25519 -out "$tmp/key.pem" 2>/dev/null
openssl pkeyutl -sign -rawin -inkey "$tmp/key.pem" -in "$tmp/site/dl/spindrel.deb" -out "$tmp/site/dl/spindrel.deb.sig"
public=$(openssl pkey -in "$tmp/key.pem" -pubout -outform DER | tail -c 32 | base64)
python3 -u -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.log_message = lambda *a: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1])
server.serve_forever()
' "$tmp/site" >"$tmp/port" 2>/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.1; done
base="http://127.0.0.1:$(head -n 1 "$tmp/port")"
echo "installer: $size_mb MB"
HOME=$tmp/home "$BENCH_BIN" "$base" "$base/dl/spindrel.deb" "$public"
