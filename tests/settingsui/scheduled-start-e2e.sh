#!/usr/bin/env bash
# A scheduled start from end to end: the program writes its weekly job (the schedule is on in
# config.ini), then the service's ExecStart command line, read from the unit file as systemd
# reads it, runs the program with "/Schedule"; it defragments the FAT32 image that drives.ini
# lists as E: and scheduledisk names. Afterwards fsck.fat -n passes and every file's sum is
# unchanged.
#   scheduled-start-e2e.sh TIDEWELL_BINARY SOURCE_DIR FIXTURE_DIR
set -euo pipefail
PROGRAM=$1 SRC=$2 FIXTURES=$3

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-schedule.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT

bash "$SRC/tests/engine_e2e/make-e2e-images.sh" "$FIXTURES/e2e" fat32 >/dev/null
cp "$FIXTURES/e2e/fat32.img" "$tmp/E.img"
bash "$SRC/tests/crash/volume-sums.sh" fat32 "$tmp/E.img" > "$tmp/before.sums"

export APPDATA="$tmp/appdata" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run"
export TIDEWELL_REGISTRY_DIR="$tmp/registry" TIDEWELL_SYS_ROOT="$tmp/sys" TIDEWELL_DEV_ROOT="$tmp/dev"
export QT_QPA_PLATFORM=offscreen
config="$APPDATA/Norvane/Norvane Tidewell"
mkdir -p "$config" "$XDG_RUNTIME_DIR" "$tmp/sys/class/block" "$tmp/dev"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[Drives]\nE=%s\n' "$tmp/E.img" > "$config/drives.ini"
printf '[setting]\nStartWithWindows=0\nAutoCheckUpdate=0\n[Tidewell]\nEnableTidewell=0\n[Schedule]\nEnableSchedule=1\nDefragType=0\nscheduledisk=E\n' \
    > "$config/config.ini"

# 1. An ordinary start applies the settings, which writes the weekly job; then it is ended.
service="$XDG_CONFIG_HOME/systemd/user/jobwright-tidewell.job.service"
timer="${service%.service}.timer"
link="$XDG_CONFIG_HOME/systemd/user/timers.target.wants/jobwright-tidewell.job.timer"
"$PROGRAM" > "$tmp/first.log" 2>&1 & pids+=($!)
# The service is written first, then the timer, then the link that enables it.
for _ in $(seq 1 300); do [ -L "$link" ] && break; sleep 0.1; done
[ -L "$link" ] || { echo "no weekly job was written"; cat "$tmp/first.log"; exit 1; }
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true; pids=()
systemd-analyze --user verify "$service" "$timer"

# 2. The service's command line exactly as systemd reads it.
mapfile -t words < <(python3 - "$service" <<'PY'
import sys
line = next(l for l in open(sys.argv[1]) if l.startswith("ExecStart="))[len("ExecStart="):].rstrip("\n")
words, i = [], 0
while i < len(line):
    while i < len(line) and line[i] == " ": i += 1
    if i >= len(line): break
    quoted = line[i] == '"'; i += quoted; w = ""
    while i < len(line):
        c = line[i]
        if quoted and c == '"': i += 1; break
        if not quoted and c == " ": break
        if c == "\\": i += 1; c = line[i]
        elif c in "%$" and line[i + 1:i + 2] == c: i += 1
        w += c; i += 1
    words.append(w)
print("\n".join(words))
PY
)
[ "${words[1]}" = "/Schedule" ] || { echo "unexpected command line: ${words[*]}"; exit 1; }
"${words[@]}" > "$tmp/scheduled.log" 2>&1 & pids+=($!)

# 3. The finished run records E's time in config.ini; then the program is ended.
for _ in $(seq 1 1200); do grep -q '^E=' "$config/config.ini" && break; sleep 0.1; done
grep -q '^E=' "$config/config.ini" || { echo "the scheduled run did not finish"; cat "$tmp/scheduled.log"; exit 1; }
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true; pids=()

# 4. The outside checker and the file sums.
fsck.fat -n "$tmp/E.img"
bash "$SRC/tests/crash/volume-sums.sh" fat32 "$tmp/E.img" > "$tmp/after.sums"
diff "$tmp/before.sums" "$tmp/after.sums"
cmp -s "$FIXTURES/e2e/fat32.img" "$tmp/E.img" && { echo "the image was not changed by the run"; exit 1; }
echo "scheduled start: E: defragmented, fsck.fat clean, $(wc -l < "$tmp/after.sums") file sums unchanged"
