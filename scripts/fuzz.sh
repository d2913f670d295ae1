#!/usr/bin/env bash
# Builds the fuzz targets (clang 14, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each one for a bounded time from seeds made with the outside tools.
# Fails on any crash, hang, leak, out-of-memory or sanitizer report.
#
#   FUZZ_SECONDS=20 (per run)   FUZZ_BUILD_DIR=build-fuzz   FUZZ_TARGETS="ini_fuzz ..."
#   FUZZ_JOBS=1 (parallel workers per target, for longer local runs)
# Reproduce a finding:  <build>/fuzz/<target> <build>/fuzz-artifacts/<target>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_PER_RUN=${FUZZ_SECONDS:-20}
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${FUZZ_JOBS:-1}
CXX_BIN=${FUZZ_CXX:-$(command -v clang++-14 || command -v clang++)}

extra=()
# Until the top-level CMakeLists.txt adds fuzz/ itself, attach it from outside.
if ! grep -q 'add_subdirectory(fuzz)' CMakeLists.txt; then
    extra+=("-DCMAKE_PROJECT_INCLUDE=$ROOT/fuzz/attach.cmake")
fi
cmake -S . -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX_BIN" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -fno-sanitize-recover=all" \
    -DTIDEWELL_SANITIZE=fuzzer-no-link,address,undefined -DTIDEWELL_BUILD_FUZZ=ON \
    -DTIDEWELL_BUILD_TESTS=OFF -DTIDEWELL_BUILD_BENCH=OFF -DTIDEWELL_BUILD_GUI=OFF "${extra[@]}" >/dev/null

# target:seed-folder pairs; the whole-image targets run once per file system.
runs=(
    recordlens_fuzz:recordlens_fuzz
    ntfs_record_fuzz:ntfs_record_fuzz
    ntfs_runlist_fuzz:ntfs_runlist_fuzz
    fat32_boot_fuzz:fat32_boot_fuzz
    fat32_dirent_fuzz:fat32_dirent_fuzz
    volume_image_fuzz:image_fat32
    volume_image_fuzz:image_ntfs
    engine_image_fuzz:image_fat32
    engine_image_fuzz:image_ntfs
    ini_fuzz:ini_fuzz
    language_fuzz:language_fuzz
)
wanted=${FUZZ_TARGETS:-}
targets=()
for r in "${runs[@]}"; do
    t=${r%%:*}
    [ -n "$wanted" ] && [[ " $wanted " != *" $t "* ]] && continue
    [[ " ${targets[*]:-} " == *" $t "* ]] || targets+=("$t")
done
cmake --build "$BUILD" -j"$(nproc)" --target "${targets[@]}"

SEEDS="$BUILD/fuzz-seeds"
bash fuzz/make-seeds.sh "$SEEDS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
failed=()
summary=()
for r in "${runs[@]}"; do
    t=${r%%:*}
    seeds=${r#*:}
    [ -n "$wanted" ] && [[ " $wanted " != *" $t "* ]] && continue
    name="$t-$seeds"
    [ "$t" = "$seeds" ] && name=$t
    corpus="$BUILD/fuzz-corpus/$name"
    artifacts="$BUILD/fuzz-artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    log="$BUILD/fuzz-logs/$name.log"
    mkdir -p "$(dirname "$log")"
    echo "== $name: ${SECONDS_PER_RUN}s"
    args=(-max_total_time="$SECONDS_PER_RUN" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1
          -artifact_prefix="$artifacts/")
    [ "$JOBS" -gt 1 ] && args+=(-fork="$JOBS" -ignore_crashes=0)
    if "$BUILD/fuzz/$t" "${args[@]}" "$corpus" "$SEEDS/$seeds" >"$log" 2>&1; then
        execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
        summary+=("$(printf '%-34s ok    %9s runs  cov %s' "$name" "${execs:-?}" "${cov:-?}")")
    else
        failed+=("$name")
        summary+=("$(printf '%-34s FAIL  see %s' "$name" "$log")")
        grep -E 'ERROR: |runtime error|SUMMARY|Test unit written|deadly signal|timeout' "$log" | head -12 || true
    fi
done
echo
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found faults in: ${failed[*]}"
    exit 1
fi
echo "fuzzing: every target ran ${SECONDS_PER_RUN}s without a fault"
