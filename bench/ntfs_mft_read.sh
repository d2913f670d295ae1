#!/usr/bin/env bash
# Times reading and parsing every MFT record of an NTFS image with 50,000 files the way the
# analysis does (the engine's record reader in batches of TMFT::kBatchRecords (256) through the volume
# handle, then the three Recordlens calls per record), beside a plain sequential read of the
# same MFT bytes and beside `ntfsls -R` on the same image.
#   bench/ntfs_mft_read.sh [BUILD_DIR]     (default: build; needs root for the ntfs-3g mount)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
WORK="$BUILD/bench-ntfs"
IMG="$WORK/mft50k.img"
FILES=50000
mkdir -p "$WORK"

for lib in src/engine/libtidewell_engine.a src/map/libtidewell_map.a src/platform/libtidewell_platform.a \
           src/recordlens/librecordlens_parse.a src/recordlens/librecordlens.so; do
    [ -f "$BUILD/$lib" ] || { echo "build $lib first (cmake --build $BUILD)" >&2; exit 1; }
done

if [ ! -f "$IMG" ]; then
    echo "making $IMG with $FILES files (once)..."
    tmp="$IMG.tmp.$$"
    mnt=$(mktemp -d "$WORK/mnt.XXXXXX")
    trap 'mountpoint -q "$mnt" && umount "$mnt"; rmdir "$mnt" 2>/dev/null; rm -f "$tmp"' EXIT
    truncate -s 512M "$tmp"
    mkntfs -q -F -f -c 4096 -L Bench "$tmp" >/dev/null 2>&1
    ntfs-3g "$tmp" "$mnt"
    /usr/bin/python3 - "$mnt" "$FILES" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
for i in range(total):
    d = os.path.join(root, "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.mkdir(d)
    with open(os.path.join(d, "file%05d.dat" % i), "wb") as f:
        # Every tenth file has a cluster or two of data, the rest stay resident.
        f.write(os.urandom(6000) if i % 10 == 0 else b"x" * (i % 300))
PY
    sync
    umount "$mnt"
    rmdir "$mnt"
    mv "$tmp" "$IMG"
    trap - EXIT
fi

PROG="$WORK/mft_read"
cat > "$WORK/mft_read.cpp" <<'CPP'
#include "platform/drives/DriveTable.h"
#include "engine/PMFT.h"
#include "recordlens/Recordlens.h"
#include "platform/winapi/WinApi.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace tidewell;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path root = argv[2];
    for (const char* d : {"sys/class/block", "sys/block", "proc/self", "dev", "config"}) fs::create_directories(root / d);
    std::ofstream(root / "proc/self/mountinfo").flush();
    std::ofstream(root / "config/drives.ini") << "[Drives]\nB=" << argv[1] << "\n";
    platform::drives::setEnvironment({(root / "sys").string(), (root / "proc").string(), (root / "dev").string(), (root / "config").string()});

    win::HANDLE volume = win::CreateFileW(u"\\\\.\\B:", win::GENERIC_READ, 3, nullptr, win::OPEN_EXISTING, 0, nullptr);
    if (volume == win::INVALID_HANDLE_VALUE) { std::fprintf(stderr, "cannot open: %s\n", win::GetLastErrorMessage().c_str()); return 1; }
    win::NTFS_VOLUME_DATA_BUFFER data{};
    win::IO_STATUS_BLOCK io{};
    if (win::NtFsControlFile(volume, nullptr, nullptr, nullptr, &io, win::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data) != 0) return 1;
    const int64_t records = data.MftValidDataLength / data.BytesPerFileRecordSegment;

    double best[2] = {1e9, 1e9};
    long valid = 0, vouched = 0;
    for (int round = 0; round < 4; ++round) {   // the first round warms the page cache
        // The analysis's way: batches of TMFT::kBatchRecords, every record checked by Recordlens.
        auto t0 = Clock::now();
        TMFT mft(u"B:", data.BytesPerCluster);
        mft.SetCapacity(TMFT::kBatchRecords);
        uint8_t rec[TMFT::kRecordSize];
        valid = vouched = 0;
        uint64_t sink = 0;
        for (int64_t n = 1; n < records; ++n) {
            mft.ReadRecord(n, rec);
            if (!FixupFilerecord(rec)) continue;
            ++valid;
            int32_t first = 0, length = 0;
            if (GetRunlistByFilerecord(rec, &first, &length)) {
                ++vouched;
                sink += GetLastWriteTimeByFilerecord(rec);
            }
        }
        const double reader = std::chrono::duration<double>(Clock::now() - t0).count();
        // A plain sequential read of the same MFT extents in 1 MiB requests.
        t0 = Clock::now();
        std::vector<uint8_t> buffer(1 << 20);
        for (const auto& e : mft.MftInfo().Extents) {
            uint64_t offset = uint64_t(e.Lcn) * TMFT::kRecordSize, left = uint64_t(e.Length) * TMFT::kRecordSize;
            while (left) {
                const win::DWORD n = win::DWORD(std::min<uint64_t>(left, buffer.size()));
                win::DWORD got = 0;
                win::SetFilePointerEx(volume, win::LARGE_INTEGER(offset), nullptr, win::FILE_BEGIN);
                if (!win::ReadFile(volume, buffer.data(), n, &got, nullptr) || got == 0) break;
                offset += got;
                left -= got;
                sink += buffer[0];
            }
        }
        const double sequential = std::chrono::duration<double>(Clock::now() - t0).count();
        if (round > 0) {
            best[0] = std::min(best[0], reader);
            best[1] = std::min(best[1], sequential);
        }
        if (sink == 42) std::puts("");
    }
    std::printf("records %lld, valid %ld, described by Recordlens %ld\n", (long long)records, valid, vouched);
    std::printf("reader + Recordlens: %.3f s (%.0f records/s)\n", best[0], records / best[0]);
    std::printf("sequential MFT read: %.3f s\n", best[1]);
    std::printf("ratio: %.2f\n", best[0] / best[1]);
    win::CloseHandle(volume);
    return 0;
}
CPP
c++ -std=c++20 -O2 -I"$ROOT/src" "$WORK/mft_read.cpp" -o "$PROG" \
    -Wl,--start-group "$BUILD/src/engine/libtidewell_engine.a" "$BUILD/src/map/libtidewell_map.a" \
    "$BUILD/src/platform/libtidewell_platform.a" "$BUILD/src/recordlens/librecordlens_parse.a" "$BUILD/src/base/libtidewell_base.a" -Wl,--end-group \
    "$BUILD/src/recordlens/librecordlens.so" -Wl,-rpath,"$BUILD/src/recordlens" -pthread

FAKE=$(mktemp -d "$WORK/root.XXXXXX")
echo "== MFT read of $IMG"
"$PROG" "$IMG" "$FAKE"
rm -rf "$FAKE"
echo "== ntfsls -R on the same image (warm cache, best of 3)"
bestls=""
for _ in 1 2 3; do
    s=$(date +%s.%N); ntfsls -R "$IMG" >/dev/null 2>&1; e=$(date +%s.%N)
    t=$(awk -v s="$s" -v e="$e" 'BEGIN { printf "%.3f", e - s }')
    if [ -z "$bestls" ] || awk -v t="$t" -v b="$bestls" 'BEGIN { exit !(t < b) }'; then bestls=$t; fi
done
echo "ntfsls -R: $bestls s ($(ntfsls -R "$IMG" 2>/dev/null | wc -l) lines)"
