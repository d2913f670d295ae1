#!/usr/bin/env bash
# The long crash sweep, for local runs (not in the test suite): every pass of both file
# systems and all three methods is stopped at every one of its writes (CRASH_POINTS=all, or
# a number of points spread over the pass), each stop judged as the suite's crash sweep
# judges it: outside tools read every file against the original checksums, the outside
# checker may find only what an interrupted move leaves (never a cross-linked, truncated
# or lost file), and the next open cleans the leftovers. Prints the figures the README
# quotes.
#   bash tests/crash/crash-sweep-long.sh [BUILD_DIR]
#   CRASH_POINTS (default all)  CRASH_JOBS (default 2)  CRASH_ONLY="fat32/defrag ntfs/deep"
#   CRASH_KEEP=DIR keeps the state of every faulty stop
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
cmake --build "$build" --target tidewell-cli tidewell_crash_at_write >/dev/null || exit 1
export CRASH_POINTS=${CRASH_POINTS:-all}
logs=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-crash-long.XXXXXX")
start=$(date +%s)
one() { # fs method
    nice -n 19 bash "$here/crash-sweep.sh" "$1" "$2" "$build/src/cli/tidewell-cli" \
        "$build/tests/crash/libtidewell_crash_at_write.so" "$build/fixtures/crash" >"$logs/$1-$2.log" 2>&1
    echo "$1 $2: exit $? after $(( $(date +%s) - start )) s"
}
# The images are made once, before the sweeps share them.
bash "$here/make-crash-images.sh" "$build/fixtures/crash" || exit 1
running=0
for fs in fat32 ntfs; do
    for method in defrag fast deep; do
        if [ -n "${CRASH_ONLY:-}" ] && [[ " $CRASH_ONLY " != *" $fs/$method "* ]]; then continue; fi
        if [ "$running" -ge "${CRASH_JOBS:-2}" ]; then wait -n; running=$((running - 1)); fi
        one "$fs" "$method" &
        running=$((running + 1))
    done
done
wait
status=0
for f in "$logs"/*.log; do
    cat "$f"
    grep -q '^FAULT' "$f" && status=1
    grep -q 'points tried' "$f" || status=1
done
echo "long crash sweep: $(( $(date +%s) - start )) s, logs in $logs"
exit $status
