#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets from small images built with the outside
# tools (mkfs.fat + mtools, mkntfs + an ntfs-3g mount), so that no image is kept in git.
#   fuzz/make-seeds.sh OUTDIR
# OUTDIR/<target>/ holds the seeds of each target; scripts/fuzz.sh adds the committed seeds
# of fuzz/corpus/ itself. Idempotent: an existing OUTDIR/.done is kept.
set -euo pipefail

OUT=${1:?usage: make-seeds.sh OUTDIR}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
VERSION=4
mkdir -p "$OUT"
exec 9>"$OUT/.lock"
flock 9
if [ -f "$OUT/.done" ] && [ "$(cat "$OUT/.done")" = "$VERSION" ]; then exit 0; fi

WORK=$(mktemp -d "$OUT/.work.XXXXXX")
MNT="$WORK/mnt"
mkdir -p "$MNT"
cleanup() {
    mountpoint -q "$MNT" 2>/dev/null && { umount "$MNT" 2>/dev/null || umount -l "$MNT" || true; }
    rm -rf "$WORK"
}
trap cleanup EXIT

for t in recordlens_fuzz ntfs_record_fuzz ntfs_runlist_fuzz fat32_boot_fuzz fat32_dirent_fuzz \
         volume_image_fuzz engine_image_fuzz ini_fuzz language_fuzz image_fat32 image_ntfs; do
    rm -rf "${OUT:?}/$t"
    mkdir -p "$OUT/$t"
done

# --- FAT32: 33 MiB, 512-byte clusters, long names, nested directories, fragmented chains.
FAT="$WORK/fat32.img"
truncate -s 33M "$FAT"
mkfs.fat -F 32 -s 1 -S 512 -n SEEDVOL "$FAT" >/dev/null
export MTOOLS_SKIP_CHECK=1
mmd -i "$FAT" ::/Documents ::/Documents/Nested\ Folder ::/short
for i in 1 2 3 4 5 6; do printf 'file %d\n' "$i" > "$WORK/s$i"; done
mcopy -i "$FAT" "$WORK/s1" "::/A long file name with spaces.txt"
mcopy -i "$FAT" "$WORK/s2" "::/Documents/Ünïcödé name.txt"
mcopy -i "$FAT" "$WORK/s3" "::/short/README.TXT"
# Interleave two growing files so that their chains alternate.
head -c 1024 /dev/zero | tr '\0' 'a' > "$WORK/a"
head -c 1024 /dev/zero | tr '\0' 'b' > "$WORK/b"
mcopy -i "$FAT" "$WORK/a" ::/Documents/frag_a.bin
mcopy -i "$FAT" "$WORK/b" ::/Documents/frag_b.bin
mcopy -i "$FAT" "$WORK/s4" "::/Documents/Nested Folder/deep file with a rather long name.dat"
mdel -i "$FAT" ::/Documents/frag_a.bin
# Point the FSInfo next-free hint back at cluster 2, so that mtools fills the hole frag_a
# left first and frag_c comes out in two pieces: a file for the pass to move.
python3 - "$FAT" <<'PY'
import sys, struct
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    f.seek(struct.unpack_from('<H', boot, 0x30)[0] * 512 + 0x1EC)
    f.write(struct.pack('<I', 2))
PY
head -c 3072 /dev/zero | tr '\0' 'c' > "$WORK/c"
mcopy -i "$FAT" "$WORK/c" ::/Documents/frag_c.bin
# The image up to its last non-zero sector is the seed; the rest reads as zeros.
python3 - "$FAT" "$OUT" <<'PY'
import sys, struct, os
img, out = sys.argv[1], sys.argv[2]
d = open(img, 'rb').read()
last = max(i for i in range(0, len(d), 512) if any(d[i:i+512]))
open(os.path.join(out, 'image_fat32', 'fat32-seed'), 'wb').write(d[:last + 512])
size = struct.pack('<Q', len(d))
open(os.path.join(out, 'fat32_boot_fuzz', 'fat32-boot'), 'wb').write(size + d[:512])
bps, spc, res, nfat = struct.unpack_from('<HBHB', d, 11)
fatsz, root = struct.unpack_from('<II', d, 0x24)
data = (res + nfat * fatsz) * bps
cl = bps * spc
for n in range(2, 8):   # the root and the first directory clusters
    chunk = d[data + (n - 2) * cl: data + (n - 1) * cl]
    if any(chunk):
        open(os.path.join(out, 'fat32_dirent_fuzz', 'cluster%d' % n), 'wb').write(chunk)
PY

# --- NTFS: 2 MiB, 512-byte clusters, a few files, a directory, a fragmented file.
NT="$WORK/ntfs.img"
truncate -s 2M "$NT"
mkntfs -q -F -f -c 512 -L Seed "$NT" >/dev/null 2>&1
if ntfs-3g "$NT" "$MNT" 2>/dev/null; then
    mkdir -p "$MNT/dir/sub"
    printf 'resident\n' > "$MNT/small.txt"
    for i in $(seq 1 12); do head -c 1024 /dev/urandom > "$MNT/dir/f$i"; done
    for i in $(seq 1 2 12); do rm "$MNT/dir/f$i"; done
    head -c 5000 /dev/urandom > "$MNT/dir/sub/fragmented.bin"
    head -c 700 /dev/urandom > "$MNT/Ünïcödé.bin"
    sync
    umount "$MNT"
fi
python3 - "$NT" "$OUT" <<'PY'
import sys, struct, os
img, out = sys.argv[1], sys.argv[2]
d = open(img, 'rb').read()
body = d[:-512]
last = max(i for i in range(0, len(body), 512) if any(body[i:i+512]))
open(os.path.join(out, 'image_ntfs', 'ntfs-seed'), 'wb').write(d[:last + 512])
open(os.path.join(out, 'fat32_boot_fuzz', 'ntfs-boot'), 'wb').write(struct.pack('<Q', len(d)) + d[:512])
bps = struct.unpack_from('<H', d, 11)[0]
spc = d[13]
mft = struct.unpack_from('<Q', d, 0x30)[0] * bps * spc
for n in range(0, 40):
    rec = d[mft + n * 1024: mft + (n + 1) * 1024]
    if rec[:4] != b'FILE':
        continue
    open(os.path.join(out, 'recordlens_fuzz', 'record%02d' % n), 'wb').write(rec)
    open(os.path.join(out, 'ntfs_record_fuzz', 'record%02d' % n), 'wb').write(b'\x01' + rec)
    # Runlists of the record's non-resident attributes, after the fixup.
    usa, cnt = struct.unpack_from('<HH', rec, 4)
    r = bytearray(rec)
    for i in range(1, cnt):
        r[i * 512 - 2: i * 512] = rec[usa + 2 * i: usa + 2 * i + 2]
    off = struct.unpack_from('<H', r, 0x14)[0]
    k = 0
    while off + 16 <= len(r):
        t, ln = struct.unpack_from('<II', r, off)
        if t == 0xFFFFFFFF or ln < 16 or off + ln > len(r):
            break
        if r[off + 8]:
            ro = struct.unpack_from('<H', r, off + 0x20)[0]
            limit = struct.pack('<Q', (4095 << 1) | 1)
            open(os.path.join(out, 'ntfs_runlist_fuzz', 'rec%02d_%d' % (n, k)), 'wb').write(limit + bytes(r[off + ro: off + ln]))
            k += 1
        off += ln
PY

# --- INI and language files: config.ini-like text and the shipped language files.
cp "$ROOT"/language/*.lng "$OUT/language_fuzz/" 2>/dev/null || true
cp "$ROOT"/language/*.lng "$OUT/ini_fuzz/" 2>/dev/null || true

# write_pass_fuzz runs the optimising pass on an input of odd size: each image once more so.
for img in "$OUT/image_fat32/fat32-seed" "$OUT/image_ntfs/ntfs-seed"; do
    { cat "$img"; printf '\0'; } >"$img-optimise"
done
# The whole-image targets take both kinds of image.
cp "$OUT/image_fat32/"* "$OUT/image_ntfs/"* "$OUT/volume_image_fuzz/"
cp "$OUT/image_fat32/"* "$OUT/image_ntfs/"* "$OUT/engine_image_fuzz/"
echo "$VERSION" > "$OUT/.done"
