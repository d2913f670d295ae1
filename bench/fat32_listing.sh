#!/usr/bin/env bash
# Times listing every directory of a FAT32 image with 50,000 files and opening every file
# the way the FAT analysis does (FindFirstFileW/FindNextFileW, whose entries carry the
# attributes, size and times, then CreateFileW and FSCTL_GET_RETRIEVAL_POINTERS per entry), beside
# `fsck.fat -n` on the same image.
#   bench/fat32_listing.sh [BUILD_DIR]     (default: build)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
WORK="$BUILD/bench-fat32"
IMG="$WORK/fat50k.img"
FILES=50000
PER_DIR=1000
mkdir -p "$WORK"
export MTOOLS_SKIP_CHECK=1

for lib in src/platform/libtidewell_platform.a src/recordlens/librecordlens_parse.a src/base/libtidewell_base.a; do
    [ -f "$BUILD/$lib" ] || { echo "build $lib first (cmake --build $BUILD)" >&2; exit 1; }
done

if [ ! -f "$IMG" ]; then
    echo "making $IMG with $FILES files (once)..."
    tmp="$IMG.tmp.$$"
    src=$(mktemp -d "$WORK/src.XXXXXX")
    trap 'rm -rf "$src" "$tmp"' EXIT
    truncate -s 96M "$tmp"
    mkfs.fat -F 32 -s 1 -S 512 -n BENCH "$tmp" >/dev/null
    # One folder of 1,000 files at a time keeps the source files small on disk.
    for ((d = 0; d < FILES / PER_DIR; d++)); do
        dir=$(printf 'd%03d' "$d")
        /usr/bin/python3 - "$src" "$d" "$PER_DIR" <<'PY'
import os, sys
src, d, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(n):
    k = d * n + i
    with open(os.path.join(src, "file%05d.dat" % k), "wb") as f:
        f.write(os.urandom(1500) if k % 10 == 0 else b"x" * (k % 400))
PY
        mmd -i "$tmp" "::/$dir"
        mcopy -i "$tmp" "$src"/* "::/$dir/"
        rm -f "$src"/*
    done
    mv "$tmp" "$IMG"
    rm -rf "$src"
    trap - EXIT
fi

PROG="$WORK/fat32_listing"
cat > "$WORK/fat32_listing.cpp" <<'CPP'
#include "platform/drives/DriveTable.h"
#include "base/Utf16.h"
#include "platform/winapi/WinApi.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

using namespace tidewell;
using namespace tidewell::win;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto letter = platform::drives::attachPath(argv[1]);
    if (!letter) { std::fprintf(stderr, "%s\n", letter.error().message.c_str()); return 1; }
    const std::string root = std::string(1, *letter) + ":\\";
    auto start = std::chrono::steady_clock::now();
    std::deque<std::u16string> dirs{ondisk::utf8ToUtf16(root)};
    size_t files = 0, directories = 0, extents = 0;
    std::vector<unsigned char> buf(8204);
    while (!dirs.empty()) {
        std::u16string dir = dirs.front();
        dirs.pop_front();
        WIN32_FIND_DATAW fd;
        HANDLE find = FindFirstFileW((dir + u"*.*").c_str(), &fd);
        if (find == INVALID_HANDLE_VALUE) continue;
        do {
            std::u16string name(fd.cFileName);
            if (name == u"." || name == u"..") continue;
            bool isDir = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            std::u16string path = dir + name;
            if (isDir) { dirs.push_back(path + u"\\"); ++directories; } else { ++files; }
            HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   isDir ? FILE_FLAG_BACKUP_SEMANTICS : FILE_FLAG_NO_BUFFERING, nullptr);
            if (h == INVALID_HANDLE_VALUE) continue;
            STARTING_VCN_INPUT_BUFFER in{0};
            IO_STATUS_BLOCK io{};
            if (NtFsControlFile(h, nullptr, nullptr, nullptr, &io, FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof in, buf.data(),
                                8204) == STATUS_SUCCESS)
                extents += reinterpret_cast<RETRIEVAL_POINTERS_BUFFER*>(buf.data())->ExtentCount;
            CloseHandle(h);
        } while (FindNextFileW(find, &fd));
        FindClose(find);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("listed and opened %zu files and %zu directories (%zu extents) in %.2f s\n", files, directories, extents,
                seconds);
    return 0;
}
CPP
c++ -std=c++20 -O2 -I"$ROOT/src" "$WORK/fat32_listing.cpp" -o "$PROG" \
    "$BUILD/src/platform/libtidewell_platform.a" "$BUILD/src/recordlens/librecordlens_parse.a" "$BUILD/src/base/libtidewell_base.a"

echo "tidewell (list, then open + extents of every entry; attributes come with the listing):"
"$PROG" "$IMG"
echo "fsck.fat -n on the same image:"
/usr/bin/time -f "  %e s elapsed" fsck.fat -n "$IMG" | tail -1
