#!/usr/bin/env bash
# Whether two builds of the CLI make the same decisions on one image: each runs the pass on
# its own copy of IMAGE (the image itself is never written), and then the two copies must be
# equal byte for byte, the two JSON reports equal but for the elapsed time, and the two
# sequences of writes to the image (offset and length of every pwrite, in order, as strace
# records them) equal too, so the same moves came in the same order.
#   bash bench/same_decisions.sh OLD_CLI NEW_CLI IMAGE METHOD
# METHOD: defrag, fast, deep (any --method the CLI takes). PRELOAD=path/to/lib.so is put in
# LD_PRELOAD of both runs. The workers run at normal priority (TIDEWELL_WORKER_PRIORITY), so
# that a busy disk does not hold the idle-class worker back: a group's bound follows how long
# its commits take. Needs bash, coreutils, python3 and strace. Exit status 0 when everything
# matched, 1 otherwise.
set -uo pipefail
export TIDEWELL_WORKER_PRIORITY=${TIDEWELL_WORKER_PRIORITY:-normal}
old=${1:?usage: same_decisions.sh OLD_CLI NEW_CLI IMAGE METHOD}
new=${2:?usage: same_decisions.sh OLD_CLI NEW_CLI IMAGE METHOD}
image=${3:?usage: same_decisions.sh OLD_CLI NEW_CLI IMAGE METHOD}
method=${4:?usage: same_decisions.sh OLD_CLI NEW_CLI IMAGE METHOD}
work=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-same.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sys/class/block" "$work/dev" "$work/appdata"
export TIDEWELL_SYS_ROOT="$work/sys" TIDEWELL_DEV_ROOT="$work/dev" APPDATA="$work/appdata"

run() {  # run NAME CLI
    cp --sparse=always "$image" "$work/$1.img"
    strace -f -qq -y --seccomp-bpf -e trace=pwrite64 -e signal=none -o "$work/$1.strace" \
        env ${PRELOAD:+LD_PRELOAD="$PRELOAD"} "$2" defrag "$work/$1.img" --method "$method" --json "$work/$1.json" \
        >"$work/$1.log" 2>&1 || { echo "$1: the pass failed: $(tail -2 "$work/$1.log")"; return 1; }
    # "PID pwrite64(FD<PATH>, "..."..., LENGTH, OFFSET) = N" -> "OFFSET LENGTH N", the image's
    # writes only (not the move journal's)
    grep -F "/$1.img>" "$work/$1.strace" |
        sed -nE 's/.*pwrite64\([0-9]+<[^>]*>, .*, ([0-9]+), ([0-9]+)\) += (-?[0-9]+).*/\2 \1 \3/p' >"$work/$1.writes"
}
run old "$old" || exit 1
run new "$new" || exit 1

status=0
if cmp -s "$work/old.img" "$work/new.img"; then echo "image:  identical"; else echo "image:  DIFFERENT ($(cmp "$work/old.img" "$work/new.img" | head -1))"; status=1; fi
if python3 - "$work/old.json" "$work/new.json" <<'PY'
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:3])
for r in (a, b):
    r.pop('elapsed', None)
sys.exit(0 if a == b else 1)
PY
then echo "report: identical ($(python3 -c "import json,sys; r=json.load(open(sys.argv[1])); print(r['clustersMoved'], 'clusters moved,', len(r['entries']), 'entries')" "$work/new.json"))"
else echo "report: DIFFERENT"; status=1; fi
if cmp -s "$work/old.writes" "$work/new.writes"; then echo "writes: identical ($(wc -l <"$work/new.writes") in the same order)"
else echo "writes: DIFFERENT ($(wc -l <"$work/old.writes") and $(wc -l <"$work/new.writes"))"; status=1; fi
exit $status
