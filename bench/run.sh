#!/usr/bin/env bash
# Runs every subsystem's benchmark script (bench/<subsystem>/run.sh) in turn.
set -euo pipefail
cd "$(dirname "$0")"
for script in */run.sh; do
  [ -f "$script" ] || continue
  echo "== $script"
  bash "$script"
done
