#!/usr/bin/env bash
# The same NTFS volume, larger: a sparse copy of IN.img grown to SIZE bytes (default 20 GiB)
# with ntfsresize, so that a pass on it starts from the same files in the same places as on
# IN and only the volume around them is larger (its $Bitmap, its free space). For the
# pass-at-scale figure on NTFS: the time per file on both, side by side.
#   bash bench/grow_ntfs_image.sh IN.img OUT.img [SIZE]
# ntfsresize leaves the volume marked for a check and without the boot sector's copy at the
# new end; ntfsfix -d writes that copy and clears the mark, and ntfsfix -n must then find
# nothing to mend. Needs ntfs-3g's tools (ntfsresize, ntfsfix); no mount, no root.
set -euo pipefail
in=${1:?usage: grow_ntfs_image.sh IN.img OUT.img [SIZE]}
out=${2:?usage: grow_ntfs_image.sh IN.img OUT.img [SIZE]}
size=${3:-21474836480}
tmp="$out.part"
trap 'rm -f "$tmp"' EXIT
cp --sparse=always "$in" "$tmp"
truncate -s "$size" "$tmp"
# ntfsresize asks before it writes; "y" is the answer.
echo y | ntfsresize --force --size "$size" "$tmp" >/dev/null
ntfsfix -d "$tmp" >/dev/null
report=$(ntfsfix -n "$tmp" 2>&1) || true
case "$report" in
*"processed successfully"*) ;;
*) echo "ntfsfix -n finds the grown volume damaged: $report" >&2; exit 1 ;;
esac
mv "$tmp" "$out"
