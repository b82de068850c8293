#!/usr/bin/env bash
# Renders the front end's pictures from their SVG sources (librsvg2-bin).
# The PNGs are committed; run this after changing a source.
set -euo pipefail
cd "$(dirname "$0")/.."
rsvg-convert -w 798 -h 519 -o ui/uploads/cassette-crop.png scripts/art/cassette-crop.svg
