#!/usr/bin/env bash
# A FAT32 image for the big-file pass figure: FILES files of 1 to MAX_MIB MiB (sizes spread
# evenly; 100 files of 1 to 20 MiB by default), each broken into 256 KiB pieces: 256 KiB
# spacer files take twice the files' bytes, every other spacer is deleted, the big files
# are written into the holes, then the remaining spacers are deleted; the free end of the
# volume (as large as the files) gives a pass room to lay them out whole.
#   bash bench/make_bigfile_fat32.sh OUT.img [FILES] [MAX_MIB]
set -euo pipefail
out=${1:?usage: make_bigfile_fat32.sh OUT.img [FILES] [MAX_MIB]}
files=${2:-100}
max=${3:-20}
work=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-bigfile.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
img="$work/vol.img"
# Room: twice the files' bytes as spacers, then as much again left free in one piece after
# them, where a pass can lay every file out whole.
total=0
for i in $(seq 1 "$files"); do total=$(( total + 1 + (i - 1) * (max - 1) / (files > 1 ? files - 1 : 1) )); done
truncate -s $(( (total * 3 + 64) ))M "$img"
mkfs.fat -F 32 -s 8 -S 512 -n BIGFILES "$img" >/dev/null
head -c 262144 /dev/urandom >"$work/spacer"
mmd -i "$img" ::/s ::/big
n=$(( total * 4 * 2 ))  # 256 KiB spacers for twice the files' bytes
# mcopy takes many sources at once: copy the spacer under n names in batches.
mkdir -p "$work/sp"
for i in $(seq 1 "$n"); do ln "$work/spacer" "$work/sp/s$i"; done
(cd "$work/sp" && ls -v | xargs -n 500 sh -c 'mcopy -i "$0" "$@" ::/s/' "$img") 2>/dev/null || true
(cd "$work/sp" && ls -v | awk -F's' '$2 % 2 == 0 {print "::/s/" $0}' | xargs -n 500 mdel -i "$img")
# FSInfo's next-free hint back at cluster 2: mtools fills the holes first, not the free end.
python3 - "$img" <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    f.seek(struct.unpack_from('<H', boot, 0x30)[0] * 512 + 0x1EC)
    f.write(struct.pack('<I', 2))
PY
for i in $(seq 1 "$files"); do
    mib=$(( 1 + (i - 1) * (max - 1) / (files > 1 ? files - 1 : 1) ))
    head -c $(( mib << 20 )) /dev/urandom >"$work/f"
    mcopy -i "$img" "$work/f" "::/big/file$i.bin"
done
mdeltree -i "$img" ::/s
fsck.fat -n "$img" >/dev/null
mv "$img" "$out"
