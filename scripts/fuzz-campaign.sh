#!/usr/bin/env bash
# The long fuzzing campaign: every run of scripts/fuzz.sh, one at a time and at a low
# priority, to 10,000,000 executions (the whole-image runs: one hour), each corpus then
# minimised and kept as seeds in fuzz/corpus/<run>/ when FUZZ_KEEP=1.
#
#   FUZZ_TARGETS="..."           runs to go through (all when empty), as for fuzz.sh
#   CAMPAIGN_RUNS=10000000       executions per small-input run
#   CAMPAIGN_SECONDS=86400       time limit of a small-input run
#   CAMPAIGN_IMAGE_SECONDS=3600  time of a whole-image run
#   CAMPAIGN_NICE=19             niceness of the fuzzing processes
#   CAMPAIGN_TIMEOUT=30          seconds one input may take (wall clock; at a low priority on a
#                                busy machine a process can wait many seconds for a core)
#   FUZZ_KEEP=0                  1: write the minimised corpora to fuzz/corpus/
#   FUZZ_KEEP_MAX_BYTES=16384    largest plain seed kept; whole images are kept gzip-compressed
#                                when that is at most FUZZ_KEEP_MAX_GZ bytes (65536)
# Figures go to <build>/fuzz-campaign.txt, one summary line per run.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
RUNS=${CAMPAIGN_RUNS:-10000000}
SMALL_SECONDS=${CAMPAIGN_SECONDS:-86400}
IMAGE_SECONDS=${CAMPAIGN_IMAGE_SECONDS:-3600}
NICE=${CAMPAIGN_NICE:-19}
TIMEOUT=${CAMPAIGN_TIMEOUT:-30}
KEEP=${FUZZ_KEEP:-0}
MAX_BYTES=${FUZZ_KEEP_MAX_BYTES:-16384}
MAX_GZ=${FUZZ_KEEP_MAX_GZ:-65536}
all="recordlens_fuzz ntfs_record_fuzz ntfs_runlist_fuzz fat32_boot_fuzz fat32_dirent_fuzz ini_fuzz language_fuzz
     volume_image_fuzz-image_fat32 volume_image_fuzz-image_ntfs engine_image_fuzz-image_fat32
     engine_image_fuzz-image_ntfs write_pass_fuzz-image_fat32 write_pass_fuzz-image_ntfs"
report="$BUILD/fuzz-campaign.txt"
mkdir -p "$BUILD"
faults=0
for run in ${FUZZ_TARGETS:-$all}; do
    target=${run%%-image_*}
    if [ "$target" != "$run" ]; then
        limits=(FUZZ_SECONDS="$IMAGE_SECONDS" FUZZ_RUNS=)
    else
        # A small input frees its memory within microseconds: a quarantine of 16 MiB still
        # catches a use after free inside one input, and the default 256 MiB of recycled
        # pages costs the text-reading targets nearly half their time in page faults.
        limits=(FUZZ_SECONDS="$SMALL_SECONDS" FUZZ_RUNS="$RUNS"
                ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}:quarantine_size_mb=16")
    fi
    out=$(env "${limits[@]}" FUZZ_NICE="$NICE" FUZZ_TIMEOUT="$TIMEOUT" FUZZ_JOBS=1 FUZZ_TARGETS="$run" bash scripts/fuzz.sh 2>&1) || faults=$((faults + 1))
    printf '%s\n' "$out" | tail -20
    printf '%s  %s\n' "$(date -u +%FT%TZ)" "$(printf '%s\n' "$out" | grep -E "^$run +(ok|FAIL)" | tail -1)" >>"$report"

    [ "$KEEP" = 1 ] || continue
    # Minimise: the inputs that add coverage to the seeds the run started from (made and
    # kept ones), fewest first; only those are new.
    seeds=$run
    [ "$target" != "$run" ] && seeds=${run#"$target"-}
    min="$BUILD/fuzz-min/$run"
    rm -rf "$min"
    mkdir -p "$min"
    for d in "$BUILD/fuzz-seeds/$seeds" "$BUILD/fuzz-kept/$seeds" "$BUILD/fuzz-kept/$run"; do
        [ -d "$d" ] && find "$d" -maxdepth 1 -type f -exec cp {} "$min/" \;
    done
    ls "$min" >"$min.before"
    nice -n "$NICE" "$BUILD/fuzz/$target" -merge=1 -timeout="$TIMEOUT" -rss_limit_mb=2560 "$min" "$BUILD/fuzz-corpus/$run" \
        >"$BUILD/fuzz-logs/$run.merge.log" 2>&1 || { echo "minimising $run failed"; continue; }
    keep="fuzz/corpus/$run"
    mkdir -p "$keep"
    for f in "$min"/*; do
        [ -f "$f" ] || continue
        base=$(basename "$f")
        grep -qxF "$base" "$min.before" && continue
        [ -e "$keep/$base" ] || [ -e "$keep/$base.gz" ] && continue
        if [ "$(stat -c %s "$f")" -le "$MAX_BYTES" ]; then
            cp "$f" "$keep/$base"
        else
            gzip -9nc "$f" >"$keep/$base.gz"
            [ "$(stat -c %s "$keep/$base.gz")" -le "$MAX_GZ" ] || rm -f "$keep/$base.gz"
        fi
    done
    rmdir "$keep" 2>/dev/null || true
done
echo
cat "$report"
[ "$faults" -eq 0 ]
