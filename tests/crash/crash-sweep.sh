#!/usr/bin/env bash
# One crash sweep: tidewell-cli defragments a fragmented image with one method and is
# stopped just before its N-th write, for N spread over the whole pass. After every stop:
#   - every file's content is read by the outside tools and compared with the original;
#   - the outside checker (fsck.fat -n, ntfsfix -n) may find only what an interrupted move
#     is allowed to leave (the dirty mark, allocated clusters no file uses), never a
#     cross-linked, truncated or lost file;
#   - Tidewell opens the volume again for a new pass. FAT32: the pass first cleans what the
#     stopped move left (from its move journal) and must then complete, leaving a volume
#     fsck.fat finds fully clean with every file unchanged. NTFS: it either refuses without
#     writing a byte, or its pass leaves a volume the checker finds clean, files unchanged.
#   crash-sweep.sh fat32|ntfs defrag|fast|deep TIDEWELL_CLI PRELOAD_LIB IMAGE_DIR
# CRASH_POINTS (default 40) stop points per sweep; "all" stops at every write of the pass.
# CRASH_KEEP=DIR keeps the state of every faulty stop there (the image and the configuration
# folder as the stop left them, the logs of the stopped and the next pass).
set -uo pipefail
# The system interpreter: a python3 shim first on PATH can take seconds to start.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
fs=$1 method=$2 cli=$3 preload=$4 images=$5
here=$(cd "$(dirname "$0")" && pwd)
points=${CRASH_POINTS:-40}
bash "$here/make-crash-images.sh" "$images" || { echo "cannot make the crash images"; exit 1; }
pristine="$images/$fs.img"
sums="$images/$fs.sums"
work=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-crash-$fs-$method.XXXXXX")
trap 'rm -rf "$work"' EXIT
img="$work/vol.img"
# A preloaded library must be allowed ahead of a sanitizer runtime.
export ASAN_OPTIONS="verify_asan_link_order=0:${ASAN_OPTIONS:-}"
export MTOOLS_SKIP_CHECK=1
# The drive table looks at empty /sys and /dev trees: no host block device is ever probed.
mkdir -p "$work/sys/class/block" "$work/dev"
export TIDEWELL_SYS_ROOT="$work/sys" TIDEWELL_DEV_ROOT="$work/dev"
# Configuration and the move journal live in the sweep's folder, shared by the stopped pass
# and the one after it, and emptied for every stop point.
export APPDATA="$work/appdata"

faults=0
fault() {
    echo "FAULT ($fs $method, stop at write $1): $2"; faults=$((faults + 1))
    local dest="${CRASH_KEEP:-}/$fs-$method-stop-$1"
    [ -n "${CRASH_KEEP:-}" ] && [ -d "$work/stopped" ] || return 0
    if [ ! -e "$dest" ]; then
        mkdir -p "$CRASH_KEEP" && cp -a "$work/stopped" "$dest" && echo "  kept in $dest"
    fi
    cp "$work/crash.log" "$work/again.log" "$dest/" 2>/dev/null
}

# Lines of the outside checker that an interrupted move may cause; anything else is a fault
# (shared with the power-loss sweep).
allowed_fat=$(cat "$here/fsck-fat-allowed.re")

checker() { # image -> prints problems, returns 0 when only allowed findings
    local out bad
    case $fs in
    fat32)
        out=$(fsck.fat -n "$1" 2>&1)
        bad=$(printf '%s\n' "$out" | grep -Ev "$allowed_fat")
        [ -z "$bad" ] || { printf '%s\n' "$bad" | head -5; return 1; } ;;
    ntfs)
        out=$(ntfsfix -n "$1" 2>&1)
        # A stop between the two copies of a record leaves $MFTMirr behind $MFT: no data is
        # lost and ntfsfix mends it from $MFT, so it is counted, mended on a copy, and that
        # copy must then be clean. A dirty mark is allowed.
        if printf '%s\n' "$out" | grep -q 'Comparing \$MFTMirr to \$MFT... FAILED'; then
            torn_mirror=$((torn_mirror + 1))
            cp --sparse=always "$1" "$work/mended.img"
            ntfsfix "$work/mended.img" >/dev/null 2>&1
            out=$(ntfsfix -n "$work/mended.img" 2>&1)
        fi
        if printf '%s\n' "$out" | grep -qiE 'corrupt|error|mismatch|FAILED' ; then
            printf '%s\n' "$out" | grep -iE 'corrupt|error|mismatch|FAILED' | head -5
            return 1
        fi ;;
    esac
    return 0
}

contents_lost() { # image -> prints bytes lost (files missing or changed), files checked
    local now
    if ! now=$(bash "$here/volume-sums.sh" "$fs" "$1"); then
        # ntfs-3g refuses a volume whose $MFTMirr is behind $MFT; read a mended copy.
        [ "$fs" = ntfs ] || { echo "-1 0"; return; }
        cp --sparse=always "$1" "$work/readable.img"
        ntfsfix "$work/readable.img" >/dev/null 2>&1
        now=$(bash "$here/volume-sums.sh" "$fs" "$work/readable.img") || { echo "-1 0"; return; }
    fi
    "$py" - "$sums" <(printf '%s\n' "$now") <<'PY'
import sys
def load(p):
    out = {}
    for line in open(p, encoding='utf-8', errors='replace'):
        line = line.rstrip('\n')
        if not line: continue
        md5, size, path = line.split(' ', 2)
        out[path] = (md5, int(size))
    return out
want, have = load(sys.argv[1]), load(sys.argv[2])
lost = sum(size for path, (md5, size) in want.items() if have.get(path, (None,))[0] != md5)
extra = [p for p in have if p not in want]
print(lost + sum(have[p][1] for p in extra), len(want))
PY
}

# The whole pass once, counting its writes; it must succeed and leave a clean volume.
cp --sparse=always "$pristine" "$img"
TIDEWELL_CRASH_COUNT="$work/count" LD_PRELOAD="$preload" "$cli" defrag "$img" --method "$method" >"$work/full.log" 2>&1
rc=$?
total=$(cat "$work/count" 2>/dev/null || echo 0)
if [ $rc -ne 0 ] || [ "$total" -eq 0 ]; then
    echo "the uninterrupted pass failed (exit $rc, $total writes):"; tail -5 "$work/full.log"; exit 1
fi
read -r lost checked < <(contents_lost "$img")
[ "$lost" = 0 ] || fault all "an uninterrupted pass changed $lost bytes of file content"
checker "$img" >"$work/problems" || fault all "the checker finds faults after an uninterrupted pass: $(cat "$work/problems")"

# Stop points: spread evenly over 1..total, the first and the last write included.
[ "$points" = all ] && points=$total
mapfile -t stops < <("$py" -c "
t, p = $total, $points
print('\n'.join(str(n) for n in sorted({1 + (i * (t - 1)) // max(p - 1, 1) for i in range(min(p, t))})))")

tried=0 files=0 bytes_lost=0 refused=0 cleaned=0 clean_at_once=0 torn_mirror=0
for n in "${stops[@]}"; do
    rm -rf "$APPDATA"
    cp --sparse=always "$pristine" "$img"
    TIDEWELL_CRASH_AT=$n LD_PRELOAD="$preload" "$cli" defrag "$img" --method "$method" >"$work/crash.log" 2>&1
    rc=$?
    tried=$((tried + 1))
    if [ -n "${CRASH_KEEP:-}" ]; then
        rm -rf "$work/stopped" "$work/again.log"
        mkdir "$work/stopped"
        cp --sparse=always "$img" "$work/stopped/vol.img"
        [ -d "$APPDATA" ] && cp -a "$APPDATA" "$work/stopped/appdata"
    fi
    [ $rc -eq 90 ] || { fault "$n" "the pass was not stopped (exit $rc)"; continue; }
    read -r lost checked < <(contents_lost "$img")
    files=$((files + checked))
    if [ "$lost" != 0 ]; then fault "$n" "$lost bytes of file content lost or changed"; bytes_lost=$((bytes_lost + (lost < 0 ? 0 : lost))); fi
    checker "$img" >"$work/problems" || fault "$n" "the outside checker finds: $(cat "$work/problems")"

    # Tidewell opens the crashed volume again and is asked for a new pass.
    before=$(md5sum < "$img")
    LD_PRELOAD="$preload" "$cli" defrag "$img" --method "$method" >"$work/again.log" 2>&1
    rc=$?
    if [ "$fs" = fat32 ]; then
        # Cleaned, then defragmented: nothing refused, nothing left for fsck.fat to find.
        if [ $rc -ne 0 ]; then refused=$((refused + 1)); fault "$n" "the next pass did not complete (exit $rc): $(tail -2 "$work/again.log")"; continue; fi
        [ "$(md5sum < "$img")" = "$before" ] && clean_at_once=$((clean_at_once + 1)) || cleaned=$((cleaned + 1))
        read -r lost checked < <(contents_lost "$img")
        files=$((files + checked))
        [ "$lost" = 0 ] || { fault "$n" "after the next pass $lost bytes of file content differ"; bytes_lost=$((bytes_lost + (lost < 0 ? 0 : lost))); }
        fsck.fat -n "$img" >"$work/fsck.log" 2>&1 || fault "$n" "fsck.fat -n is not clean after the next pass: $(sed -n 2,4p "$work/fsck.log")"
        grep -qvE '^(fsck\.fat |Checking|Starting|/.*[0-9]+ files, [0-9]+/[0-9]+ clusters|\s*$)' "$work/fsck.log" &&
            fault "$n" "fsck.fat -n reports after the next pass: $(grep -vE '^(fsck\.fat |/)' "$work/fsck.log" | head -3)"
        [ -z "$(ls -A "$APPDATA/Norvane/Norvane Tidewell/journal" 2>/dev/null)" ] || fault "$n" "the move journal entry was left after the next pass"
        continue
    fi
    # Whatever the next pass did, it must not leave $MFTMirr behind $MFT: its open for
    # writing rewrites the mirror copy a stop left one write behind.
    ntfsfix -n "$img" 2>&1 | grep -q 'Comparing \$MFTMirr to \$MFT... FAILED' &&
        fault "$n" "the next pass left \$MFTMirr behind \$MFT"
    if [ "$(md5sum < "$img")" = "$before" ]; then
        if [ $rc -eq 0 ]; then clean_at_once=$((clean_at_once + 1)); else refused=$((refused + 1)); fi
        continue
    fi
    [ $rc -eq 0 ] || { fault "$n" "the next pass wrote to the volume and then failed: $(tail -2 "$work/again.log")"; continue; }
    cleaned=$((cleaned + 1))
    read -r lost checked < <(contents_lost "$img")
    [ "$lost" = 0 ] || fault "$n" "after the next pass $lost bytes of file content differ"
    checker "$img" >"$work/problems" || fault "$n" "the volume is not clean after the next pass: $(cat "$work/problems")"
    # No cluster left allocated that no file owns ($Bitmap against every runlist), and no
    # journal entry left behind.
    ntfsresize -i -f -n "$img" >"$work/accounting.log" 2>&1
    grep -q 'Accounting clusters' "$work/accounting.log" && ! grep -q mismatch "$work/accounting.log" ||
        fault "$n" "after the next pass \$Bitmap and the runlists disagree: $(grep -m2 -i 'mismatch\|error' "$work/accounting.log")"
    [ -z "$(ls -A "$APPDATA/Norvane/Norvane Tidewell/journal" 2>/dev/null)" ] || fault "$n" "the move journal entry was left after the next pass"
done

echo "crash sweep $fs/$method: $total writes in the pass, $tried points tried, $files files checked, $bytes_lost bytes lost"
if [ "$fs" = fat32 ]; then
    echo "  next pass: $cleaned cleaned and defragmented (fsck.fat clean, files unchanged), $clean_at_once with nothing to write, $refused not completed"
else
    echo "  next open: $clean_at_once untouched and nothing to do, $cleaned written and left clean, $refused refused without writing"
fi
[ "$fs" = ntfs ] && echo "  stops that left \$MFTMirr behind \$MFT (no data lost; the next pass rewrote the mirror): $torn_mirror"
[ $faults -eq 0 ] || { echo "$faults faults"; exit 1; }
exit 0
