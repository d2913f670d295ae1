#!/usr/bin/env bash
# Tidewell beside the tools a user would otherwise use, as ratios (ours / theirs; below 1 is
# faster or smaller):
#   - analysis of a 50,000-file NTFS image   vs  ntfs-3g mount + filefrag over every file
#   - analysis of a 50,000-file FAT32 image  vs  fsck.fat -n
#   - a defragment pass's throughput          vs  dd copying the same number of bytes
#   - peak memory of analysing a 1,000,000-file NTFS image (made once and cached)
#
#   bench/compare_outside_tools.sh [TIDEWELL_CLI]
# BENCH_CACHE (default ~/.cache/tidewell-bench) keeps the images between runs;
# BENCH_MILLION=0 skips the 1,000,000-file image (it takes a while to make the first time).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
CLI=${1:-}
if [ -z "$CLI" ]; then
    build=${BENCH_BUILD_DIR:-$ROOT/build}
    cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_BUILD_TESTS=OFF -DTIDEWELL_BUILD_GUI=OFF \
        -DTIDEWELL_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target tidewell-cli >/dev/null
    CLI=$build/src/cli/tidewell-cli
fi
exec python3 "$HERE/compare_outside_tools.py" "$CLI"
