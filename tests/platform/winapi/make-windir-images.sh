#!/usr/bin/env bash
# Makes the small images the Windows-directory test looks at, with outside tools only
# (mkntfs + an ntfs-3g FUSE mount, which needs root; mkfs.fat + mtools):
#   make-windir-images.sh OUTDIR
# OUTDIR/ntfs-windows.img  8 MiB NTFS with a folder "WINDOWS" at its root
# OUTDIR/ntfs-plain.img    8 MiB NTFS with a file (not a folder) "windows" and a folder "Data"
# OUTDIR/fat-windows.img   40 MiB FAT32 with a folder "Windows" at its root
# Idempotent and safe under parallel callers: a lock, temporary names, then mv.
set -euo pipefail

OUT=${1:?usage: make-windir-images.sh OUTDIR}
VERSION=1
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
exec 9>"$OUT/.lock"
flock 9
if [ -f "$OUT/.version" ] && [ "$(cat "$OUT/.version")" = "$VERSION" ]; then
    exit 0
fi

WORK=$(mktemp -d "$OUT/.work.XXXXXX")
MNT="$WORK/mnt"
mkdir -p "$MNT"
cleanup() {
    if mountpoint -q "$MNT" 2>/dev/null; then umount "$MNT" || umount -l "$MNT" || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1

make_ntfs() { # IMAGE, then commands run inside the mounted volume
    local image=$1
    shift
    truncate -s 8M "$image"
    mkntfs -F -q -f "$image" >/dev/null
    ntfs-3g "$image" "$MNT"
    mountpoint -q "$MNT" || { echo "make-windir-images.sh: $image is not mounted" >&2; exit 1; }
    (cd "$MNT" && "$@")
    umount "$MNT"
    ntfsfix -n "$image" >/dev/null
}

make_ntfs "$WORK/ntfs-windows.img" mkdir WINDOWS
make_ntfs "$WORK/ntfs-plain.img" sh -c 'echo not a folder > windows && mkdir Data'

truncate -s 40M "$WORK/fat-windows.img"
mkfs.fat -F 32 "$WORK/fat-windows.img" >/dev/null
mmd -i "$WORK/fat-windows.img" ::/Windows
fsck.fat -n "$WORK/fat-windows.img" >/dev/null

mv "$WORK"/*.img "$OUT/"
echo "$VERSION" > "$OUT/.version"
