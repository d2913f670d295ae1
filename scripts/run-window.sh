#!/usr/bin/env bash
# Builds the windowed program and starts it on copies of the sample volumes: drives.ini in a
# private configuration folder names them D: (FAT32) and E: (NTFS, made only as root, since
# its image is filled through an ntfs-3g mount). Needs a desktop session (or an X server).
#   scripts/run-window.sh [extra tidewell arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target tidewell
samples="$build/sample"
mkdir -p "$samples"
export XDG_CONFIG_HOME="$samples/config"
unset APPDATA
config="$XDG_CONFIG_HOME/Norvane/Norvane Tidewell"
mkdir -p "$config"
bash tests/engine_e2e/make-e2e-images.sh "$samples" fat32
cp -f "$samples/fat32.img" "$samples/fat32-window.img"
{
    echo "[Drives]"
    echo "D=$(pwd)/$samples/fat32-window.img"
    if [ "$(id -u)" -eq 0 ]; then
        bash tests/engine_e2e/make-e2e-images.sh "$samples" ntfs
        cp -f "$samples/ntfs.img" "$samples/ntfs-window.img"
        echo "E=$(pwd)/$samples/ntfs-window.img"
    fi
} > "$config/drives.ini"
echo "drive table: $config/drives.ini"
exec "$build/src/mainwindow/tidewell" "$@"
