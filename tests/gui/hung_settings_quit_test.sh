#!/usr/bin/env bash
# The real program under a private Xvfb, its settings file on a share that
# then stops answering (a FUSE file system of the tests, tests/support/hangfs.py,
# in a private mount namespace): a click on the deck's close key still ends
# the program, its window gone within a bound, although storing the window's
# position cannot finish. Once the share answers again the process is gone.
set -uo pipefail
player=$1 click=$2
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${SPINDREL_PRIVATE_MOUNTS:-}" ]; then
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "SKIP: no private mount namespace here (unshare -m needs root or CAP_SYS_ADMIN)"
    exit 77
  fi
  SPINDREL_PRIVATE_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
. "$here/xvfb.sh"
. "$here/../support/hangfs.sh"
hangfs_available || { echo "SKIP: FUSE cannot be mounted here (/dev/fuse or python3-fusepy missing)"; exit 77; }
fresh_home
start_xvfb || exit 1
share=$test_home/share control=$test_home/share.control pid=
trap 'hangfs_set "$control" ok 2>/dev/null; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; hangfs_unmount "$share" lazy 2>/dev/null;
      stop_xvfb; rm -rf "$test_home"' EXIT
hangfs_mount "$test_home/backing" "$share" "$control" || { echo "SKIP: the FUSE share could not be mounted"; exit 77; }
# The settings file is a link to a file on the share: every write of it goes there.
app_dir=$XDG_DATA_HOME/dir.azavovizizavav.adi
mv "$app_dir/settings.json" "$test_home/backing/settings.json"
ln -s "$share/settings.json" "$app_dir/settings.json"
err=$test_home/stderr

"$player" </dev/null >"$test_home/stdout" 2>"$err" &
pid=$!
if ! wait_for_line "$err" '^\[SNAP\] window main ready' 120; then
  echo "FAIL: the deck never became ready"; cat "$err"; exit 1
fi
hangfs_set "$control" "block 300"

# The close key sits at the right end of the deck's header (as in the smoke
# test); a page still busy may miss a click, so it is clicked again while the
# window is there, for three minutes at most.
window_there() { xwininfo -name "Spindrel Player Alpha" >/dev/null 2>&1; }
gone=
for _ in $(seq 90); do
  window_there || { gone=1; break; }
  info=$(xwininfo -name "Spindrel Player Alpha" 2>/dev/null || true)
  x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  w=$(sed -n 's/^ *Width: *//p' <<<"$info")
  if [ -n "$x" ] && [ -n "$w" ]; then "$click" $((x + w - 25)) $((y + 23)); fi
  for _ in $(seq 20); do window_there || break; sleep 0.1; done
done
window_there && gone=
if [ -z "$gone" ]; then
  echo "FAIL: the window stayed after the quit click while the settings could not be written"; cat "$err"; exit 1
fi
echo "ok: the window went although the settings write hangs"

hangfs_set "$control" ok
ended=
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || { ended=1; break; }; sleep 0.1; done
if [ -z "$ended" ]; then echo "FAIL: the process did not end once the share answered"; cat "$err"; exit 1; fi
rc=0; wait "$pid" || rc=$?; pid=
if [ "$rc" -ne 0 ]; then echo "FAIL: exit code $rc, expected 0"; cat "$err"; exit 1; fi
echo "ok: the program ended with exit code 0"
echo "2 passed, 0 failed"
