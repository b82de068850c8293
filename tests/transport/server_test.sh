#!/usr/bin/env bash
# Starts spindrel-test-server on a free port, calls it with curl and checks
# the answers, then ends it by closing its standard input (a second one with
# SIGTERM, a third through the quit command).
set -euo pipefail
server=$1
tmp=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export HOME=$tmp XDG_DATA_HOME=$tmp/.local/share XDG_CONFIG_HOME=$tmp/.config XDG_CACHE_HOME=$tmp/.cache
export SDL_AUDIODRIVER=dummy
failures=0
passes=0
check() {  # name, expected, actual
  if [ "$2" = "$3" ]; then passes=$((passes + 1)); else
    failures=$((failures + 1)); printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"; fi
}

start_server() {
  rm -f "$tmp/in"; mkfifo "$tmp/in"
  "$server" --port 0 <"$tmp/in" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  exec 3>"$tmp/in"
  for _ in $(seq 100); do
    [ -s "$tmp/out" ] && break
    sleep 0.1
  done
  line=$(head -n 1 "$tmp/out")
  [[ $line =~ ^listening\ on\ http://127\.0\.0\.1:([0-9]+)$ ]] || { echo "bad first line: $line"; cat "$tmp/err"; exit 1; }
  base="http://127.0.0.1:${BASH_REMATCH[1]}"
}

call() {  # command [body] -> "STATUS BODY"
  curl -s -o "$tmp/body" -w '%{http_code}' -X POST -H 'Content-Type: application/json' "$base/invoke/$1" ${2:+-d "$2"} >"$tmp/code"
  printf '%s %s' "$(cat "$tmp/code")" "$(cat "$tmp/body")"
}

start_server
status=$(call status)
check "status answers 200" "200" "${status%% *}"
[[ $status == *'"volume":'* ]] && passes=$((passes + 1)) || { failures=$((failures + 1)); echo "FAIL status body: $status"; }
check "empty body with a content type" "200" "$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' "$base/invoke/status")"
check "unknown command" '422 {"error":"Command nope not found"}' "$(call nope '{}')"
check "missing key" '422 {"error":"invalid args `value` for command `set_volume`: command set_volume missing required key value"}' \
  "$(call set_volume '{}')"
check "wrong kind" '422 {"error":"invalid args `msg` for command `debug_log`: invalid type: integer `5`, expected a string"}' \
  "$(call debug_log '{"msg":5}')"
# A body nested a million levels is refused with the record reader's text,
# for any command, and the server stays up.
for command in save_settings status; do
  { printf '{"settings":'; head -c 1000000 /dev/zero | tr '\0' '['; head -c 1000000 /dev/zero | tr '\0' ']'; printf '}'; } >"$tmp/deep"
  code=$(curl -s -o "$tmp/body" -w '%{http_code}' -X POST -H 'Content-Type: application/json' "$base/invoke/$command" --data-binary @"$tmp/deep")
  check "deep body for $command" \
    '400 {"error":"request body is not JSON: recursion limit exceeded at line 1 column 140"}' "$code $(cat "$tmp/body")"
done
check "alive after deep bodies" "200" "$(curl -s -o /dev/null -w '%{http_code}' -X POST "$base/invoke/status")"
check "debug_log" "200 null" "$(call debug_log '{"msg":"hello from curl"}')"
check "toggle opens" "200 true" "$(call toggle_panel '{"name":"eq"}')"
check "toggle closes" "200 false" "$(call toggle_panel '{"name":"eq"}')"
check "open_panel" "200 null" "$(call open_panel '{"name":"lib"}')"
check "asset" "200 text/html; charset=utf-8" "$(curl -s -o /dev/null -w '%{http_code} %{content_type}' "$base/index.html")"
check "asset bytes" "$(head -c 15 "$(dirname "$0")/../../ui/index.html")" "$(curl -s "$base/index.html" | head -c 15)"
check "unknown asset" "404" "$(curl -s -o /dev/null -w '%{http_code}' "$base/no/such.js")"
# What a page of another site can send without the browser asking first is
# refused and runs nothing; a script's call and this server's own pages work.
post() {  # extra curl arguments... -> "STATUS"
  curl -s -o /dev/null -w '%{http_code}' -X POST "$@"
}
check "foreign origin, no-cors text" "403" \
  "$(post -H 'Origin: http://evil.example' -H 'Content-Type: text/plain' -d '{"msg":"from evil"}' "$base/invoke/debug_log")"
check "foreign origin, json" "403" \
  "$(post -H 'Origin: http://evil.example' -H 'Content-Type: application/json' -d '{"msg":"from evil"}' "$base/invoke/debug_log")"
check "opaque origin" "403" "$(post -H 'Origin: null' -d '{"msg":"from evil"}' "$base/invoke/debug_log")"
check "foreign origin, empty body" "403" "$(post -H 'Origin: http://evil.example' "$base/invoke/debug_log")"
check "script post without origin or type" "200" "$(post -d '{"msg":"from a script"}' "$base/invoke/debug_log")"
check "own origin, form type" "415" "$(post -H "Origin: $base" -H 'Content-Type: text/plain' -d '{"msg":"from evil"}' "$base/invoke/debug_log")"
check "own origin, json" "200" "$(post -H "Origin: $base" -H 'Content-Type: application/json; charset=utf-8' -d '{"msg":"own page"}' "$base/invoke/debug_log")"
check "GET of a command" "405" "$(curl -s -o /dev/null -w '%{http_code}' "$base/invoke/status")"
grep -q '^\[SNAP\] hello from curl$' "$tmp/err" && passes=$((passes + 1)) || { failures=$((failures + 1)); echo "FAIL no [SNAP] line"; cat "$tmp/err"; }
grep -q '^\[SNAP\] own page$' "$tmp/err" && passes=$((passes + 1)) || { failures=$((failures + 1)); echo "FAIL own page not logged"; }
! grep -q 'from evil' "$tmp/err" && passes=$((passes + 1)) || { failures=$((failures + 1)); echo "FAIL a refused call ran"; }

exec 3>&-  # standard input closes: the server ends with 0
rc=0; wait "$pid" || rc=$?; pid=
check "ends when stdin closes" 0 "$rc"

start_server
kill -TERM "$pid"
rc=0; wait "$pid" || rc=$?; pid=
exec 3>&-
check "ends on SIGTERM" 0 "$rc"

start_server
check "quit is answered" "200 null" "$(call quit)"
rc=0; wait "$pid" || rc=$?; pid=
exec 3>&-
check "quit ends the server with 0" 0 "$rc"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
