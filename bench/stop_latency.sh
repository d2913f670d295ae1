#!/usr/bin/env bash
# How long a stop waits on a slow disk: `tidewell-cli defrag` on a fresh warm copy of IMAGE
# with bench/slow_device's library preloaded (TIDEWELL_DEVICE_MIBS, default 20: every file
# the CLI writes behaves as if on a disk of that speed), interrupted (SIGINT, the CLI's
# Ctrl-C) AFTER seconds into the run; the figure is the time from the signal to the end of
# the command, which has then committed or abandoned what it held and marked the volume
# clean. One more run is not interrupted and gives the whole command's time. Each figure is
# the median of STOP_RUNS runs (default 3). The image itself is never written.
#   bash bench/stop_latency.sh TIDEWELL_CLI SLOW_DEVICE_SO IMAGE [METHOD [AFTER...]]
# SLOW_DEVICE_SO: the build's bench/libtidewell_slow_device.so. METHOD: defrag (default),
# fast or deep. AFTER: seconds (default 1 2 4). Prints one line per AFTER:
#   method  after_s  stop_wait_s   and a last line: method  whole_run_s
set -uo pipefail
cli=${1:?usage: stop_latency.sh TIDEWELL_CLI SLOW_DEVICE_SO IMAGE [METHOD [AFTER...]]}
slow=${2:?usage: stop_latency.sh TIDEWELL_CLI SLOW_DEVICE_SO IMAGE [METHOD [AFTER...]]}
image=${3:?usage: stop_latency.sh TIDEWELL_CLI SLOW_DEVICE_SO IMAGE [METHOD [AFTER...]]}
method=${4:-defrag}
shift $(($# < 4 ? $# : 4))
afters=("$@")
[ ${#afters[@]} -gt 0 ] || afters=(1 2 4)
runs=${STOP_RUNS:-3}
cold=0
. "$(dirname "${BASH_SOURCE[0]}")/pass_bench_common.sh"
bench_setup stop
export TIDEWELL_WORKER_PRIORITY=${TIDEWELL_WORKER_PRIORITY:-normal}
slow=$(cd "$(dirname "$slow")" && pwd)/$(basename "$slow")

# Runs the pass; with an argument, interrupts it that many seconds in and prints the wait
# from the signal to the end, else prints the whole run's time.
run() {
    fresh_copy
    local start stopped pid
    start=$(now)
    LD_PRELOAD="$slow" "$cli" defrag "$work/pass.img" --method "$method" --json "$work/r.json" >"$work/cli.log" 2>&1 &
    pid=$!
    if [ $# -eq 0 ]; then
        wait "$pid"
        since "$start"
        return
    fi
    sleep "$1"
    stopped=$(now)
    kill -INT "$pid" 2>/dev/null
    wait "$pid"
    since "$stopped"
}

printf '%-7s %8s %12s\n' method after_s stop_wait_s
for after in "${afters[@]}"; do
    for _ in $(seq 1 "$runs"); do run "$after"; done >"$work/waits"
    printf '%-7s %8s %12.3f\n' "$method" "$after" "$(median <"$work/waits")"
done
for _ in $(seq 1 "$runs"); do run; done >"$work/wholes"
printf '%-7s %21.3f (whole run)\n' "$method" "$(median <"$work/wholes")"
