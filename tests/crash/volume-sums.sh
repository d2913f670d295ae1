#!/usr/bin/env bash
# Prints "md5 size path" for every file of an image, read by the outside tools (mtools for
# FAT32, a read-only ntfs-3g mount for NTFS), sorted by path. Exit status 2 when the image
# cannot be read at all.
#   volume-sums.sh fat32|ntfs IMAGE
set -uo pipefail
# The system interpreter: a python3 shim first on PATH can take seconds to start.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
fs=$1 img=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-sums.XXXXXX")
trap 'mountpoint -q "$tmp/m" 2>/dev/null && umount "$tmp/m"; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/m"
case $fs in
fat32)
    MTOOLS_SKIP_CHECK=1 mcopy -s -n -m -i "$img" ::/ "$tmp/m/" 2>/dev/null || exit 2
    root="$tmp/m" ;;
ntfs)
    ntfs-3g -o ro "$img" "$tmp/m" 2>/dev/null || exit 2
    root="$tmp/m" ;;
*) echo "unknown file system $fs" >&2; exit 2 ;;
esac
"$py" - "$root" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
rows = []
for d, _, files in os.walk(root):
    for name in files:
        p = os.path.join(d, name)
        data = open(p, 'rb').read()
        rows.append((os.path.relpath(p, root), hashlib.md5(data).hexdigest(), len(data)))
for path, md5, size in sorted(rows):
    print(md5, size, path)
PY
