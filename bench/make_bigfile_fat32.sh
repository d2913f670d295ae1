#!/usr/bin/env bash
# A FAT32 image for the big-file pass figure: FILES files of 1 to 20 MiB (sizes spread
# evenly), each broken into 256 KiB pieces: the volume is first filled with 256 KiB spacer
# files, every other spacer is deleted, the big files are written into the holes, then the
# remaining spacers are deleted so a pass has room to lay the files out whole.
#   bash bench/make_bigfile_fat32.sh OUT.img [FILES]
set -euo pipefail
out=${1:?usage: make_bigfile_fat32.sh OUT.img [FILES]}
files=${2:-100}
work=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-bigfile.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
img="$work/vol.img"
# Room: twice the files' bytes, as spacers, plus slack.
total=0
for i in $(seq 1 "$files"); do total=$(( total + 1 + (i - 1) * 19 / (files > 1 ? files - 1 : 1) )); done
truncate -s $(( (total * 2 + 64) ))M "$img"
mkfs.fat -F 32 -s 8 -S 512 -n BIGFILES "$img" >/dev/null
head -c 262144 /dev/urandom >"$work/spacer"
mmd -i "$img" ::/s ::/big
n=$(( total * 4 * 2 ))
# mcopy takes many sources at once: copy the spacer under n names in batches.
mkdir -p "$work/sp"
for i in $(seq 1 "$n"); do ln "$work/spacer" "$work/sp/s$i"; done
(cd "$work/sp" && ls | xargs -n 500 sh -c 'mcopy -i "$0" "$@" ::/s/' "$img") 2>/dev/null || true
(cd "$work/sp" && ls | awk -F's' '$2 % 2 == 0 {print "::/s/" $0}' | xargs -n 500 mdel -i "$img")
for i in $(seq 1 "$files"); do
    mib=$(( 1 + (i - 1) * 19 / (files > 1 ? files - 1 : 1) ))
    head -c $(( mib << 20 )) /dev/urandom >"$work/f"
    mcopy -i "$img" "$work/f" "::/big/file$i.bin"
done
mdeltree -i "$img" ::/s
fsck.fat -n "$img" >/dev/null
mv "$img" "$out"
