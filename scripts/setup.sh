#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project.
# Quick when everything is there: it asks dpkg first and calls apt-get only for
# the packages that are missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev zlib1g-dev libsqlite3-dev libssl-dev
  srecord binutils-avr gcc-avr avr-libc
  python3 ccache
  # The signing tests check our signatures against the openssl command line.
  openssl
  clang libclang-rt-14-dev
  dpkg-dev help2man desktop-file-utils man-db lintian
  qt6-base-dev libxcb1-dev fonts-liberation2
  xvfb xdotool imagemagick
  # The window on Wayland (natively, and tested on a headless compositor) and
  # the desktop's shortcut portal over D-Bus (the window and the doctor).
  qt6-wayland weston dbus-daemon libdbus-1-dev
  # The line's record server: libpq to reach it, and the server itself, which
  # the tests start in a temporary directory of their own.
  libpq-dev postgresql
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
