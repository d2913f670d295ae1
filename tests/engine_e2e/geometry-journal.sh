#!/usr/bin/env bash
# The move journal's cleaning on unusual geometries: tidewell-cli defragments a geometry
# fixture and is stopped just before its N-th write (the crash sweep's preload), for a few
# N inside the pass. A stop that leaves a journal entry behind must be cleaned by the next
# pass: the entry is gone, the outside checker is clean and every file keeps its content.
#   geometry-journal.sh TIDEWELL_CLI CRASH_PRELOAD FIXTURE_DIR NAME...
# NAME as in make-geometry-images.sh (e.g. ntfs_S4096_C4096, fat32_S4096_C1_F1_R9).
set -uo pipefail
cli=$1 preload=$2 fixtures=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-geometry-journal.XXXXXX")
trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"' EXIT
mkdir -p "$work/sys/class/block" "$work/dev" "$work/mnt"
# No host block device is probed; configuration and the journal stay in the run's folder.
export TIDEWELL_SYS_ROOT="$work/sys" TIDEWELL_DEV_ROOT="$work/dev" APPDATA="$work/appdata"
export MTOOLS_SKIP_CHECK=1 ASAN_OPTIONS="verify_asan_link_order=0:${ASAN_OPTIONS:-}"
faults=0
fault() { echo "FAULT ($name, stop at write $1): $2"; faults=$((faults + 1)); }

journal_entries() { find "$APPDATA" -path '*journal*' -type f 2>/dev/null | wc -l; }

intact() { # image sums -> prints what is wrong, returns 1 when anything is
    local out rc
    case $name in
    fat32_*)
        out=$(fsck.fat -n "$1" 2>&1) || { echo "fsck.fat: $out" | tail -5; return 1; }
        rm -rf "$work/extract" && mkdir "$work/extract"
        mcopy -s -n -i "$1" '::/*' "$work/extract/" >/dev/null 2>&1 || { echo "mcopy failed"; return 1; }
        out=$(cd "$work/extract" && md5sum --quiet -c "$2" 2>&1) || { echo "$out" | head -5; return 1; } ;;
    ntfs_*)
        out=$(ntfsfix -n "$1" 2>&1); rc=$?
        if [ $rc -ne 0 ] || printf '%s\n' "$out" | grep -qiE 'corrupt|error|mismatch|FAILED'; then
            echo "ntfsfix: $out" | tail -5; return 1
        fi
        ntfs-3g -o ro "$1" "$work/mnt" || { echo "ntfs-3g cannot mount it"; return 1; }
        out=$(cd "$work/mnt" && md5sum --quiet -c "$2" 2>&1); rc=$?
        umount "$work/mnt"
        [ $rc -eq 0 ] || { echo "$out" | head -5; return 1; } ;;
    esac
    return 0
}

for name in "$@"; do
    bash "$here/make-geometry-images.sh" "$fixtures" "$name" || { echo "cannot make $name"; exit 1; }
    pristine="$fixtures/$name.img" sums="$fixtures/$name.sums" img="$work/$name.img"

    # The whole pass once, counting its writes.
    rm -rf "$APPDATA"; cp --sparse=always "$pristine" "$img"
    TIDEWELL_CRASH_COUNT="$work/count" LD_PRELOAD="$preload" "$cli" defrag "$img" >"$work/log" 2>&1
    rc=$? total=$(cat "$work/count" 2>/dev/null || echo 0)
    if [ $rc -ne 0 ] || [ "$total" -lt 4 ]; then
        echo "$name: the uninterrupted pass failed (exit $rc, $total writes)"; tail -5 "$work/log"; exit 1
    fi

    left=0
    for n in $((total / 4)) $((total / 2)) $((3 * total / 4)) $((total - 2)); do
        rm -rf "$APPDATA"; cp --sparse=always "$pristine" "$img"
        TIDEWELL_CRASH_AT=$n LD_PRELOAD="$preload" "$cli" defrag "$img" >"$work/log" 2>&1
        rc=$?
        [ $rc -eq 90 ] || { fault "$n" "the pass was not stopped (exit $rc)"; continue; }
        [ "$(journal_entries)" -gt 0 ] || continue
        left=$((left + 1))
        LD_PRELOAD="$preload" "$cli" defrag "$img" >"$work/log" 2>&1
        rc=$?
        [ $rc -eq 0 ] || { fault "$n" "the pass after the stop failed (exit $rc): $(tail -3 "$work/log")"; continue; }
        [ "$(journal_entries)" -eq 0 ] || fault "$n" "the journal entry is still there after the next pass"
        problems=$(intact "$img" "$sums") || fault "$n" "after the next pass: $problems"
    done
    echo "$name: $total writes in a pass; $left stops left a journal entry, each cleaned by the next pass"
    [ $left -gt 0 ] || fault - "no stop left a journal entry behind: nothing was checked"
done
[ $faults -eq 0 ] || { echo "$faults fault(s)"; exit 1; }
