#!/usr/bin/env bash
# list_cassettes and read_cassette over a library of 500 cassettes x 20 tracks.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
if ! out=$(cmake --build "$BUILD" --target spindrel-library-bench 2>&1); then
  echo "$out" >&2
  exit 1
fi
"$BUILD/bin/spindrel-library-bench" "$@"
