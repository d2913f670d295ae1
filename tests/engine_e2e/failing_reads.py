#!/usr/bin/env python3
"""Reads that fail: tidewell-cli analyses and defragments the crash sweep's FAT32 and NTFS
images while every read covering one chosen byte fails with EIO, as a bad sector would.

- The byte lies in what the analysis must read (the NTFS root folder's file record, a
  FAT32 folder's cluster): the analysis and the pass end with exit status 1 and a message
  that names the failed read; not one write reaches the image, which stays byte for byte the same.
- The byte lies in one NTFS file record in use: the analysis goes on without that file (a
  few unreadable records do not spoil the rest), the pass refuses the volume with a message
  naming the failed read; not one write reaches the image.
- The byte lies in a fragmented file's data and in no read of the analysis: that file's
  move fails and the file is reported "Unmovable"; the pass moves the other files and
  leaves the volume clean, no file loses content.

    failing_reads.py TIDEWELL_CLI IMAGE_DIR READ_FAULT_LIB COUNT_LIB VOLUME_SUMS_SH
IMAGE_DIR holds fat32.img/ntfs.img and their .sums from tests/crash/make-crash-images.sh;
COUNT_LIB is the crash sweep's write counter (and keeps the worker at normal priority)."""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

CLI, IMAGES, READ_FAULT, COUNT, VOLUME_SUMS = sys.argv[1:6]
WORK = tempfile.mkdtemp(prefix='tidewell-failing-reads-')
ENV = dict(os.environ)
os.makedirs(os.path.join(WORK, 'sys', 'class', 'block'))
os.makedirs(os.path.join(WORK, 'dev'))
ENV.update({
    'TIDEWELL_SYS_ROOT': os.path.join(WORK, 'sys'),   # no host block device is probed
    'TIDEWELL_DEV_ROOT': os.path.join(WORK, 'dev'),
    'APPDATA': os.path.join(WORK, 'appdata'),          # configuration and journal stay here
    'ASAN_OPTIONS': 'verify_asan_link_order=0:' + os.environ.get('ASAN_OPTIONS', ''),
    'MTOOLS_SKIP_CHECK': '1',
})
failures = []


def fail(what):
    print('FAIL: ' + what)
    failures.append(what)


def md5(path):
    with open(path, 'rb') as f:
        return hashlib.md5(f.read()).hexdigest()


def run(args, image, bad_byte):
    """tidewell-cli ARGS with reads covering BAD_BYTE of IMAGE failing; (exit, output, writes)."""
    count = os.path.join(WORK, 'count')
    if os.path.exists(count):
        os.remove(count)
    env = dict(ENV, LD_PRELOAD=READ_FAULT + ' ' + COUNT, TIDEWELL_READ_FAULT_FILE=image,
               TIDEWELL_READ_FAULT_AT=str(bad_byte), TIDEWELL_CRASH_COUNT=count)
    p = subprocess.run([CLI] + args, env=env, capture_output=True, text=True, timeout=120)
    with open(count) as f:
        writes = int(f.read())
    return p.returncode, p.stdout + p.stderr, writes


def ntfs_record_offset(image, first=30):
    """The byte offset of the first file record in use from record FIRST on."""
    with open(image, 'rb') as f:
        boot = f.read(512)
        bps, spc = struct.unpack_from('<HB', boot, 0x0B)
        cluster = bps * spc
        mft = struct.unpack_from('<Q', boot, 0x30)[0] * cluster
        raw = struct.unpack_from('<b', boot, 0x40)[0]
        size = raw * cluster if raw > 0 else 1 << -raw
        for n in range(first, 200):
            f.seek(mft + n * size)
            head = f.read(0x18)
            if head[:4] == b'FILE' and struct.unpack_from('<H', head, 0x16)[0] & 1:
                return mft + n * size + 100
    raise SystemExit('no file record in use found in ' + image)


def ntfs_root_record_offset(image):
    """A byte of the root folder's file record (record 5)."""
    return ntfs_record_offset(image, first=5)


def fat_folder_offset(image):
    """The byte offset of the first cluster of a folder below the root."""
    with open(image, 'rb') as f:
        boot = f.read(512)
        bps, spc, res, nfat = struct.unpack_from('<HBHB', boot, 11)
        fatsz, root = struct.unpack_from('<I', boot, 0x24)[0], struct.unpack_from('<I', boot, 0x2C)[0]
        data = (res + nfat * fatsz) * bps
        f.seek(data + (root - 2) * bps * spc)
        entries = f.read(bps * spc)
    for i in range(0, len(entries), 32):
        e = entries[i:i + 32]
        if e[0] in (0, 0xE5) or e[11] == 0x0F or not e[11] & 0x10 or e[0] == ord('.'):
            continue
        first = struct.unpack_from('<H', e, 20)[0] << 16 | struct.unpack_from('<H', e, 26)[0]
        return data + (first - 2) * bps * spc + 40
    raise SystemExit('no folder in the root of ' + image)


def fragmented_file_bytes(fs, image):
    """(byte, path) in the data of the files the analysis lists as fragmented, a byte of
    each of their runs, in the order the analysis lists them."""
    p = subprocess.run([CLI, 'analyze', image, '--json', '-'], env=ENV, capture_output=True, text=True, timeout=120)
    report = json.loads(p.stdout[p.stdout.index('{'):])
    with open(image, 'rb') as img:
        boot = img.read(512)
    bps, spc, res, nfat = struct.unpack_from('<HBHB', boot, 11)
    # The fixtures' fragmented files are named *.bin; folders are listed too.
    for entry in report.get('entries', []):
        if not entry['path'].endswith('.bin'):
            continue
        path = entry['path'].split(':', 1)[-1].replace('\\', '/')
        if fs == 'fat32':
            out = subprocess.run(['mshowfat', '-i', image, '::' + path], env=ENV, capture_output=True, text=True).stdout
            data = (res + nfat * struct.unpack_from('<I', boot, 0x24)[0]) * bps
            clusters = [int(c) for c in re.findall(r'<(\d+)', out)]
            starts = [data + (c - 2) * bps * spc for c in clusters]
        else:
            out = subprocess.run(['ntfsinfo', '-v', '-F', path, image], capture_output=True, text=True).stdout
            runs = out[out.index('Runlist:'):] if 'Runlist:' in out else ''
            lcns = re.findall(r'^\s+0x[0-9a-f]+\s+(0x[0-9a-f]+)\s+0x[0-9a-f]+$', runs, re.M)
            starts = [int(l, 16) * bps * spc for l in lcns]
        for start in starts:
            yield start + 10, path


def data_only_byte(fs, image, whole):
    """A byte of a fragmented file's data that no read of the analysis covers (the analysis
    with it failing lists every file): only the move of that file reads it."""
    for bad, path in fragmented_file_bytes(fs, image):
        rc, out, _ = run(['analyze', image], image, bad)
        if rc == 0 and files_listed(out) == files_listed(whole):
            return bad, path
    raise SystemExit('every byte tried of the fragmented files of ' + image + ' is read by the analysis')


def reported(report):
    """{path: status} of a JSON report."""
    with open(report) as f:
        return {e['path'].split(':', 1)[-1].replace('\\', '/'): e['status'] for e in json.load(f)['entries']}


def checker_clean(fs, image):
    tool = ['fsck.fat', '-n', image] if fs == 'fat32' else ['ntfsfix', '-n', image]
    p = subprocess.run(tool, capture_output=True, text=True)
    return p.returncode == 0, p.stdout + p.stderr


def same_contents(fs, image):
    now = subprocess.run(['bash', VOLUME_SUMS, fs, image], env=ENV, capture_output=True, text=True).stdout
    with open(os.path.join(IMAGES, fs + '.sums')) as f:
        want = f.read()
    return sorted(now.split('\n')) == sorted(want.split('\n'))


def files_listed(out):
    m = re.search(r'Total Files/Dirs:\s*(\d+)', out)
    return int(m.group(1)) if m else None


for fs, place, analysis_fails in (('ntfs', ntfs_root_record_offset, True), ('ntfs', ntfs_record_offset, False),
                                  ('fat32', fat_folder_offset, True)):
    pristine = os.path.join(IMAGES, fs + '.img')
    image = os.path.join(WORK, fs + '.img')
    shutil.copyfile(pristine, image)
    before = md5(image)
    bad = place(image)
    whole = run(['analyze', image], image, 1 << 62)[1]  # a byte past the image: no read fails
    for command in ('analyze', 'defrag'):
        what = '%s %s, reads of byte %d fail' % (fs, command, bad)
        rc, out, writes = run([command, image], image, bad)
        print('%s: exit %d, %d writes; %s' % (what, rc, writes, out.strip().splitlines()[-1] if out.strip() else ''))
        if command == 'analyze' and not analysis_fails:
            # One record lost: the analysis lists every other file.
            if rc != 0 or files_listed(out) != files_listed(whole) - 1:
                fail('%s: exit %d, %s of %s files listed, not exit 0 and one file fewer\n%s' %
                     (what, rc, files_listed(out), files_listed(whole), out[-600:]))
        else:
            if rc != 1:
                fail('%s: exit %d, not 1\n%s' % (what, rc, out[-600:]))
            if not re.search(r'cannot (be )?read', out):
                fail('%s: the message does not name the failed read\n%s' % (what, out[-600:]))
        if writes != 0:
            fail('%s: %d writes reached the image' % (what, writes))
        if md5(image) != before:
            fail('%s: the image changed' % what)

    # A bad byte in a fragmented file's data, in no read of the analysis: that file's move
    # fails and the file stays where it was; the pass goes on with the other files and
    # leaves the volume clean, every file with its content.
    shutil.copyfile(pristine, image)
    bad, path = data_only_byte(fs, image, whole)
    what = '%s defrag, reads of byte %d (in %s) fail' % (fs, bad, path)
    report = os.path.join(WORK, 'report.json')
    if os.path.exists(report):
        os.remove(report)
    rc, out, writes = run(['defrag', image, '--json', report], image, bad)
    print('%s: exit %d, %d writes' % (what, rc, writes))
    if rc != 0:
        fail('%s: exit %d, not 0\n%s' % (what, rc, out[-600:]))
    else:
        statuses = reported(report)
        if statuses.get(path) != 'Unmovable':
            fail('%s: the file is reported %s, not Unmovable' % (what, statuses.get(path)))
        if not any(p != path and status == 'Defragged' for p, status in statuses.items()):
            fail('%s: no other file was defragmented: %s' % (what, statuses))
    ok, found = checker_clean(fs, image)
    if not ok:
        fail('%s: the checker does not find the volume clean\n%s' % (what, found[-600:]))
    if not same_contents(fs, image):
        fail('%s: a file lost its content' % what)
    p = subprocess.run([CLI, 'defrag', image], env=ENV, capture_output=True, text=True, timeout=120)
    ok, found = checker_clean(fs, image)
    if p.returncode != 0 or not ok or not same_contents(fs, image):
        fail('%s, then a pass without the fault: exit %d, checker %s\n%s\n%s' %
             (what, p.returncode, 'clean' if ok else 'not clean', found[-600:], p.stdout[-400:]))

shutil.rmtree(WORK, ignore_errors=True)
if failures:
    print('%d failure(s)' % len(failures))
    sys.exit(1)
print('every failing read ended cleanly')
