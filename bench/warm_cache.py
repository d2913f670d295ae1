#!/usr/bin/env python3
"""Fills the page cache with an image before a warm run (bench/pass_throughput.sh,
bench/pass_io_floor.sh).

    python3 bench/warm_cache.py IMAGE

An image up to a quarter of the memory available is read whole, holes too, as `cat` reads
it. A larger one is read only where it holds data (SEEK_DATA / SEEK_HOLE): reading the
holes of a 20 GiB sparse image would fill memory with pages of zeros and push its data out,
so that the "warm" run read its files from the disk after all.
"""
import os
import sys

CHUNK = 1 << 20


def available_bytes():
    with open('/proc/meminfo') as f:
        for line in f:
            if line.startswith('MemAvailable:'):
                return int(line.split()[1]) * 1024
    return 0


def read_range(fd, start, end):
    while start < end:
        got = len(os.pread(fd, min(CHUNK, end - start), start))
        if got == 0:
            break
        start += got


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: warm_cache.py IMAGE')
    fd = os.open(sys.argv[1], os.O_RDONLY)
    try:
        size = os.fstat(fd).st_size
        if size <= available_bytes() // 4:
            read_range(fd, 0, size)
            return
        at = 0
        while at < size:
            try:
                data = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:  # no data after `at`
                break
            hole = os.lseek(fd, data, os.SEEK_HOLE)
            read_range(fd, data, hole)
            at = hole
    finally:
        os.close(fd)


if __name__ == '__main__':
    main()
