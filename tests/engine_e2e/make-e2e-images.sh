#!/usr/bin/env bash
# Makes the images the end-to-end engine tests and the sample run work on, with outside
# tools only (mkfs.fat + mtools, mkntfs + an ntfs-3g FUSE mount, which needs root):
#   make-e2e-images.sh OUTDIR [fat32|ntfs|all]
# OUTDIR/fat32.img  48 MiB FAT32, 512-byte clusters; OUTDIR/ntfs.img  48 MiB NTFS, 4 KiB
# clusters. Both hold fragmented files and a fragmented directory, a tree three levels
# deep, an empty file, a long path, and files last written 10 days ago (frequently used)
# and 200 days ago (rarely used). OUTDIR/<name>.sums: md5 of every file, relative path.
# Idempotent and safe under parallel callers: a lock, temporary names, then mv.
set -euo pipefail

OUT=${1:?usage: make-e2e-images.sh OUTDIR [fat32|ntfs|all]}
WHICH=${2:-all}
VERSION=5
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
exec 9>"$OUT/.lock"
flock 9

WORK=$(mktemp -d "$OUT/.work.XXXXXX")
MNT="$WORK/mnt"
SRC="$WORK/src"
mkdir -p "$MNT" "$SRC"
cleanup() {
    local i
    for i in 1 2 3 4 5; do
        mountpoint -q "$MNT" 2>/dev/null || break
        umount "$MNT" 2>/dev/null || sleep 0.5
    done
    if mountpoint -q "$MNT" 2>/dev/null; then umount -l "$MNT" || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1

content() ( # name bytes: deterministic bytes
    set +o pipefail
    openssl enc -aes-128-ctr -pass "pass:$1" -nosalt -pbkdf2 -in /dev/zero 2>/dev/null | head -c "$2"
)
LONGDIR="long_$(printf 'x%.0s' $(seq 1 100))/second_$(printf 'y%.0s' $(seq 1 100))/third_$(printf 'z%.0s' $(seq 1 60))"

# Prints SIZE when it is a number of bytes between 4 KiB and the image's own size; stops the
# script otherwise.
capped_by_image() { # SIZE IMAGE
    local size=$1 limit
    limit=$(stat -c %s "$2")
    case $size in ''|*[!0-9]*) echo "make-e2e-images.sh: cannot read the free space of $2 ('$size')" >&2; exit 1;; esac
    if [ "$size" -lt 4096 ] || [ "$size" -gt "$limit" ]; then
        echo "make-e2e-images.sh: free space $size of $2 is outside 4096..$limit" >&2; exit 1
    fi
    echo "$size"
}

# Mounts an NTFS image on $MNT and makes sure it is mounted there: everything written below
# $MNT afterwards must land in the image, never on the host's disk.
mount_ntfs() { # IMAGE
    ntfs-3g "$1" "$MNT"
    mountpoint -q "$MNT" || { echo "make-e2e-images.sh: $1 is not mounted on $MNT" >&2; exit 1; }
}

# Writes the dated source files into $SRC (the same tree for both file systems).
make_sources() {
    rm -rf "$SRC" && mkdir -p "$SRC"
    mkdir -p "$SRC/docs" "$SRC/d1/d2/d3" "$SRC/$LONGDIR"
    local i
    for i in $(seq 1 12); do content "freq$i" $((3000 + i * 700)) > "$SRC/docs/freq$i.dat"; touch -d '10 days ago' "$SRC/docs/freq$i.dat"; done
    for i in $(seq 1 12); do content "rare$i" $((5000 + i * 900)) > "$SRC/docs/rare$i.dat"; touch -d '200 days ago' "$SRC/docs/rare$i.dat"; done
    content deep 30000 > "$SRC/d1/d2/d3/deep.txt"; touch -d '200 days ago' "$SRC/d1/d2/d3/deep.txt"
    : > "$SRC/empty.txt"
    content longpath 5000 > "$SRC/$LONGDIR/file in a long path.txt"
}

sums_from_dir() ( # dir sums-file
    cd "$1" && find . -type f -print0 | sort -z | xargs -0 md5sum > "$2"
)

make_fat32() {
    local img="$WORK/fat32.img" i
    truncate -s 48M "$img"
    mkfs.fat -F 32 -s 1 -S 512 -n E2EFAT "$img" >/dev/null
    make_sources
    mcopy -s -m -i "$img" "$SRC/docs" "$SRC/d1" "$SRC/long_"* "$SRC/empty.txt" ::/
    # Small files, then a filler over all the rest; deleting every other small file
    # leaves holes of 8 clusters that the files written next must be split across.
    mmd -i "$img" ::/holes
    for i in $(seq 1 300); do content "h$i" 4096 > "$WORK/h"; mcopy -i "$img" "$WORK/h" "::/holes/h$i"; done
    local free
    free=$(mdir -i "$img" ::/ | sed -n 's/^ *\([0-9 ]*\) bytes free.*/\1/p' | tr -d ' ')
    # The filler's size comes from the image alone and never exceeds it: a size read
    # wrongly must stop the script, not fill the host's disk.
    free=$(capped_by_image "$free" "$img")
    head -c $((free - 2048)) /dev/zero > "$WORK/filler"
    mcopy -i "$img" "$WORK/filler" ::/filler
    rm -f "$WORK/filler"
    for i in $(seq 1 2 300); do mdel -i "$img" "::/holes/h$i"; done
    content big1 60000 > "$WORK/big1.bin"; mcopy -i "$img" "$WORK/big1.bin" ::/big1.bin
    content big2 150000 > "$WORK/big2.bin"; touch -d '10 days ago' "$WORK/big2.bin"; mcopy -m -i "$img" "$WORK/big2.bin" ::/docs/big2.bin
    content lp 20000 > "$WORK/lp"; mcopy -i "$img" "$WORK/lp" "::/$LONGDIR/fragmented in a long path.bin"
    mmd -i "$img" ::/fragdir
    for i in $(seq 1 90); do printf 'entry %d\n' "$i" > "$WORK/e"; mcopy -i "$img" "$WORK/e" "::/fragdir/entry_with_a_longer_name_$i.txt"; done
    mdel -i "$img" ::/filler
    fsck.fat -n "$img" >/dev/null
    rm -rf "$WORK/extract" && mkdir "$WORK/extract"
    mcopy -s -n -i "$img" '::/*' "$WORK/extract/"
    sums_from_dir "$WORK/extract" "$WORK/fat32.sums"
    rm -rf "$WORK/extract"
    mv -f "$img" "$OUT/fat32.img"
    mv -f "$WORK/fat32.sums" "$OUT/fat32.sums"
}

make_ntfs() {
    local img="$WORK/ntfs.img" i
    truncate -s 48M "$img"
    mkntfs -q -F -f -c 4096 -L E2ENTFS "$img" >/dev/null 2>&1
    make_sources
    mount_ntfs "$img"
    cp -a "$SRC/." "$MNT/"
    mkdir "$MNT/holes"
    for i in $(seq 1 600); do content "h$i" 8192 > "$MNT/holes/h$i"; done
    # Fills what is left of the volume; never more than the image's size even if it were not.
    mountpoint -q "$MNT" || { echo "make-e2e-images.sh: $MNT is no longer a mount point" >&2; exit 1; }
    dd if=/dev/zero of="$MNT/filler" bs=64K count=$(( $(stat -c %s "$img") / 65536 )) 2>/dev/null || true
    for i in $(seq 1 2 600); do rm "$MNT/holes/h$i"; done
    content big1 200000 > "$MNT/big1.bin"
    content big2 500000 > "$MNT/docs/big2.bin"; touch -d '10 days ago' "$MNT/docs/big2.bin"
    content lp 40000 > "$MNT/$LONGDIR/fragmented in a long path.bin"
    mkdir "$MNT/fragdir"
    for i in $(seq 1 200); do printf 'entry %d\n' "$i" > "$MNT/fragdir/entry_with_a_longer_name_$i.txt"; done
    rm "$MNT/filler"
    sync
    (cd "$MNT" && find . -type f -print0 | sort -z | xargs -0 md5sum) > "$WORK/ntfs.sums"
    umount "$MNT"
    mv -f "$img" "$OUT/ntfs.img"
    mv -f "$WORK/ntfs.sums" "$OUT/ntfs.sums"
}

if [ "$WHICH" = fat32 ] || [ "$WHICH" = all ]; then
    if [ "$(cat "$OUT/.fat32.version" 2>/dev/null)" != "$VERSION" ] || [ ! -f "$OUT/fat32.img" ]; then
        make_fat32
        echo "$VERSION" > "$OUT/.fat32.version"
    fi
fi
if [ "$WHICH" = ntfs ] || [ "$WHICH" = all ]; then
    if [ "$(cat "$OUT/.ntfs.version" 2>/dev/null)" != "$VERSION" ] || [ ! -f "$OUT/ntfs.img" ]; then
        make_ntfs
        echo "$VERSION" > "$OUT/.ntfs.version"
    fi
fi
