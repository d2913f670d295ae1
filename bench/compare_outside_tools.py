#!/usr/bin/env python3
"""Runs the comparisons of compare_outside_tools.sh and prints one table of ratios.

   compare_outside_tools.py CLI            every measure, one table
   compare_outside_tools.py CLI make NAME  only make (and cache) one image: ntfs-50k, fat32-50k, ntfs-1m

Every time is the median of three runs, with the page cache warm (one untimed run first)."""
import json
import resource
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CLI = os.path.abspath(sys.argv[1])
CACHE = os.environ.get('BENCH_CACHE') or '/work/bench-cache'
MILLION = int(os.environ.get('BENCH_MILLION_FILES', '1000000'))
ENV = dict(os.environ, MTOOLS_SKIP_CHECK='1')
os.makedirs(CACHE, exist_ok=True)

FILES = 50_000          # files on each 50,000-file image after fragmenting
FILL = 2 * 47_000       # 4 KiB fillers written first; every other one is deleted again
BIG = FILES - FILL // 2  # larger files written into the holes, so most of them are in pieces
BIG_SIZE = 48 * 1024    # twelve 4 KiB clusters


def log(msg):
    print(f'[{time.strftime("%H:%M:%S")}] {msg}', file=sys.stderr, flush=True)


def sh(cmd, **kw):
    return subprocess.run(cmd, shell=True, check=True, env=ENV, executable='/bin/bash', **kw)


def run_quiet(cmd):
    subprocess.run(cmd, shell=True, check=True, env=ENV, executable='/bin/bash',
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


class Times:
    """Median wall and median CPU (user + system) seconds of a command's runs."""

    def __init__(self, wall, cpu):
        self.wall, self.cpu = wall, cpu


def timed(cmd, runs=3):
    """Median times of `runs` runs, after one untimed run that warms the page cache."""
    run_quiet(cmd)
    walls, cpus = [], []
    for _ in range(runs):
        c, t = children_cpu(), time.perf_counter()
        run_quiet(cmd)
        walls.append(time.perf_counter() - t)
        cpus.append(children_cpu() - c)
    return Times(statistics.median(walls), statistics.median(cpus))


def peak_kib(cmd):
    """Peak resident set (KiB) of one command, from GNU time."""
    r = subprocess.run(['/usr/bin/time', '-f', '%M', 'bash', '-c', f'{cmd} >/dev/null 2>&1'], env=ENV,
                       capture_output=True, text=True, check=True)
    return int(r.stderr.strip().splitlines()[-1])


def cached(name, make):
    path = os.path.join(CACHE, name)
    if not os.path.exists(path):
        tmp = path + '.making'
        if os.path.exists(tmp):
            os.remove(tmp)
        t = time.perf_counter()
        log(f'making {name}')
        make(tmp)
        os.replace(tmp, path)
        log(f'made {name} in {time.perf_counter() - t:.0f} s')
    return path


class Mount:
    """An ntfs-3g mount of an image in a temporary folder; unmounted on leaving, even on errors."""

    def __init__(self, image, options=''):
        self.image, self.options = image, options

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix='tidewell-bench-mnt-')
        sh(f'ntfs-3g {self.options} {self.image} {self.dir}')
        return self

    def check(self):
        # Never write into the host folder underneath if the mount went away.
        if subprocess.run(['mountpoint', '-q', self.dir]).returncode != 0:
            raise RuntimeError(f'{self.dir} is not a mount point')

    def __exit__(self, *exc):
        if subprocess.run(['mountpoint', '-q', self.dir]).returncode == 0:
            subprocess.run(['umount', self.dir], check=False)
        os.rmdir(self.dir)


def host_tree(root, count, size, prefix, per_dir=1000):
    """count files of `size` random bytes in folders of per_dir, named <prefix>NNNN/fNNNNNNN.dat."""
    blob = os.urandom(size + 4096)
    for i in range(count):
        d = f'{root}/{prefix}{i // per_dir:04d}'
        if i % per_dir == 0:
            os.mkdir(d)
        with open(f'{d}/f{i:07d}.dat', 'wb') as f:
            f.write(blob[i % 4096:i % 4096 + size])


def fragmenting_trees(base):
    """The two host trees every 50,000-file image is made from: fillers, then larger files."""
    fill, big = f'{base}/fill', f'{base}/big'
    os.mkdir(fill)
    os.mkdir(big)
    host_tree(fill, FILL, 4096, 'a')
    host_tree(big, BIG, BIG_SIZE, 'b')
    return fill, big


def make_ntfs_50k(path):
    base = tempfile.mkdtemp(prefix='tidewell-bench-src-')
    try:
        fill, big = fragmenting_trees(base)
        sh(f'truncate -s 1G {path} && mkntfs -q -F -f -c 4096 {path} >/dev/null 2>&1')
        with Mount(path, '-o big_writes') as m:
            m.check()
            sh(f'cp -a {fill}/. {m.dir}/')
            m.check()
            sh(f"find {m.dir} -name 'f*[13579].dat' -delete")
            # ntfs-3g hands out clusters going forwards from the last one it gave, so a plug file
            # first takes the free space past the fillers; whatever the plug leaves free is (mostly)
            # the 4 KiB holes, and the larger files written next are cut into pieces there. The
            # plug's size comes from the image's own free space, never from the host's.
            m.check()
            st = os.statvfs(m.dir)
            holes = (FILL // 2) * 4096
            plug_mib = max(0, (st.f_bavail * st.f_frsize - holes) >> 20)
            sh(f'dd if=/dev/zero of={m.dir}/plug bs=1M count={plug_mib} status=none')
            m.check()
            sh(f'cp -a {big}/. {m.dir}/')
            os.remove(f'{m.dir}/plug')
    finally:
        shutil.rmtree(base)


def fat_free_clusters(image):
    """Free clusters as fsck.fat -n counts them ("N files, USED/TOTAL clusters")."""
    out = subprocess.run(['fsck.fat', '-n', image], capture_output=True, text=True, env=ENV).stdout
    used, total = out.strip().splitlines()[-1].rsplit(' ', 2)[-2].split('/')
    return int(total) - int(used)


def make_fat32_50k(path):
    base = tempfile.mkdtemp(prefix='tidewell-bench-src-')
    try:
        fill, big = fragmenting_trees(base)
        sh(f'truncate -s 1G {path} && mkfs.fat -F 32 -s 8 {path} >/dev/null')
        sh(f'mcopy -s -i {path} {fill}/* ::/')
        dirs = sorted(os.listdir(fill))
        sh('mdel -i ' + path + ' ' + ' '.join(f"'::/{d}/f*[13579].dat'" for d in dirs))
        # mcopy hands out clusters going forwards from the last one it gave: a plug file takes
        # the free space past the fillers, so the larger files written next land in the 4 KiB
        # holes. The plug is a sparse host file sized from the image's free space; deleting it
        # afterwards leaves the free room a defragment pass needs.
        plug_clusters = max(0, fat_free_clusters(path) - FILL // 2 - 64)
        sh(f'truncate -s {plug_clusters * 4096} {base}/plug && mcopy -i {path} {base}/plug ::/PLUG')
        sh(f'mcopy -s -i {path} {big}/* ::/')
        sh(f'mdel -i {path} ::/PLUG')
    finally:
        shutil.rmtree(base)


def make_ntfs_many(count):
    """count empty files (each needs its own MFT record) in folders of 1,000."""
    def make(path):
        base = tempfile.mkdtemp(prefix='tidewell-bench-src-')
        try:
            for d in range((count + 999) // 1000):
                os.mkdir(f'{base}/m{d:04d}')
                for i in range(min(1000, count - d * 1000)):
                    open(f'{base}/m{d:04d}/e{i:04d}', 'wb').close()
            size = max(1, (count * 1024 * 2) // (1 << 30) + 1)
            sh(f'truncate -s {size}G {path} && mkntfs -q -F -f -c 4096 {path} >/dev/null 2>&1')
            with Mount(path, '-o big_writes') as m:
                m.check()
                sh(f'cp -a {base}/. {m.dir}/')
        finally:
            shutil.rmtree(base)
    return make


IMAGES = {
    'ntfs-50k': ('ntfs-50k.img', make_ntfs_50k),
    'fat32-50k': ('fat32-50k.img', make_fat32_50k),
    'ntfs-1m': (f'ntfs-{MILLION}.img', make_ntfs_many(MILLION)),
}

if len(sys.argv) > 3 and sys.argv[2] == 'make':
    name, make = IMAGES[sys.argv[3]]
    print(cached(name, make))
    sys.exit(0)


def loop_device(image):
    return subprocess.run(['losetup', '-f', '--show', '-r', image], check=True, capture_output=True,
                          text=True).stdout.strip()


def defrag_throughput(image, work):
    """Median over three passes, each on a fresh copy of `image`: (seconds, bytes moved). The time
    is the whole command's wall time, analysis and closing flush included."""
    copy = os.path.join(work, 'pass.img')
    runs = []
    for _ in range(3):
        shutil.copyfile(image, copy)
        run_quiet(f'cat {copy} >/dev/null')
        t = time.perf_counter()
        out = subprocess.run([CLI, 'defrag', copy, '--json', '-'], env=ENV, capture_output=True,
                             text=True, check=True).stdout
        elapsed = time.perf_counter() - t
        r = json.loads(out)
        runs.append((elapsed, r['clustersMoved'] * r['bytesPerCluster']))
    os.remove(copy)
    runs.sort()
    return runs[1]


def main():
    # (measure, Tidewell, outside, ratio of wall times, ratio of CPU times, target, passed)
    rows = []

    def ratio_row(measure, ours, theirs, tool, limit, at_most=True):
        """ours / theirs for 'at most' targets, theirs / ours (how many times faster) otherwise."""
        wall = ours.wall / theirs.wall if at_most else theirs.wall / ours.wall
        cpu = ours.cpu / theirs.cpu if at_most else theirs.cpu / ours.cpu
        ok = wall <= limit if at_most else wall >= limit
        rows.append((measure, f'{ours.wall:.3f}s', f'{theirs.wall:.3f}s {tool}', f'{wall:.2f}', f'{cpu:.2f}',
                     f'{"<=" if at_most else ">="} {limit}', ok))

    work = tempfile.mkdtemp(prefix='tidewell-bench-')
    try:
        nt = cached(*IMAGES['ntfs-50k'])
        fat = cached(*IMAGES['fat32-50k'])
        analyze = lambda img: f'{CLI} analyze {img} --json {work}/r.json'

        # NTFS analysis beside listing every entry of the volume.
        ours_nt = timed(analyze(nt))
        ratio_row('NTFS 50k: analyze / ntfsls -R', ours_nt, timed(f'ntfsls -R -a {nt}'), 'ntfsls -R', 1.5)

        # NTFS analysis beside asking for every file's extents one by one. A plain ntfs-3g mount
        # answers no FIEMAP and no FIBMAP (filefrag finds 0 extents); a block-device (fuseblk)
        # mount of a read-only loop device answers FIBMAP, so filefrag sees real extents there.
        # ntfs-3g runs as a daemon, so its CPU time is missing from the outside CPU figure.
        loop = loop_device(nt)
        mnt = os.path.join(work, 'mnt')
        os.mkdir(mnt)
        try:
            per_file = timed(f'ntfs-3g -o ro,blkdev {loop} {mnt} && mountpoint -q {mnt} && '
                             f'find {mnt} -type f -print0 | xargs -0 filefrag >/dev/null; '
                             f'mountpoint -q {mnt} && umount {mnt}')
        finally:
            subprocess.run(['umount', mnt], stderr=subprocess.DEVNULL)
            subprocess.run(['losetup', '-d', loop])
        ratio_row('NTFS 50k: filefrag per file / analyze (x faster)', ours_nt, per_file,
                  'loop+ntfs-3g blkdev+filefrag', 50, at_most=False)

        # FAT32 analysis beside the checker and the recursive listing.
        ours_fat = timed(analyze(fat))
        ratio_row('FAT32 50k: analyze / fsck.fat -n', ours_fat, timed(f'fsck.fat -n {fat}'), 'fsck.fat -n', 0.5)
        ratio_row('FAT32 50k: analyze / mdir -/', ours_fat, timed(f'mdir -/ -i {fat} ::/'), 'mdir -/', 3)

        # A defragment pass's throughput beside dd writing as many bytes and flushing them.
        for label, image in (('NTFS', nt), ('FAT32', fat)):
            secs, moved = defrag_throughput(image, work)
            if moved == 0:
                rows.append((f'{label} 50k: defrag pass', f'{secs:.3f}s', 'nothing moved', '-', '-',
                             '>= 0.5', False))
                continue
            mib = max(1, moved // (1 << 20))
            dd = timed(f'dd if={image} of={work}/dd.out bs=1M count={mib} conv=fdatasync status=none')
            ours_bps, dd_bps = moved / secs, mib * (1 << 20) / dd.wall
            rows.append((f'{label} 50k: defrag MiB/s / dd MiB/s ({moved / (1 << 20):.0f} MiB)',
                         f'{ours_bps / (1 << 20):.1f}MiB/s', f'{dd_bps / (1 << 20):.1f}MiB/s dd fdatasync',
                         f'{ours_bps / dd_bps:.2f}', '-', '>= 0.5', ours_bps / dd_bps >= 0.5))

        # Peak memory of analysing the many-file NTFS image.
        if MILLION > 0:
            big = cached(*IMAGES['ntfs-1m'])
            run_quiet(f'cat {big} >/dev/null')
            kib = peak_kib(analyze(big))
            with open(f'{work}/r.json') as f:
                n = json.load(f)['files']
            rows.append((f'NTFS {n} files: analyze peak RSS', f'{kib / 1024:.0f}MiB', '-', '-', '-',
                         '<= 300MiB', kib / 1024 <= 300))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f'{"measure":52} {"Tidewell":>12}  {"outside":40} {"wall":>6} {"cpu":>6}  {"target":10} result')
    for measure, ours, theirs, wall, cpu, target, ok in rows:
        print(f'{measure:52} {ours:>12}  {theirs:40} {wall:>6} {cpu:>6}  {target:10} {"pass" if ok else "MISS"}')


main()
