#!/usr/bin/env bash
# Installs what building, running and testing need, and only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev
  libsdl2-dev libpulse-dev libasound2-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libtag1-dev libfftw3-dev nlohmann-json3-dev libboost-dev libicu-dev
  libsecret-1-dev libssl-dev zlib1g-dev libgtest-dev libgmock-dev
  ffmpeg curl tar xvfb xauth x11-utils xdotool dbus dbus-x11 gnome-keyring gcr
  pulseaudio pulseaudio-utils python3-mutagen python3-fusepy fuse3
  fonts-noto-color-emoji fonts-dejavu-core fonts-symbola
  nodejs chromium librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
# Some Node.js builds bring their own npm; Debian's npm package conflicts with them.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end packages: fonts embedded at build time, and the browser-test driver.
if [ -f package.json ]; then
  if [ ! -d node_modules ] || [ package.json -nt node_modules/.package-lock.json ] || { [ -f package-lock.json ] && [ package-lock.json -nt node_modules/.package-lock.json ]; }; then
    if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi
  fi
fi
