#!/usr/bin/env bash
# The front end's benchmarks that make bench runs: the tapes window's search
# with 200 tapes (bench/frontend/search_keys.mjs) and the windows at a big
# library's scale (bench/frontend/scale.mjs). cpu.sh, the windows' CPU and
# memory at rest and playing, is run by hand.
# SCALE_BASELINE=path/to/an/older/spindrel-test-server measures that build's
# front end first, side by side with this one's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."
node bench/frontend/search_keys.mjs "$@"
build=${SPINDREL_BUILD_DIR:-build}
node bench/frontend/scale.mjs ${SCALE_BASELINE:+"$SCALE_BASELINE"} "$build/bin/spindrel-test-server"
