#!/usr/bin/env bash
# A volume's run in the window beside the same run of the CLI: for each method, the window's
# scheduled run (bench/window_pass: the analysis and the pass, the window shown on the
# offscreen platform, its map drawn on the window thread) and `tidewell-cli defrag`, each on
# a fresh copy of IMAGE (the image itself is never written) with the page cache warm,
# PASS_RUNS times (default 3); figures are medians of the wall time. Method analyze times
# the analysis alone (`window_pass IMAGE analyze` beside `tidewell-cli analyze`).
#   bash bench/window_vs_cli.sh TIDEWELL_CLI WINDOW_PASS IMAGE [METHOD...]
# WINDOW_PASS: the build's bench/window_pass. METHOD: defrag, fast, deep, analyze (default
# the first three). Prints one line per method:  method  window s  cli s  ratio
set -uo pipefail
cli=${1:?usage: window_vs_cli.sh TIDEWELL_CLI WINDOW_PASS IMAGE [METHOD...]}
window=${2:?usage: window_vs_cli.sh TIDEWELL_CLI WINDOW_PASS IMAGE [METHOD...]}
image=${3:?usage: window_vs_cli.sh TIDEWELL_CLI WINDOW_PASS IMAGE [METHOD...]}
shift 3
methods=("$@")
[ ${#methods[@]} -gt 0 ] || methods=(defrag fast deep)
runs=${PASS_RUNS:-3}
cold=0
. "$(dirname "${BASH_SOURCE[0]}")/pass_bench_common.sh"
bench_setup window
export QT_QPA_PLATFORM=offscreen TIDEWELL_WORKER_PRIORITY=${TIDEWELL_WORKER_PRIORITY:-normal}

printf '%-8s %9s %9s %6s\n' method window_s cli_s ratio
for method in "${methods[@]}"; do
    : >"$work/windows"
    : >"$work/clis"
    failed=
    for _ in $(seq 1 "$runs"); do
        fresh_copy
        out=$("$window" "$work/pass.img" "$method" 2>"$work/window.log") || { failed=window; break; }
        echo "${out%% *}" >>"$work/windows"
        fresh_copy
        job=(defrag "$work/pass.img" --method "$method")
        [ "$method" != analyze ] || job=(analyze "$work/pass.img")
        start=$(now)
        "$cli" "${job[@]}" --json "$work/r.json" >"$work/cli.log" 2>&1 || { failed=cli; break; }
        since "$start" >>"$work/clis"
    done
    [ -z "$failed" ] || { echo "$method: the $failed run failed"; continue; }
    w=$(median <"$work/windows")
    c=$(median <"$work/clis")
    awk -v m="$method" -v w="$w" -v c="$c" 'BEGIN{printf "%-8s %9.3f %9.3f %6.2f\n", m, w, c, w / c}'
done
