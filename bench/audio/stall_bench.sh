#!/usr/bin/env bash
# A track plays from a FUSE share that then stops answering: how long until a
# pause shows in the status, until a local track loaded next is heard, and
# until SIGTERM has ended the program. Run for each build given (the test
# server of each), side by side. Needs a private mount namespace and FUSE.
#   stall_bench.sh LABEL=BUILD_DIR [LABEL=BUILD_DIR ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [ -z "${SPINDREL_PRIVATE_MOUNTS:-}" ]; then
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "skipped: no private mount namespace here"; exit 0
  fi
  SPINDREL_PRIVATE_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
source "$root/tests/support/hangfs.sh"
hangfs_available || { echo "skipped: FUSE cannot be mounted here"; exit 0; }
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  hangfs_set "$tmp/control" ok 2>/dev/null || true
  hangfs_unmount "$tmp/share" lazy 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
hangfs_mount "$tmp/backing" "$tmp/share" "$tmp/control" || { echo "skipped: the share did not mount"; exit 0; }
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=300" -ac 2 "$tmp/backing/far.wav"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=30" -ac 2 "$tmp/local.wav"

now_ms() { date +%s%3N; }
status() { curl -s -X POST "$base/invoke/status"; }
invoke() { curl -s -o /dev/null -X POST "$base/invoke/$1" ${2:+-d "$2"}; }
# ms_until CAP_SECONDS JQ_TEST: milliseconds until the status passes the test, or ">CAP s".
ms_until() {
  local start end
  start=$(now_ms); end=$((start + $1 * 1000))
  while [ "$(now_ms)" -lt $end ]; do
    if status | jq -e "$2" >/dev/null 2>&1; then echo "$(($(now_ms) - start)) ms"; return; fi
    sleep 0.005
  done
  echo ">$1 s"
}

run_one() {  # label build
  local label=$1 server=$2/bin/spindrel-test-server home=$tmp/home-$1
  mkdir -p "$home/.local/share/dir.azavovizizavav.adi"
  printf '{"now_playing":{"http":{"enabled":false}}}' >"$home/.local/share/dir.azavovizizavav.adi/settings.json"
  mkfifo "$tmp/in-$label"
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache \
    SDL_AUDIODRIVER=dummy "$server" --port 0 <"$tmp/in-$label" >"$tmp/out-$label" 2>"$tmp/err-$label" &
  local pid=$!
  pids+=("$pid")
  exec {fd}>"$tmp/in-$label"
  until [ -s "$tmp/out-$label" ]; do sleep 0.05; done
  base=$(sed -n 's/^listening on //p' "$tmp/out-$label")
  hangfs_set "$tmp/control" ok
  invoke load_queue "{\"paths\":[\"$tmp/share/far.wav\"],\"start\":0}"
  ms_until 20 '.position > 1' >/dev/null
  hangfs_set "$tmp/control" "block 40"
  # Until the position stands still: the player's reads have reached the share.
  local a b
  for _ in $(seq 20); do a=$(status | jq .position); sleep 1; b=$(status | jq .position); [ "$a" = "$b" ] && break; done
  invoke pause &
  local pause_ms; pause_ms=$(ms_until 30 '.playing == false')
  invoke load_queue "{\"paths\":[\"$tmp/local.wav\"],\"start\":0}" &
  local local_ms; local_ms=$(ms_until 30 '.title == "local" and .position > 0')
  local start; start=$(now_ms)
  kill -TERM "$pid"
  # The main thread's end (the leader a zombie, or gone), and the whole
  # process's: a thread inside a read the share never answers keeps the
  # process from being reaped until the share answers, whatever it does.
  local exit_ms=">30 s" gone_ms=">30 s" st
  while [ $(($(now_ms) - start)) -lt 30000 ]; do
    st=$(ps -o stat= -p "$pid" 2>/dev/null || true)
    if [ "$exit_ms" = ">30 s" ] && { [ -z "$st" ] || [[ $st == Z* ]]; }; then exit_ms="$(($(now_ms) - start)) ms"; fi
    if [ -z "$st" ]; then gone_ms="$(($(now_ms) - start)) ms"; break; fi
    sleep 0.005
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exec {fd}>&-
  hangfs_set "$tmp/control" ok
  printf '%-8s pause shown: %-9s local track heard: %-9s SIGTERM: main thread ended %-9s process gone %s\n' \
    "$label" "$pause_ms" "$local_ms" "$exit_ms" "$gone_ms"
}

echo "(a 300 s WAV plays from the share; the share then blocks every call for 40 s)"
for spec in "$@"; do run_one "${spec%%=*}" "${spec#*=}"; sleep 2; done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
