# Shared by the library's script tests: a private home, test servers on free
# ports and calls to them. Source it with the server's path in $server.
tmp=$(mktemp -d)
server_pids=()
cleanup() {
  for p in "${server_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if declare -F before_removal >/dev/null; then before_removal; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME=$tmp XDG_DATA_HOME=$tmp/.local/share XDG_CONFIG_HOME=$tmp/.config XDG_CACHE_HOME=$tmp/.cache
export TMPDIR=$tmp/tmp SDL_AUDIODRIVER=dummy
data=$XDG_DATA_HOME/dir.azavovizizavav.adi
cassettes=$data/cassettes
mkdir -p "$cassettes" "$TMPDIR"
# No now-playing server: its port may be a running player's.
printf '{"now_playing":{"http":{"enabled":false}}}' >"$data/settings.json"

failures=0
passes=0
check() {  # name, expected, actual
  if [ "$2" = "$3" ]; then passes=$((passes + 1)); else
    failures=$((failures + 1)); printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"; fi
}

# start_server NAME: a server of its own, its address in $base_NAME.
start_server() {
  local name=$1 fd
  mkfifo "$tmp/in-$name"
  "$server" --port 0 <"$tmp/in-$name" >"$tmp/out-$name" 2>"$tmp/err-$name" &
  server_pids+=($!)
  local pid=$!
  exec {fd}>"$tmp/in-$name"  # held open: the server ends when its input closes
  until [ -s "$tmp/out-$name" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "server $name ended:"; cat "$tmp/err-$name"; exit 1; }
    sleep 0.05
  done
  local line
  line=$(head -n 1 "$tmp/out-$name")
  [[ $line =~ ^listening\ on\ (http://127\.0\.0\.1:[0-9]+)$ ]] || { echo "bad first line: $line"; exit 1; }
  printf -v "base_$name" '%s' "${BASH_REMATCH[1]}"
}

# call BASE COMMAND [BODY] -> "STATUS BODY"
call() {
  local out
  out=$(mktemp -p "$tmp")
  local code
  code=$(curl -s -o "$out" -w '%{http_code}' -X POST "$1/invoke/$2" ${3:+-d "$3"})
  printf '%s %s' "$code" "$(cat "$out")"
  rm -f "$out"
}

finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
