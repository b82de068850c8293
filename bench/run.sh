#!/usr/bin/env bash
# Runs every subsystem's benchmark script (bench/<subsystem>/run.sh) in turn.
# BEFORE_BUILD=<another build folder> (say, an earlier commit built elsewhere)
# runs that build beside this one wherever a benchmark compares two, so each
# goal's row shows before and after from the same run.
set -euo pipefail
cd "$(dirname "$0")"
if [ -n "${BEFORE_BUILD:-}" ]; then
  BEFORE_BUILD=$(cd "$BEFORE_BUILD" && pwd)
  export BEFORE_BUILD
fi
# What each script takes as COMPARE, from the previous build.
compare_for() {
  [ -n "${BEFORE_BUILD:-}" ] || return 0
  case $1 in
    desktop) [ -x "$BEFORE_BUILD/bench/desktop/bench-desktop-host" ] && echo "$BEFORE_BUILD/bench/desktop/bench-desktop-host" ;;
    library) [ -x "$BEFORE_BUILD/bin/spindrel-test-server" ] && echo "$BEFORE_BUILD" ;;
    shell) [ -x "$BEFORE_BUILD/bin/spindrel-test-server" ] && echo "$BEFORE_BUILD/bin/spindrel-test-server" ;;
  esac
  return 0
}
echo "== load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores at the start${BEFORE_BUILD:+; before: $BEFORE_BUILD}"
for script in */run.sh; do
  [ -f "$script" ] || continue
  echo "== $script"
  COMPARE=$(compare_for "${script%/run.sh}") bash "$script"
done
echo "== load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
