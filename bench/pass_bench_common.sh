# What bench/pass_throughput.sh and bench/pass_io_floor.sh share, sourced by both after they
# have set `image` (the image the passes run on, never written itself) and `cold` (1: drop
# the page cache before every timed run instead of warming it).
#   bench_setup NAME   a work folder for the runs (removed on exit), the CLI's system, device
#                      and settings roots inside it, and `py`
# fresh_copy puts a new copy of the image at "$work/pass.img".
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

bench_setup() {
    py=/usr/bin/python3
    [ -x "$py" ] || py=python3
    work=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/sys/class/block" "$work/dev" "$work/appdata"
    export TIDEWELL_SYS_ROOT="$work/sys" TIDEWELL_DEV_ROOT="$work/dev" APPDATA="$work/appdata"
}

drop_cache() { sync && echo 1 >/proc/sys/vm/drop_caches; }
# The copy, with no settings or move journal left from the run before (nor a replay's scratch
# journal), written to the disk (the pass's first flush would otherwise write back the whole
# copy: 40-50 ms of a 0.15 s FAT32 defragment pass), its pages in memory or dropped
# (bench/warm_cache.py: a large sparse image only where it holds data).
fresh_copy() {
    rm -rf "$work/appdata"/* "$work/pass.img" "$work/journal.scratch"
    cp --sparse=always "$image" "$work/pass.img"
    sync "$work/pass.img"
    if [ "$cold" = 1 ]; then drop_cache; else "$py" "$here/warm_cache.py" "$work/pass.img"; fi
}
median() { sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }
# Wall time to a tenth of a millisecond (GNU time's is in hundredths, a tenth of a short dd).
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN{printf "%.4f\n", b - a}'; }
