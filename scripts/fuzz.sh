#!/usr/bin/env bash
# Builds the fuzz targets (clang 14, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each requested one for a bounded time from seeds made with the outside tools and
# the seeds kept in fuzz/corpus/. Every requested target runs, whatever an earlier one found,
# and the summary (executions, coverage, findings, seconds per target) is always printed.
# Fails only on a finding: a crash, hang, leak, out-of-memory or sanitizer report.
#
#   FUZZ_SECONDS=20 (per run)   FUZZ_BUILD_DIR=build-fuzz
#   FUZZ_TARGETS="ini_fuzz volume_image_fuzz-image_ntfs ..."  (targets or single runs; all when empty)
#   FUZZ_JOBS=1 (parallel workers per target; above 1, libFuzzer's fork mode)
#   FUZZ_RUNS=N (also stop a run after N executions; plain mode only)
#   FUZZ_DICT=0 (1 adds the dictionaries of fuzz/dict/; they showed no coverage gain)
#   FUZZ_NICE=0 (niceness of the fuzzing processes; 19 for a long run on a shared machine)
#   FUZZ_TIMEOUT=10 (seconds one input may take, wall clock: raise it with FUZZ_NICE on a
#                    loaded machine, where a starved process is not a slow input)
# Reproduce a finding:  <build>/fuzz/<target> <build>/fuzz-artifacts/<run>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_PER_RUN=${FUZZ_SECONDS:-20}
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${FUZZ_JOBS:-1}
MAX_RUNS=${FUZZ_RUNS:-}
USE_DICT=${FUZZ_DICT:-0}
NICE=${FUZZ_NICE:-0}
TIMEOUT=${FUZZ_TIMEOUT:-10}
CXX_BIN=${FUZZ_CXX:-$(command -v clang++-14 || command -v clang++)}

# run name : target : seed folder : dictionary (- for none). The whole-image targets run
# once per file system; a run is named after its target, or target-seeds when they differ.
runs=(
    recordlens_fuzz:recordlens_fuzz:recordlens_fuzz:ntfs
    ntfs_record_fuzz:ntfs_record_fuzz:ntfs_record_fuzz:ntfs
    ntfs_runlist_fuzz:ntfs_runlist_fuzz:ntfs_runlist_fuzz:-
    fat32_boot_fuzz:fat32_boot_fuzz:fat32_boot_fuzz:fat32
    fat32_dirent_fuzz:fat32_dirent_fuzz:fat32_dirent_fuzz:fat32
    volume_image_fuzz-image_fat32:volume_image_fuzz:image_fat32:fat32
    volume_image_fuzz-image_ntfs:volume_image_fuzz:image_ntfs:ntfs
    engine_image_fuzz-image_fat32:engine_image_fuzz:image_fat32:fat32
    engine_image_fuzz-image_ntfs:engine_image_fuzz:image_ntfs:ntfs
    write_pass_fuzz-image_fat32:write_pass_fuzz:image_fat32:fat32
    write_pass_fuzz-image_ntfs:write_pass_fuzz:image_ntfs:ntfs
    ini_fuzz:ini_fuzz:ini_fuzz:-
    language_fuzz:language_fuzz:language_fuzz:-
)
wanted=${FUZZ_TARGETS:-}
selected=()
targets=()
for r in "${runs[@]}"; do
    IFS=: read -r name t _ _ <<<"$r"
    if [ -n "$wanted" ] && [[ " $wanted " != *" $t "* && " $wanted " != *" $name "* ]]; then continue; fi
    selected+=("$r")
    [[ " ${targets[*]:-} " == *" $t "* ]] || targets+=("$t")
done
for w in $wanted; do
    known=0
    for r in "${runs[@]}"; do
        IFS=: read -r name t _ _ <<<"$r"
        [ "$w" = "$name" ] || [ "$w" = "$t" ] && known=1
    done
    [ "$known" = 1 ] || { echo "fuzz.sh: no target or run named $w"; exit 2; }
done
[ ${#selected[@]} -gt 0 ] || { echo "fuzz.sh: nothing to run"; exit 2; }

extra=()
# Until the top-level CMakeLists.txt adds fuzz/ itself, attach it from outside.
if ! grep -q 'add_subdirectory(fuzz)' CMakeLists.txt; then
    extra+=("-DCMAKE_PROJECT_INCLUDE=$ROOT/fuzz/attach.cmake")
fi
if command -v ccache >/dev/null; then extra+=("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"); fi
cmake -S . -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX_BIN" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -fno-sanitize-recover=all" \
    -DTIDEWELL_SANITIZE=fuzzer-no-link,address,undefined -DTIDEWELL_BUILD_FUZZ=ON \
    -DTIDEWELL_BUILD_TESTS=OFF -DTIDEWELL_BUILD_BENCH=OFF -DTIDEWELL_BUILD_GUI=OFF "${extra[@]}" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target "${targets[@]}"

SEEDS="$BUILD/fuzz-seeds"
bash fuzz/make-seeds.sh "$SEEDS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# Figures of one run from its log, as "executions coverage". Plain mode ends with its final
# statistics and prints "#N <event> cov: C" lines on the way. Fork mode prints no final
# statistics: the parent prints a line per finished worker job ("#N: cov: C ft: ..."), whose
# N adds up the executions of every worker so far. Figures not found read as "?".
figures() {
    local log=$1 fork=$2 execs cov
    if [ "$fork" = 1 ]; then
        execs=$(sed -n 's/^#\([0-9]*\): cov: .*/\1/p' "$log" | tail -1)
        cov=$(sed -n 's/^#[0-9]*: cov: \([0-9]*\).*/\1/p' "$log" | tail -1)
    else
        execs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -1)
        [ -n "$execs" ] || execs=$(sed -n 's/^#\([0-9]*\)[[:space:]].*cov: .*/\1/p' "$log" | tail -1)
        cov=$(sed -n 's/^#[0-9]*[[:space:]].*cov: \([0-9]*\).*/\1/p' "$log" | tail -1)
    fi
    echo "${execs:-?} ${cov:-?}"
}

# The seeds kept in fuzz/corpus/<folder>/ as a folder libFuzzer reads: whole images are kept
# gzip-compressed (they are mostly zeros) and unpacked here.
kept() {
    local out="$BUILD/fuzz-kept/$1" f
    rm -rf "$out"
    mkdir -p "$out"
    for f in "fuzz/corpus/$1"/*; do
        [ -f "$f" ] || continue
        case $f in
        *.gz) gzip -dc "$f" >"$out/$(basename "$f" .gz)" ;;
        *) cp "$f" "$out/" ;;
        esac
    done
    echo "$out"
}

failed=()
summary=()
for r in "${selected[@]}"; do
    IFS=: read -r name t seeds dict <<<"$r"
    corpus="$BUILD/fuzz-corpus/$name"
    artifacts="$BUILD/fuzz-artifacts/$name"
    log="$BUILD/fuzz-logs/$name.log"
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    echo "== $name: ${SECONDS_PER_RUN}s${MAX_RUNS:+ or $MAX_RUNS runs}, $JOBS job(s)"
    args=(-max_total_time="$SECONDS_PER_RUN" -timeout="$TIMEOUT" -rss_limit_mb=2560 -print_final_stats=1
          -artifact_prefix="$artifacts/")
    [ -n "$MAX_RUNS" ] && args+=(-runs="$MAX_RUNS")
    # Whole images: libFuzzer's own limit (1 MiB) would cut the NTFS seed short.
    [[ $seeds == image_* ]] && args+=(-max_len=2097152)
    [ "$USE_DICT" = 1 ] && [ -f "fuzz/dict/$dict.dict" ] && args+=(-dict="$ROOT/fuzz/dict/$dict.dict")
    # Fork mode ignores timeouts and out-of-memory by default; here they are findings too.
    [ "$JOBS" -gt 1 ] && args+=(-fork="$JOBS" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
    dirs=("$corpus" "$SEEDS/$seeds")
    for d in $(printf '%s\n' "$seeds" "$name" | sort -u); do
        [ -d "fuzz/corpus/$d" ] && dirs+=("$(kept "$d")")
    done
    before=$(find "$artifacts" -type f | wc -l)
    started=$(date +%s)
    status=0
    nice -n "$NICE" "$BUILD/fuzz/$t" "${args[@]}" "${dirs[@]}" >"$log" 2>&1 || status=$?
    took=$(( $(date +%s) - started ))
    found=$(( $(find "$artifacts" -type f | wc -l) - before ))
    read -r execs cov < <(figures "$log" "$([ "$JOBS" -gt 1 ] && echo 1 || echo 0)")
    if [ "$status" -eq 0 ]; then
        summary+=("$(printf '%-32s ok    %11s runs  cov %6s  %5ss  findings 0' "$name" "$execs" "$cov" "$took")")
    else
        failed+=("$name")
        summary+=("$(printf '%-32s FAIL  %11s runs  cov %6s  %5ss  findings %s (exit %s), see %s' \
            "$name" "$execs" "$cov" "$took" "$found" "$status" "$log")")
        grep -E 'ERROR: |runtime error|SUMMARY|Test unit written|deadly signal|timeout' "$log" | head -12 || true
    fi
done
echo
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found faults in: ${failed[*]}"
    exit 1
fi
echo "fuzzing: every requested run went ${SECONDS_PER_RUN}s${MAX_RUNS:+ (or $MAX_RUNS runs)} without a fault"
