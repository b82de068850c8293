#!/usr/bin/env bash
# Packages exported onto a full disk: the export fails with tar's text, an
# earlier package at the destination stays byte for byte, a first export
# leaves no file, and nothing is left beside them. The disk is a small tmpfs
# in a private mount namespace, so nothing of it is seen outside the test.
set -euo pipefail
server=$1
if [ -z "${SPINDREL_PRIVATE_MOUNTS:-}" ]; then
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "SKIP: no private mount namespace here (unshare -m needs root or CAP_SYS_ADMIN)"
    exit 77
  fi
  SPINDREL_PRIVATE_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/server_helpers.sh"
disk=$tmp/disk
mkdir -p "$disk"
before_removal() { umount "$disk" 2>/dev/null || true; }
if ! mount -t tmpfs -o size=4m tmpfs "$disk"; then echo "SKIP: cannot mount a tmpfs"; exit 77; fi

mkdir -p "$tmp/src"
for seconds in 0.2 2; do
  ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" "$tmp/src/$seconds.wav"
done
add() { call "$base_a" add_to_cassette "{\"name\":\"Mix\",\"paths\":[\"$tmp/src/$1.wav\"],\"side\":0}" >/dev/null; }
start_server a
check "create" "200 null" "$(call "$base_a" create_cassette '{"name":"Mix","lengthMin":0,"color":"","design":""}')"
add 0.2
check "first export" '200 "1 tracks"' "$(call "$base_a" export_cassette "{\"name\":\"Mix\",\"dest\":\"$disk/Mix.cass\"}")"
earlier=$(md5sum <"$disk/Mix.cass")

# The tape grows by 350 KB; 100 KB are left, beside the earlier package's 50.
add 2
avail=$(df --output=avail -B1 "$disk" | tail -n 1)
fallocate -l $((avail - 100 * 1024)) "$disk/filler"
r=$(call "$base_a" export_cassette "{\"name\":\"Mix\",\"dest\":\"$disk/Mix.cass\"}")
check "export onto the earlier package fails" "422" "${r%% *}"
[[ $r == *'"tar failed: tar: '"$disk"'/Mix.cass: '* ]] && passes=$((passes + 1)) ||
  { failures=$((failures + 1)); echo "FAIL tar's text names the destination: $r"; }
check "the earlier package is untouched" "$earlier" "$(md5sum <"$disk/Mix.cass")"
r=$(call "$base_a" export_cassette "{\"name\":\"Mix\",\"dest\":\"$disk/New.cass\"}")
check "a first export fails" "422" "${r%% *}"
check "nothing is left beside them" "Mix.cass filler" "$(cd "$disk" && ls -A | tr '\n' ' ' | sed 's/ $//')"
check "no work folder stays" "" "$(ls -A "$TMPDIR")"
r=$(call "$base_a" import_cassette "{\"src\":\"$disk/Mix.cass\"}")
check "the earlier package still imports" '200 "Mix (2)"' "$r"

rm "$disk/filler"
check "export once there is room" '200 "2 tracks"' "$(call "$base_a" export_cassette "{\"name\":\"Mix\",\"dest\":\"$disk/Mix.cass\"}")"
check "the new package imports" '200 "Mix (3)"' "$(call "$base_a" import_cassette "{\"src\":\"$disk/Mix.cass\"}")"
check "disk holds the package only" "Mix.cass" "$(cd "$disk" && ls -A)"
finish
