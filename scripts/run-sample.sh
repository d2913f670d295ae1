#!/usr/bin/env bash
# Builds Tidewell and runs the main job on the built-in sample volumes: a fragmented FAT32
# and a fragmented NTFS image, made on first run with outside tools (mkfs.fat and mtools;
# mkntfs and an ntfs-3g mount, which needs root). Each volume is analysed, then
# defragmented (Defrag, then Fast Optimize), and the report is shown. The runs work on
# copies, so the sample can be run again and again.
#   scripts/run-sample.sh [fat32|ntfs|all]
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target tidewell-cli
cli="$build/src/cli/tidewell-cli"
samples="$build/sample"
mkdir -p "$samples"
# The sample run keeps its drive table apart from the user's own.
export XDG_CONFIG_HOME="$samples/config"
unset APPDATA

run_sample() { # fat32|ntfs
    local fs=$1
    echo "=== Making the $fs sample volume (first run only) ==="
    bash tests/engine_e2e/make-e2e-images.sh "$samples" "$fs"
    cp -f "$samples/$fs.img" "$samples/$fs-work.img"
    echo
    echo "=== tidewell-cli analyze $samples/$fs-work.img ==="
    "$cli" analyze "$samples/$fs-work.img"
    echo
    echo "=== tidewell-cli defrag $samples/$fs-work.img --method defrag ==="
    "$cli" defrag "$samples/$fs-work.img" --method defrag --json "$samples/$fs-report.json"
    echo "(report as JSON: $samples/$fs-report.json)"
    echo
    echo "=== tidewell-cli defrag $samples/$fs-work.img --method fast ==="
    "$cli" defrag "$samples/$fs-work.img" --method fast
    echo
    echo "=== outside check of the $fs volume ==="
    if [ "$fs" = fat32 ]; then
        fsck.fat -n "$samples/$fs-work.img"
    else
        ntfsfix -n "$samples/$fs-work.img"
    fi
    echo
}

if [ "$which" = fat32 ] || [ "$which" = all ]; then run_sample fat32; fi
if [ "$which" = ntfs ] || [ "$which" = all ]; then
    if [ "$(id -u)" -eq 0 ]; then
        run_sample ntfs
    else
        echo "The NTFS sample is made through an ntfs-3g mount, which needs root: run as root for it."
    fi
fi
