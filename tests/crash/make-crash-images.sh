#!/usr/bin/env bash
# Makes the small fragmented images of the crash sweep with the outside tools.
#   make-crash-images.sh OUTDIR
# OUTDIR/fat32.img  33 MiB FAT32 (mkfs.fat + mtools), 512-byte clusters: files whose chains
#                   interleave, a fragmented directory, long names, nested directories.
# OUTDIR/ntfs.img   12 MiB NTFS (mkntfs + ntfs-3g), 1 KiB clusters: fragmented files in
#                   nested directories, resident and empty files.
# OUTDIR/*.sums     md5 and size of every file, path relative to the volume root.
# Idempotent and safe under parallel callers: a lock, temporary names, then mv.
set -euo pipefail
OUT=${1:?usage: make-crash-images.sh OUTDIR}
VERSION=4
mkdir -p "$OUT"
exec 9>"$OUT/.lock"
flock 9
if [ -f "$OUT/.version" ] && [ "$(cat "$OUT/.version")" = "$VERSION" ]; then exit 0; fi
WORK=$(mktemp -d "$OUT/.work.XXXXXX")
MNT="$WORK/mnt"
mkdir -p "$MNT"
cleanup() {
    mountpoint -q "$MNT" 2>/dev/null && { umount "$MNT" 2>/dev/null || umount -l "$MNT" || true; }
    rm -rf "$WORK"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1

content() ( # name bytes: deterministic pseudo-random bytes
    set +o pipefail
    openssl enc -aes-128-ctr -pass "pass:$1" -nosalt -pbkdf2 -in /dev/zero 2>/dev/null | head -c "$2"
)

# --- FAT32 --------------------------------------------------------------------------
FAT="$WORK/fat32.img"
truncate -s 33M "$FAT"
mkfs.fat -F 32 -s 1 -S 512 -n CRASHVOL "$FAT" >/dev/null
mkdir -p "$WORK/f"
mmd -i "$FAT" ::/holes ::/docs "::/docs/Nested folder" ::/many
# Fill with one-cluster files, free every other one, then write files that only fit in
# the holes: their chains come out in one-cluster pieces.
for i in $(seq 1 120); do content "h$i" 512 > "$WORK/f/h$i"; done
mcopy -i "$FAT" "$WORK"/f/h* ::/holes/
for i in $(seq 1 2 120); do mdel -i "$FAT" "::/holes/h$i"; done
rewind_fat() { # mtools allocates after FSInfo's next-free hint: point it back at the start
    printf '\x02\x00\x00\x00' | dd of="$FAT" bs=1 seek=$((512 + 492)) conv=notrunc status=none
}
rewind_fat
content frag1 12000 > "$WORK/f/frag1.bin"
content frag2 9000 > "$WORK/f/frag2.bin"
mcopy -i "$FAT" "$WORK/f/frag1.bin" "::/docs/A fragmented file with a long name.bin"
mcopy -i "$FAT" "$WORK/f/frag2.bin" "::/docs/Nested folder/frag2.bin"
# A directory that grows while other files are written: its own chain is fragmented.
for i in $(seq 1 40); do
    printf 'entry %d\n' "$i" > "$WORK/f/e$i"
    mcopy -i "$FAT" "$WORK/f/e$i" "::/many/entry number $i with a long name.txt"
    [ $((i % 10)) -eq 0 ] && { content "x$i" 700 > "$WORK/f/x$i"; rewind_fat; mcopy -i "$FAT" "$WORK/f/x$i" "::/docs/x$i.bin"; }
done
content contig 20000 > "$WORK/f/contig.bin"
mcopy -i "$FAT" "$WORK/f/contig.bin" ::/contig.bin
: > "$WORK/f/empty"
mcopy -i "$FAT" "$WORK/f/empty" ::/empty.txt
fsck.fat -n "$FAT" >/dev/null
bash "$(dirname "$0")/volume-sums.sh" fat32 "$FAT" > "$WORK/fat32.sums"

# --- NTFS ---------------------------------------------------------------------------
NT="$WORK/ntfs.img"
truncate -s 12M "$NT"
mkntfs -q -F -f -c 1024 -L Crash "$NT" >/dev/null 2>&1
ntfs-3g "$NT" "$MNT"
# Everything written below $MNT must land in the image, never on the host's disk.
mountpoint -q "$MNT" || { echo "make-crash-images.sh: $NT is not mounted on $MNT" >&2; exit 1; }
mkdir -p "$MNT/holes" "$MNT/docs/Nested folder"
for i in $(seq 1 300); do content "h$i" 1024 > "$MNT/holes/h$i"; done
# Fills what is left of the volume, and never more than the image's size.
dd if=/dev/zero of="$MNT/filler" bs=64K count=$(( $(stat -c %s "$NT") / 65536 )) 2>/dev/null || true
for i in $(seq 1 2 300); do rm "$MNT/holes/h$i"; done
content frag1 40000 > "$MNT/docs/A fragmented file with a long name.bin"
content frag2 25000 > "$MNT/docs/Nested folder/frag2.bin"
content frag3 16000 > "$MNT/frag3.bin"
rm "$MNT/filler"
content contig 30000 > "$MNT/contig.bin"
printf 'small resident file\n' > "$MNT/small.txt"
: > "$MNT/empty.txt"
sync
umount "$MNT"
ntfsfix -n "$NT" >/dev/null
bash "$(dirname "$0")/volume-sums.sh" ntfs "$NT" > "$WORK/ntfs.sums"

for f in fat32.img fat32.sums ntfs.img ntfs.sums; do mv -f "$WORK/$f" "$OUT/$f"; done
echo "$VERSION" > "$OUT/.version"
