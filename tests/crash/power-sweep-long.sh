#!/usr/bin/env bash
# The long power-loss sweep, for local runs: every crash point of every recorded pass (after
# each event of the pass, so every flush boundary and every point between), each with no
# lost write, all of them, every prefix and POWER_SUBSETS seeded random subsets of the
# writes since the last flush, both file systems and all three methods. Prints the figures
# the README quotes.
#   bash tests/crash/power-sweep-long.sh [BUILD_DIR]
#   POWER_SUBSETS (default 20)  POWER_JOBS (default 2)  POWER_KEEP=DIR keeps faulty states
#   POWER_POINTS (default 0: every flush interval) crashes in that many intervals only
#   POWER_ONLY="fat32/fast ntfs/deep" picks passes
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
cmake --build "$build" --target tidewell-cli tidewell_power_record >/dev/null || exit 1
py=/usr/bin/python3
[ -x "$py" ] || py=python3
logs=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-power-long.XXXXXX")
keep=()
[ -n "${POWER_KEEP:-}" ] && keep=(--keep "$POWER_KEEP")
start=$(date +%s)
one() { # fs method
    nice -n 19 "$py" "$here/power-sweep.py" "$1" "$2" "$build/src/cli/tidewell-cli" \
        "$build/tests/crash/libtidewell_power_record.so" "$build/fixtures/crash" --points "${POWER_POINTS:-0}" \
        --subsets "${POWER_SUBSETS:-20}" --rows "$here/power-rows.txt" "${keep[@]}" >"$logs/$1-$2.log" 2>&1
    echo "$1 $2: exit $? after $(( $(date +%s) - start )) s"
}
running=0
for fs in fat32 ntfs; do
    for method in defrag fast deep; do
        if [ -n "${POWER_ONLY:-}" ] && [[ " $POWER_ONLY " != *" $fs/$method "* ]]; then continue; fi
        if [ "$running" -ge "${POWER_JOBS:-2}" ]; then wait -n; running=$((running - 1)); fi
        one "$fs" "$method" &
        running=$((running + 1))
    done
done
wait
status=0
for f in "$logs"/*.log; do
    cat "$f"
    grep -q '^FAULT' "$f" && status=1
    grep -q 'distinct crash states judged' "$f" || status=1
done
echo "long power-loss sweep: $(( $(date +%s) - start )) s, logs in $logs"
exit $status
