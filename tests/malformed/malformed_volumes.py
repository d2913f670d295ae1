#!/usr/bin/env python3
"""Broken FAT32 and NTFS volumes, made by patching bytes of images that mkfs.fat/mtools and
mkntfs/ntfs-3g built, each analysed and then defragmented by tidewell-cli. Every one must
end in a clear error or a report (broken files as Unmovable), never in a crash, a hang or
a write to the image.

    malformed_volumes.py TIDEWELL_CLI IMAGE_DIR [PRELOAD_LIB]
IMAGE_DIR holds fat32.img and ntfs.img from tests/crash/make-crash-images.sh; PRELOAD_LIB
(the crash sweep's) keeps the worker at normal priority under a parallel test run."""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

CLI, IMAGES = sys.argv[1], sys.argv[2]
PRELOAD = sys.argv[3] if len(sys.argv) > 3 else ''
ENV = dict(os.environ)
if PRELOAD:
    ENV['LD_PRELOAD'] = PRELOAD
    ENV['ASAN_OPTIONS'] = 'verify_asan_link_order=0:' + ENV.get('ASAN_OPTIONS', '')
# The drive table looks at empty /sys and /dev trees: no host block device is ever probed.
FAKE_ROOT = tempfile.mkdtemp(prefix='tidewell-malformed-roots-')
os.makedirs(os.path.join(FAKE_ROOT, 'sys', 'class', 'block'))
os.makedirs(os.path.join(FAKE_ROOT, 'dev'))
ENV['TIDEWELL_SYS_ROOT'] = os.path.join(FAKE_ROOT, 'sys')
ENV['TIDEWELL_DEV_ROOT'] = os.path.join(FAKE_ROOT, 'dev')
# Configuration and the move journal stay in the run's own folder, never the user's.
ENV['APPDATA'] = os.path.join(FAKE_ROOT, 'appdata')
TIMEOUT = int(os.environ.get("MALFORMED_TIMEOUT", "20"))


# --- FAT32 layout ------------------------------------------------------------------------
class Fat:
    def __init__(self, img):
        self.img = img
        b = img[:512]
        self.bps, self.spc, self.res, self.nfat = struct.unpack_from('<HBHB', b, 11)
        self.fatsz = struct.unpack_from('<I', b, 0x24)[0]
        self.root = struct.unpack_from('<I', b, 0x2C)[0]
        self.data = (self.res + self.nfat * self.fatsz) * self.bps
        self.cl = self.bps * self.spc
        total = struct.unpack_from('<I', b, 0x20)[0]
        self.clusters = (total - self.res - self.nfat * self.fatsz) // self.spc

    def entry(self, n):
        return struct.unpack_from('<I', self.img, self.res * self.bps + 4 * n)[0] & 0x0FFFFFFF

    def set_entry(self, n, value):
        for copy in range(self.nfat):
            off = (self.res + copy * self.fatsz) * self.bps + 4 * n
            old = struct.unpack_from('<I', self.img, off)[0]
            struct.pack_into('<I', self.img, off, (old & 0xF0000000) | value)

    def chain(self, first):
        out = [first]
        while len(out) < 100000:
            nxt = self.entry(out[-1])
            if nxt >= 0x0FFFFFF8 or nxt < 2:
                break
            out.append(nxt)
        return out

    def cluster_off(self, n):
        return self.data + (n - 2) * self.cl

    def find(self, path):
        """Offset of the short entry of a path like 'docs/x10.bin' (8.3 or long name)."""
        cluster = self.root
        parts = path.split('/')
        for depth, part in enumerate(parts):
            found = None
            for c in self.chain(cluster):
                base = self.cluster_off(c)
                lfn = ''
                for i in range(0, self.cl, 32):
                    e = self.img[base + i: base + i + 32]
                    if e[0] == 0:
                        break
                    if e[0] == 0xE5:
                        lfn = ''
                        continue
                    if e[11] == 0x0F:
                        chars = e[1:11] + e[14:26] + e[28:32]
                        text = chars.decode('utf-16-le', 'replace').split('\x00')[0].rstrip('\uffff')
                        lfn = text + lfn if not (e[0] & 0x40) else text
                        continue
                    short = (e[0:8].decode('latin-1').rstrip() + '.' + e[8:11].decode('latin-1').rstrip()).rstrip('.')
                    if part.lower() in (lfn.lower(), short.lower()):
                        found = base + i
                        break
                    lfn = ''
                if found:
                    break
            if found is None:
                raise KeyError(path)
            if depth < len(parts) - 1:
                e = self.img[found: found + 32]
                cluster = (struct.unpack_from('<H', e, 0x14)[0] << 16) | struct.unpack_from('<H', e, 0x1A)[0]
        return found

    def first_cluster(self, path):
        e = self.find(path)
        return (struct.unpack_from('<H', self.img, e + 0x14)[0] << 16) | struct.unpack_from('<H', self.img, e + 0x1A)[0]

    def set_first_cluster(self, path, n):
        e = self.find(path)
        struct.pack_into('<H', self.img, e + 0x14, n >> 16)
        struct.pack_into('<H', self.img, e + 0x1A, n & 0xFFFF)


FRAG = 'docs/A fragmented file with a long name.bin'


# Directory faults `fsck.fat -n` reports: analysis goes on, a pass is refused before its
# first write with the advice to run fsck.fat.
def fat_duplicate_name(img):
    f = Fat(img)
    img[f.find('docs/x20.bin'): f.find('docs/x20.bin') + 11] = img[f.find('docs/x10.bin'): f.find('docs/x10.bin') + 11]


def fat_invalid_short_name(img):
    f = Fat(img)
    img[f.find('docs/x30.bin') + 1] = ord('?')


def fat_entry_past_end_marker(img):
    f = Fat(img)
    entry = f.find('docs/Nested folder/frag2.bin')
    base = entry - (entry - f.data) % f.cl
    end = next(i for i in range(base, base + f.cl, 32) if img[i] == 0)
    img[end + 64: end + 96] = img[entry: entry + 32]


def fat_dot_entry_in_root(img):
    f = Fat(img)
    base = f.cluster_off(f.root)
    end = next(i for i in range(base, base + f.cl, 32) if img[i] == 0)
    img[end: end + 32] = b'.' + b' ' * 10 + bytes([0x10]) + bytes(20)



def fat_truncate_half(img): del img[len(img) // 2:]
def fat_truncate_tiny(img): del img[300:]
def fat_zero_boot(img): img[0:512] = bytes(512)
def fat_bad_sector_size(img): struct.pack_into('<H', img, 0x0B, 0x300)
def fat_zero_cluster_size(img): img[0x0D] = 0
def fat_total_past_device(img): struct.pack_into('<I', img, 0x20, struct.unpack_from('<I', img, 0x20)[0] * 4)
def fat_fat_size_zero(img): struct.pack_into('<I', img, 0x24, 0)
def fat_root_past_end(img): struct.pack_into('<I', img, 0x2C, 0x0FFFFFF0)


def fat_chain_loop(img):
    f = Fat(img)
    c = f.chain(f.first_cluster(FRAG))
    f.set_entry(c[-1], c[0])


def fat_chain_past_end(img):
    f = Fat(img)
    c = f.chain(f.first_cluster(FRAG))
    f.set_entry(c[len(c) // 2], f.clusters + 50)


def fat_chains_cross(img):
    f = Fat(img)
    a = f.chain(f.first_cluster(FRAG))
    b = f.chain(f.first_cluster('docs/Nested folder/frag2.bin'))
    f.set_entry(b[1], a[2])


def fat_chain_into_free(img):
    f = Fat(img)
    a = f.chain(f.first_cluster(FRAG))
    free = next(n for n in range(f.clusters + 1, 2, -1) if f.entry(n) == 0)
    f.set_entry(a[1], free)


def fat_entry_past_end(img):
    Fat(img).set_first_cluster('contig.bin', 0x0FFFFF00)


def fat_size_past_chain(img):
    f = Fat(img)
    struct.pack_into('<I', img, f.find('contig.bin') + 0x1C, 10_000_000)


def fat_directory_loop(img):
    f = Fat(img)
    # "docs/Nested folder" made to start at its own parent's cluster.
    f.set_first_cluster('docs/Nested folder', f.first_cluster('docs'))


def fat_subdir_is_root(img):
    f = Fat(img)
    f.set_first_cluster('docs', f.root)


def fat_lfn_garbage(img):
    f = Fat(img)
    e = f.find(FRAG)
    # The long-name entries before the short one: wrong checksums and sequence numbers.
    for i in range(1, 4):
        if img[e - 32 * i + 11] == 0x0F:
            img[e - 32 * i] = 0x7F
            img[e - 32 * i + 13] ^= 0x5A


# --- NTFS layout -------------------------------------------------------------------------
class Ntfs:
    def __init__(self, img):
        self.img = img
        self.bps = struct.unpack_from('<H', img, 0x0B)[0]
        self.cs = self.bps * img[0x0D]
        self.mft = struct.unpack_from('<Q', img, 0x30)[0] * self.cs
        self.rs = 1024

    def record_off(self, n):
        # The first records lie in the MFT's first run on every image mkntfs makes.
        return self.mft + n * self.rs

    def fixed(self, n):
        off = self.record_off(n)
        r = bytearray(self.img[off: off + self.rs])
        usa, cnt = struct.unpack_from('<HH', r, 4)
        for i in range(1, cnt):
            r[i * 512 - 2: i * 512] = r[usa + 2 * i: usa + 2 * i + 2]
        return r

    def store(self, n, r):
        usa, cnt = struct.unpack_from('<HH', r, 4)
        r = bytearray(r)
        usn = r[usa: usa + 2]
        for i in range(1, cnt):
            r[usa + 2 * i: usa + 2 * i + 2] = r[i * 512 - 2: i * 512]
            r[i * 512 - 2: i * 512] = usn
        off = self.record_off(n)
        self.img[off: off + self.rs] = r

    def attrs(self, r):
        off = struct.unpack_from('<H', r, 0x14)[0]
        while off + 8 <= len(r):
            t, ln = struct.unpack_from('<II', r, off)
            if t == 0xFFFFFFFF or ln == 0:
                return
            yield off, t, ln
            off += ln

    def find(self, name):
        for n in range(16, 400):
            r = self.fixed(n)
            if r[:4] != b'FILE':
                continue
            for off, t, ln in self.attrs(r):
                if t == 0x30:
                    v = off + struct.unpack_from('<H', r, off + 0x14)[0]
                    nl = r[v + 0x40]
                    if r[v + 0x42: v + 0x42 + 2 * nl].decode('utf-16-le') == name:
                        return n, r
        raise KeyError(name)

    def data_attr(self, r, t=0x80):
        for off, at, ln in self.attrs(r):
            if at == t and r[off + 9] == 0:
                return off, ln
        raise KeyError(t)


def nt_zero_boot(img): img[0:512] = bytes(512)
def nt_truncate_half(img): del img[len(img) // 2:]
def nt_bad_sector_size(img): struct.pack_into('<H', img, 0x0B, 0x300)
def nt_bad_record_size(img): img[0x40] = 0x7F
def nt_mft_past_end(img): struct.pack_into('<Q', img, 0x30, 1 << 40)
def nt_total_past_device(img): struct.pack_into('<Q', img, 0x28, struct.unpack_from('<Q', img, 0x28)[0] * 8)


def nt_mft_record_bad_fixup(img):
    v = Ntfs(img)
    off = v.record_off(0)
    img[off + 510] ^= 0xFF


def nt_user_record_bad_fixup(img):
    v = Ntfs(img)
    n, _ = v.find('frag3.bin')
    img[v.record_off(n) + 1022] ^= 0xFF


def nt_attribute_past_record(img):
    v = Ntfs(img)
    n, r = v.find('frag3.bin')
    off, ln = v.data_attr(r)
    struct.pack_into('<I', r, off + 4, 0x2000)
    v.store(n, r)


def nt_runlist_past_volume(img):
    v = Ntfs(img)
    n, r = v.find('frag3.bin')
    off, ln = v.data_attr(r)
    ro = off + struct.unpack_from('<H', r, off + 0x20)[0]
    # First run: rewrite its LCN field (keeping its width) to the largest positive value.
    h = r[ro]
    lsz, osz = h & 0xF, h >> 4
    r[ro + 1 + lsz: ro + 1 + lsz + osz] = b'\xff' * (osz - 1) + b'\x7f'
    v.store(n, r)


def nt_runlist_zero_length(img):
    v = Ntfs(img)
    n, r = v.find('frag3.bin')
    off, ln = v.data_attr(r)
    ro = off + struct.unpack_from('<H', r, off + 0x20)[0]
    lsz = r[ro] & 0xF
    r[ro + 1: ro + 1 + lsz] = bytes(lsz)
    v.store(n, r)


def nt_parent_loop(img):
    v = Ntfs(img)
    n, r = v.find('Nested folder')
    m, _ = v.find('docs')
    # "docs" is made a child of "Nested folder", which is a child of "docs".
    rd = v.fixed(m)
    for off, t, ln in v.attrs(rd):
        if t == 0x30:
            val = off + struct.unpack_from('<H', rd, off + 0x14)[0]
            seq = struct.unpack_from('<H', r, 0x10)[0]
            struct.pack_into('<Q', rd, val, n | (seq << 48))
    v.store(m, rd)


def nt_bitmap_too_short(img):
    v = Ntfs(img)
    r = v.fixed(6)
    for off, t, ln in v.attrs(r):
        if t == 0x80 and r[off + 8]:
            for field in (0x28, 0x30, 0x38):   # allocated, data and initialised size
                struct.pack_into('<Q', r, off + field, 8)
    v.store(6, r)


def nt_record_used_past_allocated(img):
    v = Ntfs(img)
    n, r = v.find('contig.bin')
    struct.pack_into('<I', r, 0x18, 0x1000)
    v.store(n, r)


def mft_bitmap_bytes(img):
    """The offset of the first bytes of $MFT's own $BITMAP (one bit per record), from record 0."""
    v = Ntfs(img)
    r = v.fixed(0)
    off, ln = v.data_attr(r, 0xB0)
    if not r[off + 8]:
        return v.record_off(0) + off + struct.unpack_from('<H', r, off + 0x14)[0]
    ro = off + struct.unpack_from('<H', r, off + 0x20)[0]
    h = r[ro]
    lsz, osz = h & 0xF, h >> 4
    return int.from_bytes(r[ro + 1 + lsz: ro + 1 + lsz + osz], 'little', signed=True) * v.cs


def nt_mft_bitmap_zeroed(img):
    at = mft_bitmap_bytes(img)
    img[at: at + 8] = bytes(8)


def nt_mft_bitmap_runlist_past_volume(img):
    v = Ntfs(img)
    r = v.fixed(0)
    off, ln = v.data_attr(r, 0xB0)
    if not r[off + 8]:
        raise RuntimeError('$MFT:$BITMAP is resident on this image; the case needs a runlist')
    ro = off + struct.unpack_from('<H', r, off + 0x20)[0]
    h = r[ro]
    lsz, osz = h & 0xF, h >> 4
    r[ro + 1 + lsz: ro + 1 + lsz + osz] = b'\xff' * (osz - 1) + b'\x7f'
    v.store(0, r)


CASES = [
    ('fat32', 'truncated to half', fat_truncate_half),
    ('fat32', 'truncated to 300 bytes', fat_truncate_tiny),
    ('fat32', 'zeroed boot sector', fat_zero_boot),
    ('fat32', 'bytes per sector 0x300', fat_bad_sector_size),
    ('fat32', 'sectors per cluster 0', fat_zero_cluster_size),
    ('fat32', 'total sectors past the device', fat_total_past_device),
    ('fat32', 'FAT size 0', fat_fat_size_zero),
    ('fat32', 'root cluster past the end', fat_root_past_end),
    ('fat32', 'FAT chain that loops', fat_chain_loop),
    ('fat32', 'FAT chain past the end', fat_chain_past_end),
    ('fat32', 'FAT chains that cross', fat_chains_cross),
    ('fat32', 'FAT chain into a free cluster', fat_chain_into_free),
    ('fat32', 'first cluster past the end', fat_entry_past_end),
    ('fat32', 'file size past its chain', fat_size_past_chain),
    ('fat32', 'directory that contains its parent', fat_directory_loop),
    ('fat32', 'subdirectory starting at the root', fat_subdir_is_root),
    # Broken long names leave every file reachable by its 8.3 name and every chain intact:
    # moving clusters there is safe, so only a crash or a hang is a fault.
    ('fat32', 'long-name entries broken', fat_lfn_garbage, 'may write'),
    ('fat32', 'two entries with one name', fat_duplicate_name, 'refused'),
    ('fat32', 'invalid short name', fat_invalid_short_name, 'refused'),
    ('fat32', 'entry in use past the end marker', fat_entry_past_end_marker, 'refused'),
    ('fat32', '"." entry in the root folder', fat_dot_entry_in_root, 'refused'),
    ('ntfs', 'zeroed boot sector', nt_zero_boot),
    ('ntfs', 'truncated to half', nt_truncate_half),
    ('ntfs', 'bytes per sector 0x300', nt_bad_sector_size),
    ('ntfs', 'file record size field 0x7F', nt_bad_record_size),
    ('ntfs', '$MFT past the end', nt_mft_past_end),
    ('ntfs', 'total sectors past the device', nt_total_past_device),
    ('ntfs', '$MFT record with a bad fixup', nt_mft_record_bad_fixup),
    ('ntfs', 'file record with a bad fixup', nt_user_record_bad_fixup),
    ('ntfs', 'attribute length past the record', nt_attribute_past_record),
    ('ntfs', 'runlist past the volume', nt_runlist_past_volume),
    ('ntfs', 'runlist with a zero length', nt_runlist_zero_length),
    ('ntfs', 'parent loop', nt_parent_loop),
    ('ntfs', '$Bitmap too short', nt_bitmap_too_short),
    ('ntfs', 'bytes in use past allocated', nt_record_used_past_allocated),
    # The analysis skips records $MFT's own bitmap marks unused. A bitmap that cannot be
    # believed (record 0 unused, runs outside the volume) is not used: every record is then
    # examined, and the analysis finds what it finds on the intact volume.
    ('ntfs', '$MFT bitmap zeroed', nt_mft_bitmap_zeroed, 'same analysis', 'may write'),
    ('ntfs', '$MFT bitmap runlist past the volume', nt_mft_bitmap_runlist_past_volume, 'same analysis', 'may write'),
]


def run(args):
    try:
        p = subprocess.run([CLI] + args, capture_output=True, text=True, timeout=TIMEOUT,
                           errors='replace', stdin=subprocess.DEVNULL, env=ENV)
        return p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired:
        return 'hang', ''


def digest(path):
    return hashlib.md5(open(path, 'rb').read()).hexdigest()


def main():
    work = tempfile.mkdtemp(prefix='tidewell-malformed-')
    failures = 0
    rows = []
    intact = {}

    def analysis_of(path):
        rc, out = run(['analyze', path, '--json', '-'])
        if rc != 0:
            return None
        r = json.loads(out)
        return (r['files'], r['dirs'], r['fragmentedFiles'],
                sorted((e['path'], e['fragments'], e['clusters']) for e in r['entries']))

    try:
        for fs, name, patch, *flags in CASES:
            img = bytearray(open(os.path.join(IMAGES, fs + '.img'), 'rb').read())
            patch(img)
            path = os.path.join(work, 'vol.img')
            with open(path, 'wb') as f:
                f.write(img)
            before = digest(path)
            verdicts = []
            bad = []
            for job in ('analyze', 'defrag'):
                rc, out = run([job, path, '--json', '-'])
                last = [l for l in out.splitlines() if l.strip()][-1:] or ['']
                if rc == 'hang':
                    bad.append(f'{job} hangs')
                elif rc < 0 or rc >= 128:
                    bad.append(f'{job} crashes (exit {rc}): {last[0][:100]}')
                elif rc != 0 and 'tidewell-cli:' not in out:
                    bad.append(f'{job} fails without a message (exit {rc})')
                verdicts.append(f'{job}:{"error" if rc == 1 else rc}')
                if 'refused' in flags and job == 'analyze' and rc != 0:
                    bad.append('analysis fails on a volume it can read')
                if 'refused' in flags and job == 'defrag' and (rc != 1 or 'fsck.fat' not in out):
                    bad.append('the pass is not refused with the advice to run fsck.fat')
            if 'same analysis' in flags:
                if fs not in intact:
                    intact[fs] = analysis_of(os.path.join(IMAGES, fs + '.img'))
                with open(path, 'wb') as f:
                    f.write(img)
                if analysis_of(path) != intact[fs] or intact[fs] is None:
                    bad.append('the analysis differs from the intact volume\'s')
            if digest(path) != before and 'may write' not in flags:
                bad.append('the image was written')
            verdict = 'ok' if not bad else 'FAULT: ' + '; '.join(bad)
            failures += 1 if bad else 0
            rows.append((fs, name, ' '.join(verdicts), verdict))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(FAKE_ROOT, ignore_errors=True)
    width = max(len(r[1]) for r in rows)
    for fs, name, verdicts, result in rows:
        print(f'{fs:6} {name:{width}}  {verdicts:24} {result}')
    print(f'{len(rows) - failures} passed, {failures} failed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
