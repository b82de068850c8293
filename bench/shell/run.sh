#!/usr/bin/env bash
# PAUSE while other work runs (bench/shell/pause_while_busy.py), and the
# library, settings and status reads and quit beside long work
# (bench/shell/reads_beside_work.py), through the test transport.
# COMPARE=<another build's spindrel-test-server> measures that one first, in
# the same run, for before/after figures.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../build}
cmake --build "$build" --target spindrel-test-server >/dev/null
servers=()
[ -n "${COMPARE:-}" ] && servers+=("$COMPARE")
servers+=("$build/bin/spindrel-test-server")
echo "-- load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
python3 "$here/pause_while_busy.py" "${servers[@]}"
python3 "$here/reads_beside_work.py" "${servers[@]}"
