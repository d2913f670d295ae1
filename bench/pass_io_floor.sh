#!/usr/bin/env bash
# How much of a pass is its own I/O: the pass is recorded once under strace (every read,
# read-ahead request, write, flush and write-back request on the volume and the move
# journal, in order), and the record is then replayed by io_replay with nothing in between. The replay's time is the
# floor of that pass on this device: the same calls with none of the planning, parsing and
# checking, so no work on the pass's code can bring the pass below it; only other moves
# (fewer, larger, more sequential writes) could.
#   bash bench/pass_io_floor.sh TIDEWELL_CLI IO_REPLAY IMAGE [METHOD...]
# IO_REPLAY: the build's bench/io_replay. METHOD: defrag, fast, deep (default all three).
# Every timed run, pass or replay, is on a fresh copy of IMAGE in TMPDIR (the image itself is
# never written) with the page cache warm (bench/warm_cache.py), PASS_RUNS times (default 3); figures are medians.
# PASS_COLD=1 (root) drops the page cache before every timed pass and replay instead: the
# floor for a volume whose data is not in memory.
# The workers run at normal priority (TIDEWELL_WORKER_PRIORITY), like the replay. The
# journal's slot files are replayed as one scratch file. Prints one line per method:
#   method  MiB moved  calls  pass s  replay s  replay without flushes s  share  floor MiB/s
# share: the replay's time as a part of the pass's; floor MiB/s: the bytes moved over the
# replay's time, the most this pass's calls allow on this device.
set -uo pipefail
cli=${1:?usage: pass_io_floor.sh TIDEWELL_CLI IO_REPLAY IMAGE [METHOD...]}
replay=${2:?usage: pass_io_floor.sh TIDEWELL_CLI IO_REPLAY IMAGE [METHOD...]}
image=${3:?usage: pass_io_floor.sh TIDEWELL_CLI IO_REPLAY IMAGE [METHOD...]}
shift 3
methods=("$@")
[ ${#methods[@]} -gt 0 ] || methods=(defrag fast deep)
runs=${PASS_RUNS:-3}
cold=${PASS_COLD:-0}
. "$(dirname "${BASH_SOURCE[0]}")/pass_bench_common.sh"
bench_setup floor
export TIDEWELL_WORKER_PRIORITY=normal

pass() { "$cli" defrag "$work/pass.img" --method "$1" --json "$work/r.json" >"$work/out.log" 2>&1; }

# strace -f -y lines -> io_replay calls. A call another thread interrupted comes in two
# lines ("<unfinished ...>", then "<... NAME resumed>"): they are joined first.
to_calls() {
    "$py" - "$1" "$work/pass.img" >"$2" <<'PY'
import re, sys
trace, volume = sys.argv[1], sys.argv[2]
waiting, lines = {}, []
for line in open(trace, errors='replace'):
    pid, _, rest = line.rstrip('\n').partition(' ')
    rest = rest.lstrip()  # strace pads short process numbers
    if rest.endswith('<unfinished ...>'):
        waiting[pid] = rest[:-len('<unfinished ...>')].rstrip()
        continue
    m = re.match(r'<\.\.\. \w+ resumed>(.*)', rest)
    if m:
        rest = waiting.pop(pid, '') + m.group(1)
    lines.append(rest)
call = re.compile(r'(\w+)\(\d+<([^>]*)>(.*)\) += (-?\d+)')
for rest in lines:
    m = call.match(rest)
    if not m:
        continue
    name, path, args, rc = m.groups()
    if path == volume:
        file = 'v'
    elif '.move.' in path:
        file = 'j'
    else:
        continue
    nums = re.findall(r', (\d+)', args)
    if name in ('pread64', 'pwrite64'):
        print('R' if name == 'pread64' else 'W', file, nums[-1], nums[-2])
    elif name == 'preadv2':
        length = re.search(r'iov_len=(\d+)', args)
        print('N', file, nums[-1], length.group(1))
    elif name in ('fdatasync', 'fsync'):
        print('F', file, 0, 0)
    elif name == 'sync_file_range':
        print('S', file, nums[0], nums[1])
    elif name == 'fadvise64' and 'POSIX_FADV_WILLNEED' in args:
        print('A', file, nums[0], nums[1])
    elif name == 'ftruncate':
        print('T', file, 0, nums[0])
PY
}

printf '%-7s %9s %8s %8s %9s %10s %6s %10s\n' method MiB calls pass_s replay_s no_flush_s share floor_MiB/s
for method in "${methods[@]}"; do
    fresh_copy
    strace -f -qq -y --seccomp-bpf -e trace=pread64,preadv2,pwrite64,fdatasync,fsync,sync_file_range,ftruncate,fadvise64 \
        -e signal=none -o "$work/strace" "$cli" defrag "$work/pass.img" --method "$method" --json "$work/r.json" \
        >"$work/out.log" 2>&1 || { echo "$method: the recorded pass failed: $(tail -2 "$work/out.log")"; continue; }
    to_calls "$work/strace" "$work/calls"
    [ -s "$work/calls" ] || { echo "$method: no calls on the volume in the record"; continue; }
    bytes=$("$py" -c "import json,sys; r=json.load(open(sys.argv[1])); print(r['clustersMoved']*r['bytesPerCluster'])" "$work/r.json")
    : >"$work/passes"
    : >"$work/replays"
    : >"$work/bare"
    failed=
    for _ in $(seq 1 "$runs"); do
        fresh_copy
        start=$(now)
        pass "$method" || { failed="the pass failed: $(tail -2 "$work/out.log")"; break; }
        since "$start" >>"$work/passes"
        fresh_copy
        "$replay" "$work/calls" "$work/pass.img" "$work/journal.scratch" >>"$work/replays" || { failed="the replay failed"; break; }
        fresh_copy
        "$replay" "$work/calls" "$work/pass.img" "$work/journal.scratch" --no-flush >>"$work/bare" || { failed="the replay failed"; break; }
    done
    [ -z "$failed" ] || { echo "$method: $failed"; continue; }
    "$py" - "$method" "$bytes" "$(wc -l <"$work/calls")" "$(median <"$work/passes")" "$(median <"$work/replays")" \
        "$(median <"$work/bare")" <<'PY'
import sys
m, b, n, p, r, bare = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), *map(float, sys.argv[4:7])
mib = b / (1 << 20)
print(f'{m:7} {mib:9.1f} {n:8} {p:8.3f} {r:9.3f} {bare:10.3f} {r / max(p, 1e-3):6.2f} {mib / max(r, 1e-3):10.1f}')
PY
done
