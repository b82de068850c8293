#!/usr/bin/env bash
# The front end's benchmarks that make bench runs: the tapes window's search
# with 200 tapes (bench/frontend/search_keys.mjs). cpu.sh, the windows' CPU
# and memory at rest and playing, is run by hand.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."
node bench/frontend/search_keys.mjs "$@"
