#!/usr/bin/env python3
"""Runs the comparisons of compare_outside_tools.sh and prints one table of ratios.

   compare_outside_tools.py CLI            every measure, one table
   compare_outside_tools.py CLI make NAME  only make (and cache) one image: ntfs-50k, fat32-50k,
                                           ntfs-1m, ntfs-many-50k, fat32-500k, fat32-many-50k

Every time is the median of three runs, with the page cache warm (one untimed run first) and,
for the analysis ratios and the passes, also cold (page cache dropped before each run) where
root may drop it.
BENCH_PARTS (default analysis,pass,scale,window) picks the parts; BENCH_COLD=0 skips the cold runs.
The window part needs the build's bench/window_pass (BENCH_WINDOW_PASS, default beside the CLI's
build folder) and is skipped without it."""
import itertools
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
HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.environ.get('BENCH_CACHE') or '/work/bench-cache'
MILLION = int(os.environ.get('BENCH_MILLION_FILES', '1000000'))
FAT_MANY = int(os.environ.get('BENCH_FAT32_MANY_FILES', '500000'))
# The worker runs at the lowest priority unless told otherwise; the outside tools run at the
# normal one, and so does Tidewell here.
ENV = dict(os.environ, MTOOLS_SKIP_CHECK='1', TIDEWELL_WORKER_PRIORITY='normal')
PARTS = set((os.environ.get('BENCH_PARTS') or 'analysis,pass,scale,window').split(','))
WINDOW_PASS = os.environ.get('BENCH_WINDOW_PASS') or os.path.normpath(
    os.path.join(os.path.dirname(CLI), '..', '..', 'bench', 'window_pass'))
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


def can_drop_caches():
    return os.environ.get('BENCH_COLD', '1') != '0' and os.access('/proc/sys/vm/drop_caches', os.W_OK)


def drop_caches():
    sh('sync && echo 1 > /proc/sys/vm/drop_caches')


def timed(cmd, runs=3, cold=False):
    """Median times of `runs` runs: warm, after one untimed run that fills the page cache, or
    cold, with the page cache dropped before each run."""
    if not cold:
        run_quiet(cmd)
    walls, cpus = [], []
    for _ in range(runs):
        if cold:
            drop_caches()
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


def mft_read_cmd(image):
    """A plain sequential read of the MFT's bytes (its runs, from ntfsinfo) in 1 MiB requests."""
    out = subprocess.run(['ntfsinfo', '-v', '-i', '0', image], capture_output=True, text=True, env=ENV).stdout
    with open(image, 'rb') as f:
        boot = f.read(512)
    cluster = int.from_bytes(boot[0x0B:0x0D], 'little') * boot[0x0D]
    lines = out.splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith('Dumping attribute $DATA'))
    at = next(i for i in range(start, len(lines)) if 'Runlist:' in lines[i])
    runs = []
    for line in lines[at + 1:]:
        parts = line.split()
        if len(parts) != 3 or not parts[0].startswith('0x'):
            break
        runs.append((int(parts[1], 16), int(parts[2], 16)))
    return ' && '.join(f'dd if={image} of=/dev/null bs=1M iflag=skip_bytes,count_bytes skip={lcn * cluster} '
                       f'count={length * cluster} status=none' for lcn, length in runs)


def cached(name, make):
    path = os.path.join(CACHE, name)
    if not os.path.exists(path):
        tmp = path + '.making'
        if os.path.exists(tmp):
            os.remove(tmp)
        t = time.perf_counter()
        log(f'making {name}')
        make(tmp)
        settle(tmp)
        os.replace(tmp, path)
        log(f'made {name} in {time.perf_counter() - t:.0f} s')
    return path


def settle(path):
    """Writes a just-made image to the disk and lets its pages go. The pages its making left
    in the page cache came from small writes (ntfs-3g, mtools) and are held in 4 KiB pieces;
    read back after a drop they come in the large pieces read-ahead makes, as they do on every
    later run. Copying the MFT out of small pieces took the warm NTFS analysis from 17-18 ms
    to 24 ms, so a run on a fresh image measured the making, not the analysis."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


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


def counted_host_tree(count, content):
    """A temporary host folder of count files in folders of 1,000 (m0000/e0000 ...); file i of
    a folder holds content(i). The caller removes it."""
    base = tempfile.mkdtemp(prefix='tidewell-bench-src-')
    for d in range((count + 999) // 1000):
        os.mkdir(f'{base}/m{d:04d}')
        for i in range(min(1000, count - d * 1000)):
            with open(f'{base}/m{d:04d}/e{i:04d}', 'wb') as f:
                f.write(content(i))
    return base


def make_ntfs_many(count):
    """count empty files (each needs its own MFT record) in folders of 1,000."""
    def make(path):
        base = counted_host_tree(count, lambda i: b'')
        try:
            size = max(1, (count * 1024 * 2) // (1 << 30) + 1)
            sh(f'truncate -s {size}G {path} && mkntfs -q -F -f -c 4096 {path} >/dev/null 2>&1')
            with Mount(path, '-o big_writes') as m:
                m.check()
                sh(f'cp -a {base}/. {m.dir}/')
        finally:
            shutil.rmtree(base)
    return make


def make_fat32_many(count):
    """count one-cluster files in folders of 1,000, copied in by mcopy. The image file is sparse
    where nothing was written."""
    def make(path):
        base = counted_host_tree(count, lambda i: b'x' * (1 + i % 100))
        try:
            # 4 KiB clusters: each file takes one, each folder of 1,000 short entries eight.
            mib = (count * 4096 * 5 // 4) // (1 << 20) + 128
            sh(f'truncate -s {mib}M {path} && mkfs.fat -F 32 -s 8 {path} >/dev/null')
            sh(f'mcopy -s -i {path} {base}/* ::/')
        finally:
            shutil.rmtree(base)
    return make


IMAGES = {
    'ntfs-50k': ('ntfs-50k.img', make_ntfs_50k),
    'fat32-50k': ('fat32-50k.img', make_fat32_50k),
    'ntfs-1m': (f'ntfs-{MILLION}.img', make_ntfs_many(MILLION)),
    # The many-file images at 50,000 files: the same kind of files as the large ones, so
    # that the time per file is compared on like volumes.
    'ntfs-many-50k': ('ntfs-many-50000.img', make_ntfs_many(50_000)),
    'fat32-500k': (f'fat32-many-{FAT_MANY}.img', make_fat32_many(FAT_MANY)),
    'fat32-many-50k': ('fat32-many-50000.img', make_fat32_many(50_000)),
}

if len(sys.argv) > 3 and sys.argv[2] == 'make':
    name, make = IMAGES[sys.argv[3]]
    print(cached(name, make))
    sys.exit(0)


def loop_device(image):
    return subprocess.run(['losetup', '-f', '--show', '-r', image], check=True, capture_output=True,
                          text=True).stdout.strip()


def make_bigfile_fat32(path):
    """200 files of 1 to 50 MiB in 256 KiB pieces, with a free end as large as the files."""
    sh(f'bash {HERE}/make_bigfile_fat32.sh {path} 200 50')


def fresh_copy(image, copy, cold=False):
    """A copy of `image` to pass over, written to the disk (else the pass's first flush writes
    the whole copy back), its pages dropped (cold) or read in (warm: bench/warm_cache.py, which
    reads a large sparse image only where it holds data)."""
    sh(f'cp --sparse=always {image} {copy} && sync {copy}')
    if cold:
        drop_caches()
    else:
        sh(f'python3 {HERE}/warm_cache.py {copy}')


def pass_throughput(image, work, method, cold=False):
    """Median over three passes of `method`, each on a fresh copy of `image`, with the page cache
    warm (the copy read once first) or cold (dropped before the pass): (Times of the whole
    command, analysis and closing flush included; bytes moved)."""
    copy = os.path.join(work, 'pass.img')
    runs = []
    for _ in range(3):
        fresh_copy(image, copy, cold)
        c, t = children_cpu(), time.perf_counter()
        out = subprocess.run([CLI, 'defrag', copy, '--method', method, '--json', '-'], env=ENV,
                             capture_output=True, text=True, check=True).stdout
        elapsed, cpu = time.perf_counter() - t, children_cpu() - c
        r = json.loads(out)
        runs.append((elapsed, cpu, r['clustersMoved'] * r['bytesPerCluster']))
    os.remove(copy)
    return (Times(statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)),
            statistics.median(r[2] for r in runs))


def window_pass(image, work, method):
    """Median wall time over three runs of the window's scheduled run of `method` (bench/window_pass:
    the analysis and the pass, the window shown offscreen), each on a fresh warm copy of `image`."""
    copy = os.path.join(work, 'pass.img')
    env = dict(ENV, QT_QPA_PLATFORM='offscreen', APPDATA=os.path.join(work, 'appdata'),
               TIDEWELL_SYS_ROOT=os.path.join(work, 'sys'), TIDEWELL_DEV_ROOT=os.path.join(work, 'dev'))
    for d in ('appdata', 'sys/class/block', 'dev'):
        os.makedirs(os.path.join(work, d), exist_ok=True)
    walls = []
    for _ in range(3):
        fresh_copy(image, copy)
        out = subprocess.run([WINDOW_PASS, copy, method], env=env, capture_output=True, text=True, check=True).stdout
        walls.append(float(out.split()[0]))
    os.remove(copy)
    return statistics.median(walls)


def main():
    # (measure, Tidewell, outside, ratio of wall times, ratio of CPU times, target, passed)
    rows = []

    def ratio_row(measure, ours, theirs, tool, limit, at_most=True, on_wall=False):
        """ours / theirs for 'at most' targets, theirs / ours (how many times faster) otherwise.
        An 'at most' target is judged on CPU time, which a loaded machine changes least, or on
        wall time with on_wall: the NTFS analysis reads the MFT on helper threads, so its CPU
        time adds up theirs and is no longer what a user waits for."""
        wall = ours.wall / theirs.wall if at_most else theirs.wall / ours.wall
        cpu = ours.cpu / theirs.cpu if at_most else theirs.cpu / ours.cpu
        ok = (wall if on_wall else cpu) <= limit if at_most else wall >= limit
        rows.append((measure, f'{ours.wall:.3f}s {ours.cpu:.3f}c', f'{theirs.wall:.3f}s {theirs.cpu:.3f}c {tool}',
                     f'{wall:.2f}', f'{cpu:.2f}', f'{"<=" if at_most else ">="} {limit}', ok))

    def files_of(report):
        with open(report) as f:
            r = json.load(f)
        return r['files'] + r['dirs']

    work = tempfile.mkdtemp(prefix='tidewell-bench-')
    try:
        nt = cached(*IMAGES['ntfs-50k'])
        fat = cached(*IMAGES['fat32-50k'])
        analyze = lambda img: f'{CLI} analyze {img} --json {work}/r.json'
        per_file = {}

        if 'analysis' in PARTS:
            temps = [('warm', False)] + ([('cold', True)] if can_drop_caches() else [])
            for temp, cold in temps:
                # NTFS analysis beside listing every entry of the volume and beside reading the MFT.
                # Five runs each: wall times swing more than CPU times on this kind of machine.
                ours_nt = timed(analyze(nt), runs=5, cold=cold)
                if not cold:
                    per_file['ntfs-50k'] = ours_nt.cpu / files_of(f'{work}/r.json')
                ratio_row(f'NTFS 50k {temp}: analyze / ntfsls -R', ours_nt,
                          timed(f'ntfsls -R -a {nt}', runs=5, cold=cold), 'ntfsls -R', 1.5, on_wall=True)
                ratio_row(f'NTFS 50k {temp}: analyze / MFT read', ours_nt,
                          timed(mft_read_cmd(nt), runs=5, cold=cold), 'dd of the MFT', 5, on_wall=True)
                # FAT32 analysis beside the checker and the recursive listing.
                ours_fat = timed(analyze(fat), cold=cold)
                if not cold:
                    per_file['fat32-50k'] = ours_fat.cpu / files_of(f'{work}/r.json')
                ratio_row(f'FAT32 50k {temp}: analyze / fsck.fat -n', ours_fat, timed(f'fsck.fat -n {fat}', cold=cold),
                          'fsck.fat -n', 0.5)
                ratio_row(f'FAT32 50k {temp}: analyze / mdir -/', ours_fat, timed(f'mdir -/ -i {fat} ::/', cold=cold),
                          'mdir -/', 3)

            # NTFS analysis beside asking for every file's extents one by one. A plain ntfs-3g mount
            # answers no FIEMAP and no FIBMAP (filefrag finds 0 extents); a block-device (fuseblk)
            # mount of a read-only loop device answers FIBMAP, so filefrag sees real extents there.
            # ntfs-3g runs as a daemon, so its CPU time is missing from the outside CPU figure.
            loop = loop_device(nt)
            mnt = os.path.join(work, 'mnt')
            os.mkdir(mnt)
            try:
                per_file_tool = timed(f'ntfs-3g -o ro,blkdev {loop} {mnt} && mountpoint -q {mnt} && '
                                      f'find {mnt} -type f -print0 | xargs -0 filefrag >/dev/null; '
                                      f'mountpoint -q {mnt} && umount {mnt}')
            finally:
                subprocess.run(['umount', mnt], stderr=subprocess.DEVNULL)
                subprocess.run(['losetup', '-d', loop])
            ratio_row('NTFS 50k: filefrag per file / analyze (x faster)', timed(analyze(nt)), per_file_tool,
                      'loop+ntfs-3g blkdev+filefrag', 50, at_most=False)

        if 'pass' in PARTS:
            # A pass's throughput beside dd copying as many bytes and flushing them, every method
            # on both 50,000-file images, and a defragment pass of a few hundred big files.
            passes = [(f'{label} 50k {method}', image, method) for label, image in (('NTFS', nt), ('FAT32', fat))
                      for method in ('defrag', 'fast', 'deep')]
            passes.append(('FAT32 200 big files defrag', cached('bigfile-200.img', make_bigfile_fat32), 'defrag'))
            temps = [('warm', False)] + ([('cold', True)] if can_drop_caches() else [])
            for (label, image, method), (temp, cold) in itertools.product(passes, temps):
                label = f'{label} {temp}'
                took, moved = pass_throughput(image, work, method, cold)
                if moved == 0:
                    rows.append((f'{label}: pass', f'{took.wall:.3f}s', 'nothing moved', '-', '-', '>= 0.5', False))
                    continue
                mib = max(1, moved // (1 << 20))
                dd = timed(f'dd if={image} of={work}/dd.out bs=1M count={mib} conv=fdatasync status=none', cold=cold)
                ours_bps, dd_bps = moved / took.wall, mib * (1 << 20) / dd.wall
                rows.append((f'{label}: MiB/s / dd MiB/s ({moved / (1 << 20):.0f} MiB)',
                             f'{ours_bps / (1 << 20):.1f}MiB/s {took.cpu:.2f}c', f'{dd_bps / (1 << 20):.1f}MiB/s dd fdatasync',
                             f'{ours_bps / dd_bps:.2f}', '-', '>= 0.5', ours_bps / dd_bps >= 0.5))

        if 'window' in PARTS and not os.access(WINDOW_PASS, os.X_OK):
            log(f'no {WINDOW_PASS}: the window part is skipped (a build with the window and the benches makes it)')
        elif 'window' in PARTS:
            # A pass in the window, its map drawn on the window thread, beside the same pass of the
            # CLI, whose map draws at once: what the window adds, by wall time. Handing the map's
            # requests to the window thread one by one made it 8-15 times the CLI's; 1.5 leaves room
            # for the noise of a 0.2 s pass on a busy machine.
            for (label, image), method in itertools.product((('NTFS', nt), ('FAT32', fat)), ('defrag', 'fast', 'deep')):
                ours = window_pass(image, work, method)
                cli, _ = pass_throughput(image, work, method)
                rows.append((f'{label} 50k {method} warm: pass in the window / tidewell-cli', f'{ours:.3f}s',
                             f'{cli.wall:.3f}s tidewell-cli', f'{ours / cli.wall:.2f}', '-', '<= 1.5',
                             ours / cli.wall <= 1.5))

        if 'scale' in PARTS:
            # Time per file and peak memory of the many-file images, beside the same kind of image
            # with 50,000 files (and beside the fragmented 50,000-file image when it was timed).
            def scale(label, big_name, small_name, frag_name, rss_limit_mib=None):
                if 'BENCH_SKIP_' + big_name.upper().replace('-', '_') in os.environ:
                    return
                big, small = cached(*IMAGES[big_name]), cached(*IMAGES[small_name])
                t_small = timed(analyze(small))
                small_files = files_of(f'{work}/r.json')
                t_big = timed(analyze(big))
                big_files = files_of(f'{work}/r.json')
                kib = peak_kib(analyze(big))
                us_big, us_small = t_big.cpu / big_files * 1e6, t_small.cpu / small_files * 1e6
                rows.append((f'{label} {big_files} files: CPU per file / {small_files}-file image',
                             f'{us_big:.2f}us', f'{us_small:.2f}us ({t_big.wall:.2f}s {t_big.cpu:.2f}c total)',
                             '-', f'{us_big / us_small:.2f}', '<= 1.3', us_big / us_small <= 1.3))
                if frag_name in per_file:
                    frag = per_file[frag_name] * 1e6
                    rows.append((f'{label} {big_files} files: CPU per file / fragmented 50k image',
                                 f'{us_big:.2f}us', f'{frag:.2f}us', '-', f'{us_big / frag:.2f}', '<= 1.3',
                                 us_big / frag <= 1.3))
                limit = f'<= {rss_limit_mib}MiB' if rss_limit_mib else '-'
                rows.append((f'{label} {big_files} files: analyze peak RSS', f'{kib / 1024:.0f}MiB', '-', '-', '-',
                             limit, kib / 1024 <= rss_limit_mib if rss_limit_mib else True))

            if MILLION > 0:
                scale('NTFS', 'ntfs-1m', 'ntfs-many-50k', 'ntfs-50k', 300)
            if FAT_MANY > 0:
                scale('FAT32', 'fat32-500k', 'fat32-many-50k', 'fat32-50k')
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print('Times: median of three runs (the NTFS analysis rows: five); "s" wall, "c" CPU (user +')
    print('system) seconds. "warm": page cache filled by an untimed run first; "cold": page cache')
    print('dropped before every run. FAT32 analysis targets are judged on the CPU ratio (the wall')
    print('ratio is shown beside it; on a loaded machine it mostly measures the load); NTFS analysis')
    print('targets on the wall ratio, as its helper threads add their CPU time up; passes on')
    print('throughput in wall time. Tidewell runs with TIDEWELL_WORKER_PRIORITY=normal, as the tools do.')
    print(f'{"measure":56} {"Tidewell":>16}  {"outside":48} {"wall":>6} {"cpu":>6}  {"target":10} result')
    for measure, ours, theirs, wall, cpu, target, ok in rows:
        print(f'{measure:56} {ours:>16}  {theirs:48} {wall:>6} {cpu:>6}  {target:10} {"pass" if ok else "MISS"}')


main()
