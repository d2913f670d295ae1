#!/usr/bin/env bash
# Makes one small image of a given geometry with outside tools only (mkntfs and an ntfs-3g
# FUSE mount, which needs root; mkfs.fat and mtools):
#   make-geometry-images.sh OUTDIR NAME
# NAME is ntfs_S<sector>_C<cluster> or fat32_S<sector>_C<sectors per cluster>_F<fats>_R<reserved>[_badinfo]
# (_badinfo: the FSInfo free count and next-free hint are made wrong after the files are written).
# Each image holds small files with holes between them and a few files written into the holes,
# so that they lie in pieces (checked with ntfsinfo / mshowfat by the tests).
# OUTDIR/NAME.img and OUTDIR/NAME.sums (md5 of every file).
# Idempotent and safe under parallel callers: a lock, temporary names, then mv.
set -euo pipefail

OUT=${1:?usage: make-geometry-images.sh OUTDIR NAME}
NAME=${2:?usage: make-geometry-images.sh OUTDIR NAME}
VERSION=3
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
exec 9>"$OUT/.$NAME.lock"
flock 9
if [ "$(cat "$OUT/.$NAME.version" 2>/dev/null)" = "$VERSION" ] && [ -f "$OUT/$NAME.img" ]; then exit 0; fi

WORK=$(mktemp -d "$OUT/.work.XXXXXX")
MNT="$WORK/mnt"
mkdir -p "$MNT"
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

content() { # name bytes: random bytes (the sums are taken from the finished image)
    head -c "$2" /dev/urandom
}
field() { # NAME LETTER: the number after _LETTER in NAME
    echo "$1" | tr '_' '\n' | sed -n "s/^$2\([0-9]*\)$/\1/p"
}

IMG="$WORK/$NAME.img"
case $NAME in
ntfs_*)
    S=$(field "$NAME" S); C=$(field "$NAME" C)
    # A hole is two clusters, 8 KiB at least so that no hole file stays resident in its
    # record; the files written later are two and a half and four and a half holes long.
    # 2 MiB clusters: fewer holes, and small files that stay resident in their records
    # (every file with data outside its record takes a whole cluster).
    H=$(( 2 * C > 8192 ? 2 * C : 8192 ))
    N=$(( C >= 1048576 ? 16 : 40 ))
    SMALL=$(( C >= 1048576 ? 100 : 300 )); STEP=$(( C >= 1048576 ? 10 : 97 ))
    truncate -s $(( C >= 1048576 ? 128 : C >= 65536 ? 96 : 24 ))M "$IMG"
    mkntfs -q -F -f -s "$S" -c "$C" -L GEOM "$IMG" >/dev/null 2>&1
    ntfs-3g "$IMG" "$MNT"
    mountpoint -q "$MNT" || { echo "make-geometry-images.sh: $IMG is not mounted on $MNT" >&2; exit 1; }
    mkdir "$MNT/holes" "$MNT/dir"
    for i in $(seq 1 "$N"); do content "h$i" "$H" > "$MNT/holes/h$i"; done
    for i in $(seq 1 30); do content "s$i" $((SMALL + i * STEP)) > "$MNT/dir/small$i.txt"; done
    mountpoint -q "$MNT" || exit 1
    dd if=/dev/zero of="$MNT/filler" bs=64K count=$(( $(stat -c %s "$IMG") / 65536 )) 2>/dev/null || true
    umount "$MNT"
    # ntfs-3g does not place files one after another (least of all on small clusters), so
    # the holes are chosen by where the hole files lie: in cluster order, a file is freed
    # unless it starts where the last freed one ends. The volume is full, so the files
    # written next can only go into holes that do not touch: they are in pieces.
    for i in $(seq 1 "$N"); do
        set -- $(ntfsinfo -v -F "/holes/h$i" "$IMG" | awk '/Runlist:/ { getline; print $2, $3; exit }')
        echo "$(($1)) $(($2)) h$i"
    done | sort -n | awk '$1 != end { print $3; end = $1 + $2 }' > "$WORK/free"
    ntfs-3g "$IMG" "$MNT"
    mountpoint -q "$MNT" || exit 1
    while read -r h; do rm "$MNT/holes/$h"; done < "$WORK/free"
    content frag1 $((5 * H / 2)) > "$MNT/frag1.bin"
    content frag2 $((9 * H / 2 - 100)) > "$MNT/dir/frag2.bin"
    rm "$MNT/filler"
    sync
    (cd "$MNT" && find . -type f -print0 | sort -z | xargs -0 md5sum) > "$WORK/sums"
    umount "$MNT"
    fallocate --dig-holes "$IMG"
    ;;
fat32_*)
    S=$(field "$NAME" S); C=$(field "$NAME" C); F=$(field "$NAME" F); R=$(field "$NAME" R)
    BC=$((S * C))
    # FAT32 needs 65525 clusters at least: the image is sized for that, and sparse.
    MIB=$(( (66000 * BC + F * 66000 * 4 + R * S) / 1048576 + 2 ))
    truncate -s ${MIB}M "$IMG"
    mkfs.fat -F 32 -S "$S" -s "$C" -f "$F" -R "$R" -n GEOM "$IMG" >/dev/null
    mmd -i "$IMG" ::/holes ::/dir
    mkdir "$WORK/h" "$WORK/s"
    for i in $(seq 1 40); do content "h$i" $((2 * BC)) > "$WORK/h/h$i"; done
    for i in $(seq 1 30); do content "s$i" $((300 + i * 97)) > "$WORK/s/small$i.txt"; done
    mcopy -i "$IMG" $(for i in $(seq 1 40); do echo "$WORK/h/h$i"; done) ::/holes/
    mcopy -i "$IMG" "$WORK/s/"* ::/dir/
    mdel -i "$IMG" $(for i in $(seq 1 2 40); do echo "::/holes/h$i"; done)
    # No next-free hint (the FSInfo sector number sits at offset 48 of the boot sector):
    # the files written next start their search at the first hole.
    INFO=$(od -An -tu2 -j48 -N2 "$IMG" | tr -d ' ')
    printf '\xff\xff\xff\xff' | dd of="$IMG" bs=1 seek=$((INFO * S + 492)) conv=notrunc 2>/dev/null
    content frag1 $((5 * BC)) > "$WORK/f"; mcopy -i "$IMG" "$WORK/f" ::/frag1.bin
    content frag2 $((9 * BC - 100)) > "$WORK/f"; mcopy -i "$IMG" "$WORK/f" ::/dir/frag2.bin
    fsck.fat -n "$IMG" >/dev/null
    if echo "$NAME" | grep -q _badinfo; then
        # A free count far above the volume's clusters and a next-free hint past its end:
        # neither may be believed. 
        printf '\xf0\xff\xff\x0f\xf0\xff\xff\x0f' | dd of="$IMG" bs=1 seek=$((INFO * S + 488)) conv=notrunc 2>/dev/null
    fi
    mkdir "$WORK/extract"
    mcopy -s -n -i "$IMG" '::/*' "$WORK/extract/"
    (cd "$WORK/extract" && find . -type f -print0 | sort -z | xargs -0 md5sum) > "$WORK/sums"
    ;;
*)
    echo "make-geometry-images.sh: unknown geometry $NAME" >&2; exit 1 ;;
esac
mv -f "$IMG" "$OUT/$NAME.img"
mv -f "$WORK/sums" "$OUT/$NAME.sums"
echo "$VERSION" > "$OUT/.$NAME.version"
