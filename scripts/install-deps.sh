#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tidewell needs.
# Quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ccache
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools xvfb xauth fonts-dejavu-core
  systemd desktop-file-utils libudev-dev
  libcurl4-openssl-dev libpugixml-dev nlohmann-json3-dev libcli11-dev libsimpleini-dev libicu-dev
  ntfs-3g dosfstools mtools
  python3 fuse3 openssl e2fsprogs time
  # bench/pass_throughput.sh counts a pass's flushes
  strace
  # the window tests: Xvfb, a session bus, AT-SPI from python, screenshots, and a private
  # D-Bus bus with fake desktop services (logind, screen saver) written in python
  python3-pyatspi gir1.2-atspi-2.0 at-spi2-core dbus dbus-x11 imagemagick python3-dbus python3-gi
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
