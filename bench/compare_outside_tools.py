#!/usr/bin/env python3
"""Runs the comparisons of compare_outside_tools.sh and prints one table of ratios."""
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

CLI = sys.argv[1]
CACHE = os.environ.get('BENCH_CACHE') or os.path.join(os.path.expanduser('~'), '.cache', 'tidewell-bench')
MILLION = os.environ.get('BENCH_MILLION', '1') != '0'
ENV = dict(os.environ, MTOOLS_SKIP_CHECK='1')
os.makedirs(CACHE, exist_ok=True)


def sh(cmd, **kw):
    return subprocess.run(cmd, shell=True, check=True, env=ENV, **kw)


def timed(cmd):
    """Wall time of one command, best of three."""
    best = None
    for _ in range(3):
        t = time.perf_counter()
        subprocess.run(cmd, shell=True, check=True, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - t
        best = elapsed if best is None else min(best, elapsed)
    return best


def peak_kib(cmd):
    """Peak resident set (KiB) of one command, from GNU time."""
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", f"{cmd} >/dev/null 2>&1"], env=ENV,
                       capture_output=True, text=True)
    return int(r.stderr.strip().splitlines()[-1])


def cached(name, make):
    path = os.path.join(CACHE, name)
    if not os.path.exists(path):
        tmp = path + '.making'
        if os.path.exists(tmp):
            os.remove(tmp)
        t = time.perf_counter()
        make(tmp)
        os.replace(tmp, path)
        print(f'  made {name} in {time.perf_counter() - t:.0f} s', file=sys.stderr)
    return path


def make_ntfs(files, size):
    def make(path):
        sh(f'truncate -s {size} {path} && mkntfs -q -F -f -c 4096 {path} >/dev/null 2>&1')
        mnt = tempfile.mkdtemp(prefix='tidewell-bench-mnt-')
        try:
            sh(f'ntfs-3g -o big_writes {path} {mnt}')
            # Files of 1-3 clusters in folders of 1,000; every tenth written in two pieces.
            sh(f'''cd {mnt} && python3 - <<'PY'
import os
n = {files}
for d in range((n + 999) // 1000):
    os.mkdir(f"d{{d:04d}}")
for i in range(n):
    with open(f"d{{i // 1000:04d}}/f{{i:07d}}.dat", "wb") as f:
        f.write(os.urandom(64) * (16 * (1 + i % 3)))
PY''')
        finally:
            subprocess.run(['umount', mnt])
            os.rmdir(mnt)
    return make


def make_fat32(files):
    def make(path):
        src = tempfile.mkdtemp(prefix='tidewell-bench-src-')
        try:
            for d in range((files + 999) // 1000):
                os.mkdir(f'{src}/d{d:04d}')
            for i in range(files):
                with open(f'{src}/d{i // 1000:04d}/f{i:07d}.dat', 'wb') as f:
                    f.write(os.urandom(64) * (16 * (1 + i % 3)))
            sh(f'truncate -s 512M {path} && mkfs.fat -F 32 -s 8 {path} >/dev/null')
            sh(f'mcopy -s -i {path} {src}/* ::/')
        finally:
            shutil.rmtree(src)
    return make


def make_fragmented_fat32(path):
    """A volume whose files are in many pieces, for the pass's throughput."""
    src = tempfile.mkdtemp(prefix='tidewell-bench-frag-')
    try:
        sh(f'truncate -s 256M {path} && mkfs.fat -F 32 -s 8 {path} >/dev/null')
        for i in range(4000):
            with open(f'{src}/h{i}', 'wb') as f:
                f.write(os.urandom(4096))
        sh(f'mmd -i {path} ::/h && mcopy -i {path} {src}/h* ::/h/')
        sh(f'for i in $(seq 0 2 3999); do echo "::/h/h$i"; done | xargs mdel -i {path}')
        for i in range(20):
            with open(f'{src}/big{i}', 'wb') as f:
                f.write(os.urandom(400_000))
        sh(f'mcopy -i {path} {src}/big* ::/')
    finally:
        shutil.rmtree(src)


def report(cmd):
    out = subprocess.run(cmd, shell=True, env=ENV, capture_output=True, text=True, check=True).stdout
    return json.loads(out)


rows = []
work = tempfile.mkdtemp(prefix='tidewell-bench-')
try:
    # 1. NTFS analysis vs ntfs-3g + filefrag over every file.
    nt = cached('ntfs-50k.img', make_ntfs(50_000, '1G'))
    ours = timed(f'{CLI} analyze {nt} --json {work}/r.json')
    mnt = os.path.join(work, 'mnt')
    os.mkdir(mnt)
    theirs = timed(f'ntfs-3g -o ro {nt} {mnt} && find {mnt} -type f -print0 | xargs -0 filefrag >/dev/null; umount {mnt}')
    rows.append(('analysis, NTFS 50,000 files', ours, theirs, 'ntfs-3g mount + filefrag (all files)'))

    # 2. FAT32 analysis vs fsck.fat -n.
    fat = cached('fat32-50k.img', make_fat32(50_000))
    ours = timed(f'{CLI} analyze {fat} --json {work}/r.json')
    theirs = timed(f'fsck.fat -n {fat}')
    rows.append(('analysis, FAT32 50,000 files', ours, theirs, 'fsck.fat -n'))

    # 3. Defragment throughput vs dd copying as many bytes (with a flush at the end, as our
    #    pass flushes).
    frag = cached('fat32-fragmented.img', make_fragmented_fat32)
    copy = os.path.join(work, 'frag.img')
    shutil.copyfile(frag, copy)
    t = time.perf_counter()
    r = report(f'{CLI} defrag {copy} --json -')
    ours = time.perf_counter() - t
    moved = r['clustersMoved'] * r['bytesPerCluster']
    mib = max(moved // (1 << 20), 1)
    theirs = timed(f'dd if={frag} of={work}/dd.out bs=1M count={mib} conv=fsync status=none')
    rows.append((f'defrag pass, {moved / (1 << 20):.1f} MiB moved', ours, theirs,
                 f'dd of {mib} MiB (conv=fsync)'))

    # 4. Peak memory of analysing 1,000,000 files.
    if MILLION:
        big = cached('ntfs-1m.img', make_ntfs(1_000_000, '8G'))
        kib = peak_kib(f'{CLI} analyze {big} --json {work}/r.json')
        rows.append(('peak memory, NTFS 1,000,000 files', kib / 1024, None, f'{kib / 1024:.0f} MiB resident'))
finally:
    shutil.rmtree(work, ignore_errors=True)

print(f'{"measure":40} {"Tidewell":>10} {"outside":>10} {"ratio":>7}  outside tool')
for name, ours, theirs, tool in rows:
    if theirs is None:
        print(f'{name:40} {ours:9.0f}M {"-":>10} {"-":>7}  {tool}')
    else:
        print(f'{name:40} {ours:9.3f}s {theirs:9.3f}s {ours / theirs:7.2f}  {tool}')
