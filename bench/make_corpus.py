#!/usr/bin/python3
"""Builds the benchmark's corpora deterministically (fixed seed).

usage: make_corpus.py mixed FOLDER [--scale S]      about 20,000 files / 600 MB at scale 1
       make_corpus.py empty FOLDER COUNT            COUNT empty files in nested folders
       make_corpus.py small FOLDER COUNT            COUNT text-like files of 100 B to 4 KB

The mixed tree: many small text-like files, medium ones (text, structured binary, some of them
incompressible), a few large ones (a log, random data, a mostly empty disk image, a CSV), a few
empty files, in folders nested one to four deep.
"""
import os
import random
import sys

SEED = 20240611


def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def pools(rng):
    words = ("backup archive restore folder file index schedule job settings window option return value "
             "error count total size time date name path buffer stream entry level password int char "
             "const void static struct class public private if else for while { } ( ) ; = + - * / 0 1 2 "
             "3 42 100 true false nullptr std::string std::vector the of and to in is that it was for on "
             "are as with his they at be this from have or by one had not but what all were when we").split()
    lines = []
    size = 0
    while size < 24 << 20:
        line = " ".join(rng.choices(words, k=rng.randint(3, 14))) + "\n"
        lines.append(line)
        size += len(line)
    text = "".join(lines).encode()
    records = bytearray()
    counter = 0
    while len(records) < 8 << 20:  # structured binary: records of counters, flags and a little noise
        counter += rng.randint(1, 9)
        records += counter.to_bytes(4, "little") + bytes([rng.randint(0, 3), 0, 0, 1]) + rng.randbytes(2) + b"\0" * 6
    return text, bytes(records)


def folder(rng, top):
    depth = rng.randint(1, 4)
    return "/".join(["%s%02d" % (top, rng.randint(0, 11))] + ["sub%02d" % rng.randint(0, 7) for _ in range(depth - 1)])


def mixed(root, scale):
    rng = random.Random(SEED)
    text, records = pools(rng)

    def slice_of(pool, n):
        start = rng.randint(0, len(pool) - n - 1)
        return pool[start:start + n]

    small = int(16000 * scale)
    for i in range(small):  # ~6 KB on average: ~100 MB
        write(root, "%s/note%05d.txt" % (folder(rng, "docs"), i), slice_of(text, rng.randint(200, 12000)))
    medium = int(3400 * scale)
    for i in range(medium):  # ~110 KB on average: ~370 MB
        n = rng.randint(20000, 200000)
        kind = rng.random()
        if kind < 0.55:
            data, ext = slice_of(text, n), "log"
        elif kind < 0.88:
            data, ext = slice_of(records, n), "dat"
        else:
            data, ext = rng.randbytes(n), "jpg"  # incompressible, like media files
        write(root, "%s/item%05d.%s" % (folder(rng, "work"), i, ext), data)
    for i in range(int(100 * scale)):
        write(root, "%s/empty%03d" % (folder(rng, "docs"), i), b"")
    big = max(1, round(4 * scale))
    mib = 1 << 20
    for i in range(big):  # ~120 MB at scale 1
        write(root, "large/server%d.log" % i, slice_of(text, 12 * mib))
        write(root, "large/video%d.mp4" % i, rng.randbytes(8 * mib))
        block = rng.randbytes(4096)
        write(root, "large/disk%d.img" % i, b"".join(block if rng.random() < 0.3 else bytes(4096)
                                                   for _ in range(6 * mib // 4096)))
        write(root, "large/table%d.csv" % i, b"".join(b"%d,%d,%s\n" % (r, r * 7 % 1000, slice_of(text, 20).replace(b"\n", b" "))
                                                    for r in range(180000)))


def empty(root, count):
    per_folder = 1000
    for i in range(count):
        if i % per_folder == 0:
            current = os.path.join(root, "t%02d" % (i // 100000), "m%02d" % (i // 10000 % 10), "f%03d" % (i // per_folder % 10))
            os.makedirs(current, exist_ok=True)
        os.close(os.open(os.path.join(current, "e%06d" % i), os.O_CREAT | os.O_WRONLY, 0o644))


def small(root, count):
    rng = random.Random(SEED + 1)
    words = ("backup archive restore folder file index schedule job settings window option value error "
             "count total size time date name path buffer stream entry level the of and to in is").split()
    text = " ".join(rng.choices(words, k=400000)).encode()
    per_folder = 1000
    for i in range(count):
        if i % per_folder == 0:
            current = os.path.join(root, "s%02d" % (i // 100000), "m%02d" % (i // 10000 % 10), "f%03d" % (i // per_folder % 10))
            os.makedirs(current, exist_ok=True)
        n = rng.randint(100, 4096)
        start = rng.randint(0, len(text) - n - 1)
        with open(os.path.join(current, "n%07d.txt" % i), "wb") as f:
            f.write(text[start:start + n])


def main(argv):
    if len(argv) >= 3 and argv[1] == "mixed":
        scale = float(argv[argv.index("--scale") + 1]) if "--scale" in argv else 1.0
        mixed(argv[2], scale)
    elif len(argv) == 4 and argv[1] == "empty":
        empty(argv[2], int(argv[3]))
    elif len(argv) == 4 and argv[1] == "small":
        small(argv[2], int(argv[3]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
