#!/usr/bin/env bash
# Library benchmarks: list_cassettes and read_cassette over a library of 500
# cassettes x 20 tracks, then the commands over a 50,000-file collection
# through the test transport (collection_bench.py says which, and the goals).
# COMPARE=<another build folder> runs the collection cases against its
# spindrel-test-server too, each case on both in turn: "before" and "after"
# side by side from one run. LIMIT (300) is how many seconds a command may
# take before it is given up; FILES (50000) the size of the collection; RUNS
# (3) how many fills of each size give the median shown.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
if ! out=$(cmake --build "$BUILD" --target spindrel-library-bench spindrel-test-server 2>&1); then
  echo "$out" >&2
  exit 1
fi
"$BUILD/bin/spindrel-library-bench" "$@"

servers=(--server "this=$BUILD/bin/spindrel-test-server")
if [ -n "${COMPARE:-}" ]; then
  [ -x "$COMPARE/bin/spindrel-test-server" ] || { echo "no $COMPARE/bin/spindrel-test-server" >&2; exit 1; }
  servers=(--server "before=$COMPARE/bin/spindrel-test-server" --server "after=$BUILD/bin/spindrel-test-server")
fi
python3 bench/library/collection_bench.py "${servers[@]}" --limit "${LIMIT:-300}" --files "${FILES:-50000}" \
  --runs "${RUNS:-3}"
