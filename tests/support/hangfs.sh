# Shell helpers around hangfs.py, for tests that need a share which hangs or fails.
# Use inside a private mount namespace (`unshare -m --propagation private`), so a test that dies
# leaves no mount behind:
#   source tests/support/hangfs.sh
#   hangfs_available || { echo "SKIP: FUSE cannot be mounted here"; exit 0; }
#   hangfs_mount BACKING MOUNTPOINT CONTROL   # returns once the mount answers
#   hangfs_set CONTROL "block 60"             # or "eio", or "ok"
#   hangfs_unmount MOUNTPOINT [lazy]

HANGFS_PY="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/hangfs.py"

hangfs_available() {
  [ -c /dev/fuse ] && /usr/bin/python3 -c 'import fusepy' 2>/dev/null
}

hangfs_set() {
  printf '%s\n' "$2" > "$1.new" && mv -f "$1.new" "$1"
}

hangfs_mount() {
  local backing=$1 mnt=$2 control=$3 fifo line
  mkdir -p "$backing" "$mnt"
  hangfs_set "$control" ok
  fifo=$(mktemp -u); mkfifo "$fifo"
  /usr/bin/python3 "$HANGFS_PY" "$backing" "$mnt" "$control" >"$fifo" 2>"$mnt.log" &
  HANGFS_PID=$!
  if read -r -t 30 line <"$fifo" && [ "$line" = ready ]; then rm -f "$fifo"; return 0; fi
  rm -f "$fifo"; cat "$mnt.log" >&2; return 1
}

hangfs_unmount() {
  local mnt=$1
  if [ "${2:-}" = lazy ]; then umount -l "$mnt" 2>/dev/null || fusermount -uz "$mnt" 2>/dev/null || fusermount3 -uz "$mnt"
  else umount "$mnt" 2>/dev/null || fusermount -u "$mnt" 2>/dev/null || fusermount3 -u "$mnt"; fi
}
