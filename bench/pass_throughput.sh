#!/usr/bin/env bash
# A pass's throughput beside dd copying as many bytes with conv=fdatasync, with the figures a
# shared machine cannot spoil beside the wall time: CPU time and the number of flushes.
#   bash bench/pass_throughput.sh TIDEWELL_CLI IMAGE [METHOD...]
# METHOD: defrag, fast, deep (default all three). Each pass runs PASS_RUNS times (default 3)
# on a fresh copy of IMAGE in TMPDIR (the image itself is never written), page cache warm
# (bench/warm_cache.py: a large sparse image only where it holds data) unless PASS_COLD says
# otherwise; wall and CPU (user + system) are the medians of those runs,
# and so is dd's time. One more run, not timed, goes under `strace -c --seccomp-bpf` to count
# its fsync/fdatasync and pwrite calls: a traced pass takes two to three times as long, so it
# is never the timed one.
# PASS_COLD=1 (root) drops the page cache before every timed pass and every dd instead of
# reading the copy first: the figure for a volume whose data is not in memory.
# The workers run at normal processor and I/O priority (TIDEWELL_WORKER_PRIORITY=normal unless
# set otherwise), like dd: at the idle class a pass would wait for every other process of a
# busy machine. PRELOAD=path/to/lib.so is put in the pass's LD_PRELOAD.
# FLUSH_DELAY=path/to/libtidewell_flush_delay.so (bench/flush_delay.cpp) makes every flush of
# the pass and of dd TIDEWELL_FLUSH_DELAY_MS longer (default 8 ms), as on a disk that empties
# its write cache for each. Prints one line per method:
#   method  MiB moved  wall s  user+sys s  MiB/s  dd MiB/s  ratio  flushes  writes
set -uo pipefail
cli=${1:?usage: pass_throughput.sh TIDEWELL_CLI IMAGE [METHOD...]}
image=${2:?usage: pass_throughput.sh TIDEWELL_CLI IMAGE [METHOD...]}
shift 2
methods=("$@")
[ ${#methods[@]} -gt 0 ] || methods=(defrag fast deep)
runs=${PASS_RUNS:-3}
cold=${PASS_COLD:-0}
preload="${PRELOAD:-}${PRELOAD:+${FLUSH_DELAY:+ }}${FLUSH_DELAY:-}"
export TIDEWELL_WORKER_PRIORITY=${TIDEWELL_WORKER_PRIORITY:-normal}
. "$(dirname "${BASH_SOURCE[0]}")/pass_bench_common.sh"
bench_setup pass
pass() { # method [wrapper...]
    local method=$1
    shift
    "$@" env ${preload:+"LD_PRELOAD=$preload"} "$cli" defrag "$work/pass.img" --method "$method" \
        --json "$work/r.json" >"$work/out.log" 2>&1
}

printf '%-7s %9s %8s %10s %8s %9s %6s %8s %8s\n' method MiB wall_s cpu_s MiB/s dd_MiB/s ratio flushes writes
for method in "${methods[@]}"; do
    : >"$work/walls"
    : >"$work/cpus"
    failed=
    for _ in $(seq 1 "$runs"); do
        fresh_copy
        start=$(now)
        pass "$method" /usr/bin/time -f '%U %S' -o "$work/time" || { failed=1; break; }
        since "$start" >>"$work/walls"
        read -r user sys <"$work/time"
        awk -v u="$user" -v s="$sys" 'BEGIN{print u + s}' >>"$work/cpus"
    done
    [ -z "$failed" ] || { echo "$method: the pass failed: $(tail -2 "$work/out.log")"; continue; }
    bytes=$("$py" -c "import json,sys; r=json.load(open(sys.argv[1])); print(r['clustersMoved']*r['bytesPerCluster'])" "$work/r.json")
    fresh_copy
    pass "$method" strace -f -c --seccomp-bpf -o "$work/strace" -e trace=fsync,fdatasync,pwrite64 ||
        { echo "$method: the counted pass failed: $(tail -2 "$work/out.log")"; continue; }
    flushes=$(awk '$NF=="fsync"||$NF=="fdatasync"{n+=$4} END{print n+0}' "$work/strace")
    writes=$(awk '$NF=="pwrite64"{n+=$4} END{print n+0}' "$work/strace")
    mib=$(( bytes / 1048576 )); [ "$mib" -gt 0 ] || mib=1
    : >"$work/dds"
    for _ in $(seq 1 "$runs"); do
        [ "$cold" != 1 ] || drop_cache
        start=$(now)
        env ${FLUSH_DELAY:+"LD_PRELOAD=$FLUSH_DELAY"} dd if="$image" of="$work/dd.out" bs=1M count="$mib" conv=fdatasync status=none
        since "$start" >>"$work/dds"
        rm -f "$work/dd.out"
    done
    "$py" - "$method" "$bytes" "$(median <"$work/walls")" "$(median <"$work/cpus")" "$(median <"$work/dds")" "$mib" \
        "$flushes" "$writes" <<'PY'
import sys
m, b, wall, cpu, dd, mib, fl, wr = sys.argv[1], int(sys.argv[2]), *map(float, sys.argv[3:6]), int(sys.argv[6]), sys.argv[7], sys.argv[8]
ours = b / (1 << 20) / max(wall, 1e-3)
theirs = mib / max(dd, 1e-3)
print(f'{m:7} {b / (1 << 20):9.1f} {wall:8.3f} {cpu:10.2f} {ours:8.1f} {theirs:9.1f} {ours / theirs:6.2f} {fl:>8} {wr:>8}')
PY
done
