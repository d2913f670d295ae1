#!/usr/bin/python3
"""The power-loss sweep.

tidewell-cli defragments a fragmented image once with power_record preloaded, which logs
every write to the volume, every flush of it, and every flush of a file or folder below
the configuration folder (the move journal). From that log the sweep rebuilds the states
a power cut could leave at crash points spread over the whole pass: the original image,
every write flushed before the point, and a subset of the writes after the last flush
(none, all, every prefix and seeded random subsets), beside the configuration folder as
it was last flushed (a file counts only as its last flushed content, a folder entry only
once its folder was flushed). Each distinct state is judged as the crash sweep judges a
stop:
  - every file's content, read by the outside tools, equals the original;
  - the outside checker (fsck.fat -n, ntfsfix -n) finds only what an interrupted move may
    leave (the dirty mark, allocated clusters no file uses, $MFTMirr one record behind);
  - tidewell-cli opens the volume again with that journal. FAT32: it cleans and completes
    a pass, fsck.fat fully clean, every file unchanged, the journal empty. NTFS: it either
    refuses without writing a byte, or its pass leaves a volume the checker finds clean with
    every file unchanged and $MFTMirr in step.

  power-sweep.py FS METHOD TIDEWELL_CLI RECORD_LIB IMAGE_DIR [options]
    --points N    flush intervals to crash in (default 4; 0: every one, the long form)
    --subsets N   seeded random subsets per crash point (default 20)
    --rows FILE   kept crash states (rows "fs method point subset", see power-rows.txt)
    --seed N      seed of the random subsets (default 17)
    --keep DIR    copy every faulty state (image, configuration folder) there
"""
import argparse
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG_SUB = os.path.join("Norvane", "Norvane Tidewell")
STOPPED = 0x5A


# --- the recorded pass ---------------------------------------------------------------

class Trace:
    """The event log of one pass and the volume writes' bytes."""

    def __init__(self, path):
        self.events = []   # ('W', off, len, dataOff) ('F',) ('R', off, len) ('N', ino) ('S', ino, len, dataOff) ('D', path, {name: (ino, kind)})
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            for raw in f:
                parts = raw.rstrip("\n").split("\t")
                kind = parts[0]
                if kind == "W":
                    self.events.append(("W", int(parts[1]), int(parts[2]), int(parts[3])))
                elif kind == "F":
                    self.events.append(("F",))
                elif kind == "R":
                    self.events.append(("R", int(parts[1]), int(parts[2])))
                elif kind == "N":
                    self.events.append(("N", int(parts[1])))
                elif kind == "S":
                    self.events.append(("S", int(parts[1]), int(parts[2]), int(parts[3])))
                elif kind == "D":
                    entries = {}
                    for i in range(2, len(parts) - 1, 2):
                        entries[parts[i]] = (int(parts[i + 1][:-1]), parts[i + 1][-1])
                    self.events.append(("D", parts[1], entries))
                else:
                    raise SystemExit("power-sweep: unknown event in the trace: " + raw)
        with open(path + ".data", "rb") as f:
            self.data = f.read()
        self.writes = [e for e in self.events if e[0] == "W"]

    def payload(self, write):
        return self.data[write[3]:write[3] + write[2]]


class Config:
    """The configuration folder as a power cut leaves it: folders as last flushed, files
    with the content of their last flush (empty when created and never flushed)."""

    def __init__(self, base_entries, base_files):
        self.dirs = dict(base_entries)     # path -> {name: (ino, kind)} as last made durable
        self.files = dict(base_files)      # ino -> bytes as last made durable

    def copy(self):
        c = Config({}, {})
        c.dirs = dict(self.dirs)
        c.files = dict(self.files)
        return c

    def apply(self, event, trace):
        if event[0] == "N":
            self.files[event[1]] = b""
        elif event[0] == "S":
            self.files[event[1]] = trace.data[event[3]:event[3] + event[2]]
        elif event[0] == "D":
            self.dirs[event[1]] = event[2]

    def tree(self):
        """{relative path: bytes or None for a folder} of what is durable."""
        out = {}

        def walk(path):
            for name, (ino, kind) in sorted(self.dirs.get(path, {}).items()):
                rel = name if path == "." else path + "/" + name
                if kind == "d":
                    out[rel] = None
                    walk(rel)
                else:
                    out[rel] = self.files.get(ino, b"")
        walk(".")
        return out


def scan_base(root):
    """The configuration folder before the pass: taken as durable."""
    entries, files = {}, {}
    for d, subdirs, names in os.walk(root):
        rel = os.path.relpath(d, root)
        listing = {}
        for n in subdirs:
            listing[n] = (os.lstat(os.path.join(d, n)).st_ino, "d")
        for n in names:
            st = os.lstat(os.path.join(d, n))
            listing[n] = (st.st_ino, "f")
            with open(os.path.join(d, n), "rb") as f:
                files[st.st_ino] = f.read()
        entries[rel] = listing
    return entries, files


def tree_key(tree):
    h = hashlib.md5()
    for path in sorted(tree):
        h.update(path.encode("utf-8", "surrogateescape") + b"\0")
        h.update(b"<dir>" if tree[path] is None else hashlib.md5(tree[path]).digest())
    return h.hexdigest()


# --- crash points and states ---------------------------------------------------------

class Point:
    """What is durable after the first `at` events, and what may or may not have landed."""

    def __init__(self, at, durable, pending, config):
        self.at = at
        self.durable = durable      # frozenset of write numbers surely on the volume
        self.pending = pending      # write numbers after the last flush, in order
        self.config = config        # the durable configuration tree


def crash_points(trace, base_config):
    """Every crash point of the pass: after each event (0 = before the first)."""
    points = []
    durable, pending = set(), []
    config = base_config.copy()
    numbers = {}
    interval = 0
    intervals = []
    points.append(Point(0, frozenset(), [], config.tree()))
    intervals.append(interval)
    for at, e in enumerate(trace.events, start=1):
        if e[0] == "W":
            numbers[at] = len(numbers)
            pending.append(numbers[at])
        elif e[0] == "F":
            durable.update(pending)
            pending = []
            interval += 1
        elif e[0] == "R":
            lo, hi = e[1], e[1] + e[2]
            landed = [w for w in pending if trace.writes[w][1] < hi and lo < trace.writes[w][1] + trace.writes[w][2]]
            durable.update(landed)
            pending = [w for w in pending if w not in landed]
        else:
            config.apply(e, trace)
        points.append(Point(at, frozenset(durable), list(pending), config.tree()))
        intervals.append(interval)
    return points, intervals


def subsets(pending, count, rng):
    """None, all, every prefix, then `count` random subsets: lists of write numbers."""
    out = [[], list(pending)]
    out += [pending[:k] for k in range(1, len(pending))]
    for _ in range(count):
        out.append([w for w in pending if rng.random() < 0.5])
    return out


def parse_rows(path, fs, method):
    """Kept crash states: "fs method point subset" where point is "flush:N" (just before
    the N-th volume flush, 1-based; negative counts from the end), "event:N", or
    "dirflush:PATH:N" (just after the N-th flush of that configuration folder), and subset
    is "none", "all", "prefix:K" or "writes:I,J,..." (positions in the pending writes)."""
    rows = []
    if not path:
        return rows
    with open(path, encoding="utf-8") as f:
        for raw in f:
            raw = raw.split("#", 1)[0].strip()
            if not raw:
                continue
            parts = raw.split()
            if len(parts) != 4:
                raise SystemExit("power-sweep: a row needs four fields: " + raw)
            if parts[0] in (fs, "*") and parts[1] in (method, "*"):
                rows.append((parts[2], parts[3], raw))
    return rows


def resolve_row(trace, points, point_spec, subset_spec):
    kind, _, rest = point_spec.partition(":")
    at = None
    if kind == "event":
        at = int(rest)
    elif kind == "flush":
        flushes = [i for i, e in enumerate(trace.events, start=1) if e[0] == "F"]
        n = int(rest)
        idx = n - 1 if n > 0 else len(flushes) + n
        if 0 <= idx < len(flushes):
            at = flushes[idx] - 1
    elif kind == "dirflush":
        folder, _, n = rest.rpartition(":")
        hits = [i for i, e in enumerate(trace.events, start=1) if e[0] == "D" and e[1] == folder]
        if 0 < int(n) <= len(hits):
            at = hits[int(n) - 1]
    if at is None or not 0 <= at < len(points):
        return None
    p = points[at]
    if subset_spec == "none":
        chosen = []
    elif subset_spec == "all":
        chosen = list(p.pending)
    elif subset_spec.startswith("prefix:"):
        chosen = p.pending[:int(subset_spec[7:])]
    elif subset_spec.startswith("writes:"):
        idx = [int(x) for x in subset_spec[7:].split(",") if x]
        chosen = [p.pending[i] for i in idx if i < len(p.pending)]
    else:
        raise SystemExit("power-sweep: unknown subset " + subset_spec)
    return p, chosen


# --- the judge -----------------------------------------------------------------------

class Judge:
    def __init__(self, fs, method, cli, work, sums_file):
        self.fs, self.method, self.cli, self.work = fs, method, cli, work
        self.want = load_sums(open(sums_file, encoding="utf-8", errors="replace").read())
        with open(os.path.join(HERE, "fsck-fat-allowed.re"), encoding="utf-8") as f:
            self.allowed_fat = re.compile(f.read().strip())
        self.torn_mirror = 0

    def run(self, args, env=None):
        return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                              text=True, errors="replace")

    def sums(self, img):
        """{path: (md5, size)} as the outside tools read the volume, or None."""
        mnt = tempfile.mkdtemp(dir=self.work)
        try:
            if self.fs == "fat32":
                if self.run(["mcopy", "-s", "-n", "-m", "-i", img, "::/", mnt + "/"]).returncode != 0:
                    return None
                return walk_sums(mnt)
            if self.run(["ntfs-3g", "-o", "ro", img, mnt]).returncode != 0:
                return None
            try:
                return walk_sums(mnt)
            finally:
                if self.run(["umount", mnt]).returncode != 0:
                    self.run(["umount", "-l", mnt])
        finally:
            shutil.rmtree(mnt, ignore_errors=True)

    def mended_copy(self, img):
        copy = os.path.join(self.work, "mended.img")
        shutil.copyfile(img, copy)
        self.run(["ntfsfix", copy])
        return copy

    def bytes_lost(self, img):
        have = self.sums(img)
        if have is None and self.fs == "ntfs":
            # ntfs-3g refuses a volume whose $MFTMirr is behind $MFT; read a mended copy.
            have = self.sums(self.mended_copy(img))
        if have is None:
            return -1
        lost = sum(size for path, (md5, size) in self.want.items() if have.get(path, (None,))[0] != md5)
        return lost + sum(size for path, (md5, size) in have.items() if path not in self.want)

    def checker(self, img):
        """Problems the outside checker finds beyond what an interrupted move may leave."""
        if self.fs == "fat32":
            out = self.run(["fsck.fat", "-n", img]).stdout
            return [l for l in out.splitlines() if not self.allowed_fat.match(l)][:5]
        out = self.run(["ntfsfix", "-n", img]).stdout
        if "Comparing $MFTMirr to $MFT... FAILED" in out:
            self.torn_mirror += 1
            out = self.run(["ntfsfix", "-n", self.mended_copy(img)]).stdout
        return [l for l in out.splitlines() if re.search("corrupt|error|mismatch|FAILED", l, re.I)][:5]

    def judge(self, img, appdata, env):
        """Faults of one crash state (empty: sound) and how the next open went."""
        faults = []
        lost = self.bytes_lost(img)
        if lost != 0:
            faults.append(f"{lost} bytes of file content lost or changed")
        problems = self.checker(img)
        if problems:
            faults.append("the outside checker finds: " + " | ".join(problems))
        before = file_md5(img)
        again = self.run([self.cli, "defrag", img, "--method", self.method], env=env)
        after = file_md5(img)
        tail = " | ".join(again.stdout.strip().splitlines()[-2:])
        if self.fs == "fat32":
            if again.returncode != 0:
                return faults + [f"the next pass did not complete (exit {again.returncode}): {tail}"], "refused"
            lost = self.bytes_lost(img)
            if lost != 0:
                faults.append(f"after the next pass {lost} bytes of file content differ")
            fsck = self.run(["fsck.fat", "-n", img])
            extra = [l for l in fsck.stdout.splitlines()
                     if not re.match(r"^(fsck\.fat |Checking|Starting|/.*[0-9]+ files, [0-9]+/[0-9]+ clusters|\s*$)", l)]
            if fsck.returncode != 0 or extra:
                faults.append("fsck.fat -n is not clean after the next pass: " + " | ".join(extra[:3]))
            journal = os.path.join(appdata, CONFIG_SUB, "journal")
            if os.path.isdir(journal) and os.listdir(journal):
                faults.append("the move journal entry was left after the next pass")
            return faults, "untouched" if after == before else "cleaned"
        if "Comparing $MFTMirr to $MFT... FAILED" in self.run(["ntfsfix", "-n", img]).stdout:
            faults.append("the next pass left $MFTMirr behind $MFT")
        if after == before:
            return faults, "untouched" if again.returncode == 0 else "refused"
        if again.returncode != 0:
            return faults + [f"the next pass wrote to the volume and then failed: {tail}"], "refused"
        lost = self.bytes_lost(img)
        if lost != 0:
            faults.append(f"after the next pass {lost} bytes of file content differ")
        problems = self.checker(img)
        if problems:
            faults.append("the volume is not clean after the next pass: " + " | ".join(problems))
        # No cluster left allocated that no file owns ($Bitmap against every runlist), and no
        # journal entry left behind.
        accounting = self.run(["ntfsresize", "-i", "-f", "-n", img]).stdout
        if "Accounting clusters" not in accounting or "mismatch" in accounting:
            faults.append("after the next pass $Bitmap and the runlists disagree: " +
                          " | ".join(l for l in accounting.splitlines() if "mismatch" in l.lower())[:300])
        journal = os.path.join(appdata, CONFIG_SUB, "journal")
        if os.path.isdir(journal) and os.listdir(journal):
            faults.append("the move journal entry was left after the next pass")
        return faults, "cleaned"


def load_sums(text):
    out = {}
    for line in text.splitlines():
        if line:
            md5, size, path = line.split(" ", 2)
            out[path] = (md5, int(size))
    return out


def walk_sums(root):
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            with open(p, "rb") as f:
                data = f.read()
            out[os.path.relpath(p, root)] = (hashlib.md5(data).hexdigest(), len(data))
    return out


def file_md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def build_image(pristine, img, trace, writes):
    shutil.copyfile(pristine, img)
    with open(img, "r+b") as f:
        for w in sorted(writes):
            e = trace.writes[w]
            f.seek(e[1])
            f.write(trace.payload(e))


def build_config(appdata, tree):
    shutil.rmtree(appdata, ignore_errors=True)
    os.makedirs(appdata)
    for rel in sorted(tree):
        p = os.path.join(appdata, rel)
        if tree[rel] is None:
            os.makedirs(p, exist_ok=True)
        else:
            with open(p, "wb") as f:
                f.write(tree[rel])


# --- the sweep -----------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("fs", choices=["fat32", "ntfs"])
    ap.add_argument("method", choices=["defrag", "fast", "deep"])
    ap.add_argument("cli")
    ap.add_argument("record_lib")
    ap.add_argument("images")
    ap.add_argument("--points", type=int, default=4)
    ap.add_argument("--subsets", type=int, default=20)
    ap.add_argument("--rows")
    ap.add_argument("--seed", type=int, default=17)
    ap.add_argument("--keep")
    a = ap.parse_args()

    if subprocess.run(["bash", os.path.join(HERE, "make-crash-images.sh"), a.images]).returncode != 0:
        sys.exit("cannot make the crash images")
    pristine = os.path.join(a.images, a.fs + ".img")
    # A tmpfs keeps the many short passes' flushes cheap; any folder works.
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = tempfile.mkdtemp(prefix=f"tidewell-power-{a.fs}-{a.method}.", dir=os.environ.get("TMPDIR", shm))
    try:
        sys.exit(sweep(a, pristine, work))
    finally:
        subprocess.run(["umount", "-l", work], stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


def sweep(a, pristine, work):
    img = os.path.join(work, "vol.img")
    appdata = os.path.join(work, "appdata")
    env = dict(os.environ)
    # The drive table looks at empty /sys and /dev trees: no host block device is probed.
    for d in ("sys/class/block", "dev"):
        os.makedirs(os.path.join(work, d))
    env.update(MTOOLS_SKIP_CHECK="1", APPDATA=appdata,
               TIDEWELL_SYS_ROOT=os.path.join(work, "sys"), TIDEWELL_DEV_ROOT=os.path.join(work, "dev"))
    # A user who has run Tidewell before: the configuration folder exists.
    os.makedirs(os.path.join(appdata, CONFIG_SUB))
    base = Config(*scan_base(appdata))
    judge = Judge(a.fs, a.method, a.cli, work, os.path.join(a.images, a.fs + ".sums"))

    # The pass, recorded; it must succeed and leave a clean volume.
    shutil.copyfile(pristine, img)
    trace_path = os.path.join(work, "trace")
    rec_env = dict(env, LD_PRELOAD=a.record_lib, TIDEWELL_POWER_TRACE=trace_path,
                   TIDEWELL_POWER_VOLUME=img, TIDEWELL_POWER_CONFIG=appdata)
    full = judge.run([a.cli, "defrag", img, "--method", a.method], env=rec_env)
    if full.returncode != 0:
        print(f"the recorded pass failed (exit {full.returncode}):\n" + "\n".join(full.stdout.splitlines()[-5:]))
        return 1
    trace = Trace(trace_path)
    faults = []
    if not trace.writes:
        print("the recorded pass wrote nothing: no crash state to build")
        return 1
    # The log must hold every write: replaying all of it gives the image the pass left.
    replayed = os.path.join(work, "replayed.img")
    build_image(pristine, replayed, trace, range(len(trace.writes)))
    if file_md5(replayed) != file_md5(img):
        faults.append(("record", "replaying every recorded write does not give the image the pass left"))
    if judge.bytes_lost(img) != 0:
        faults.append(("record", "the uninterrupted pass changed file content"))
    if judge.checker(img):
        faults.append(("record", "the checker finds faults after an uninterrupted pass"))
    judge.torn_mirror = 0

    points, intervals = crash_points(trace, base)
    flushes = sum(1 for e in trace.events if e[0] == "F")
    last_interval = intervals[-1]
    if a.points <= 0 or a.points > last_interval:
        chosen_intervals = set(range(last_interval + 1))
    else:
        chosen_intervals = {(i * last_interval) // max(a.points - 1, 1) for i in range(a.points)}
    chosen = [p for p, iv in zip(points, intervals) if iv in chosen_intervals]

    # Every state to judge, once: (durable writes, the subset, the journal) identify it.
    states = {}

    def add(point, subset, why):
        writes = frozenset(point.durable) | frozenset(subset)
        key = (writes, tree_key(point.config))
        if key not in states:
            states[key] = (point, sorted(subset), why)

    for row_point, row_subset, raw in parse_rows(a.rows, a.fs, a.method):
        resolved = resolve_row(trace, points, row_point, row_subset)
        if resolved is None:
            faults.append(("row", f"the kept crash state '{raw}' does not exist in this pass"))
            continue
        add(resolved[0], resolved[1], "row " + raw)
    for p in chosen:
        rng = random.Random(a.seed * 1_000_003 + p.at)
        for s in subsets(p.pending, a.subsets, rng):
            add(p, s, f"event:{p.at}")

    outcomes = {"untouched": 0, "cleaned": 0, "refused": 0}
    files_checked = 0
    lost_total = 0
    for n, (key, (point, subset, why)) in enumerate(states.items(), start=1):
        writes, _ = key
        build_image(pristine, img, trace, writes)
        tree = point.config
        build_config(appdata, tree)
        found, outcome = judge.judge(img, appdata, env)
        outcomes[outcome] += 1
        files_checked += len(judge.want)
        for f in found:
            m = re.match(r"(?:after the next pass )?(-?\d+) bytes", f)
            if m:
                lost_total += max(int(m.group(1)), 0)
        if found:
            pos = [point.pending.index(w) for w in subset]
            label = f"{why}, {len(point.durable)} writes flushed, landed of the {len(point.pending)} after: {pos}"
            for f in found:
                faults.append((label, f))
            if a.keep:
                dest = os.path.join(a.keep, f"{a.fs}-{a.method}-{n}")
                os.makedirs(dest, exist_ok=True)
                build_image(pristine, os.path.join(dest, "vol.img"), trace, writes)
                build_config(os.path.join(dest, "appdata"), tree)

    print(f"power-loss sweep {a.fs}/{a.method}: {len(trace.writes)} writes and {flushes} flushes in the pass, "
          f"{len(chosen)} crash points in {len(chosen_intervals)} of {last_interval + 1} flush intervals, "
          f"{len(states)} distinct crash states judged, {files_checked} files checked, {lost_total} bytes lost")
    if a.fs == "fat32":
        print(f"  next pass: {outcomes['cleaned']} cleaned and defragmented (fsck.fat clean, files unchanged), "
              f"{outcomes['untouched']} with nothing to write, {outcomes['refused']} not completed")
    else:
        print(f"  next open: {outcomes['untouched']} untouched and nothing to do, {outcomes['cleaned']} written and left clean, "
              f"{outcomes['refused']} refused without writing")
        print(f"  states with $MFTMirr behind $MFT (no data lost; the next pass rewrote the mirror): {judge.torn_mirror}")
    for where, what in faults[:40]:
        print(f"FAULT ({a.fs} {a.method}, {where}): {what}")
    if faults:
        print(f"{len(faults)} faults")
        return 1
    return 0


if __name__ == "__main__":
    main()
