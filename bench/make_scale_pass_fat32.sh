#!/usr/bin/env bash
# A large sparse FAT32 image for the pass-at-scale figure: SIZE (default 20G) of volume,
# FILES (default 10,000) files in pieces near its start, the rest never written (so the
# image file stays sparse). The volume is first given one-cluster fillers, twice as many as
# the files' clusters (and their folders'), every other one is deleted, FSInfo's next-free hint is pointed back at cluster 2, and the
# files (2 to 4 clusters each) are copied in: mtools fills the one-cluster holes first, so
# every file comes out in as many pieces as it has clusters.
#   bash bench/make_scale_pass_fat32.sh OUT.img [FILES] [SIZE]
set -euo pipefail
out=${1:?usage: make_scale_pass_fat32.sh OUT.img [FILES] [SIZE]}
files=${2:-10000}
size=${3:-20G}
work=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
img="$work/vol.img"
truncate -s "$size" "$img"
mkfs.fat -F 32 -s 8 -S 512 -n SCALEPASS "$img" >/dev/null

# Host trees in folders of 1,000: fillers of 4 KiB, then files of 8 to 16 KiB.
python3 - "$work" "$files" <<'PY'
import os, sys
work, files = sys.argv[1], int(sys.argv[2])
blob = os.urandom(16384 + 4096)
def tree(name, count, size_of):
    for i in range(count):
        d = f'{work}/{name}/{name[0]}{i // 1000:03d}'
        if i % 1000 == 0:
            os.makedirs(d)
        with open(f'{d}/f{i:06d}.dat', 'wb') as f:
            f.write(blob[i % 4096:i % 4096 + size_of(i)])
# The files take 3 clusters on average, their folders 16 per 1,000 names (long-name
# entries too); a quarter more holes than that leaves none of them whole.
tree('fill', 2 * (4 * files + 16 * (files // 1000 + 1) + 16), lambda i: 4096)
tree('frag', files, lambda i: 8192 + (i % 3) * 4096)
PY
# Fillers go in by name (mcopy -s would take each folder in the host's directory order), so
# that deleting the odd-numbered ones leaves a hole after every filler.
mmd -i "$img" ::/fill
for d in "$work"/fill/*; do
    mmd -i "$img" "::/fill/${d##*/}"
    (cd "$d" && ls | xargs -n 500 sh -c 'mcopy -i "$0" "$@" "::/fill/${PWD##*/}/"' "$img")
done
mdel -i "$img" "::/fill/*/f*[13579].dat"
python3 - "$img" <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    f.seek(struct.unpack_from('<H', boot, 0x30)[0] * 512 + 0x1EC)
    f.write(struct.pack('<I', 2))
PY
mcopy -s -i "$img" "$work/frag" ::/
fsck.fat -n "$img" >/dev/null
mv "$img" "$out"
