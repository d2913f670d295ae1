#!/usr/bin/env bash
# Tidewell beside the tools a user would otherwise use, as ratios, in one table:
#   - analysis of a 50,000-file NTFS image     vs  ntfsls -R, vs a plain sequential read of its MFT
#                                                  (dd), and vs filefrag on every file of an ntfs-3g
#                                                  block-device mount (loop device)
#   - analysis of a 50,000-file FAT32 image    vs  fsck.fat -n, and vs mdir -/
#   - a pass's throughput, every method on both 50,000-file images and a defragment pass of 200
#     files of 1-50 MiB (bench/make_bigfile_fat32.sh)  vs  dd copying as many bytes (fdatasync)
#   - scale: analysis of 1,000,000 NTFS files and of 500,000 FAT32 files: CPU time per file beside
#     the same kind of image with 50,000 files (and beside the fragmented 50,000-file image), and
#     peak resident size (GNU time)
# Every time is the median of three runs, warm (page cache filled first); the analysis ratios
# and the passes are also taken cold (page cache dropped before each run) when root may drop it.
#
#   bench/compare_outside_tools.sh [TIDEWELL_CLI]
# Needs root (ntfs-3g mounts, loop devices, dropping the page cache), ntfs-3g, mtools, dosfstools,
# e2fsprogs (filefrag) and GNU time (/usr/bin/time, Debian package "time").
# BENCH_CACHE (default /work/bench-cache) keeps the images between runs; never put it inside
# the repository. BENCH_MILLION_FILES (default 1000000) and BENCH_FAT32_MANY_FILES (default
# 500000) set the file counts of the scale images; 0 skips one (making the NTFS one through
# ntfs-3g takes about half an hour the first time). BENCH_PARTS (default analysis,pass,scale,window)
# picks the parts to run; BENCH_COLD=0 skips the cold runs.
# BENCH_BUILD_DIR (default build-bench) is the build folder used when no CLI is given.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)

[ "$(id -u)" = 0 ] || { echo "run as root: the images are filled through ntfs-3g mounts" >&2; exit 1; }
for tool in ntfs-3g mkntfs ntfsls losetup mountpoint mkfs.fat fsck.fat mcopy mdel mdir filefrag dd python3; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (apt-get install time)" >&2; exit 1; }

CLI=${1:-}
if [ -z "$CLI" ]; then
    build=${BENCH_BUILD_DIR:-$ROOT/build-bench}
    cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_BUILD_TESTS=OFF -DTIDEWELL_BUILD_GUI=OFF \
        -DTIDEWELL_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target tidewell-cli >/dev/null
    CLI=$build/src/cli/tidewell-cli
fi
exec python3 "$HERE/compare_outside_tools.py" "$CLI"
