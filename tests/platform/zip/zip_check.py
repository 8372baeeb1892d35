#!/usr/bin/python3
"""Checks an archive with Python's zipfile against the files it was made from.

usage: zip_check.py ARCHIVE MANIFEST [--pwd PASSWORD] [--no-testzip]

MANIFEST holds one line per expected entry, in archive order: the entry name, a tab, and the path
of the source file. Every entry must read back (with the password when given) byte for byte equal
to its source, and carry the source's permission bits, modification time (DOS time and the
extended-timestamp field), the UTF-8 flag exactly for non-ASCII names, and the encryption flag
exactly when a password is given. Prints OK, or one line per problem and exits with 1.
"""
import os
import stat
import struct
import sys
import time
import zipfile

CHUNK = 1 << 20


def extra_fields(extra):
    fields = {}
    pos = 0
    while pos + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, pos)
        fields[tag] = extra[pos + 4:pos + 4 + size]
        pos += 4 + size
    return fields


def expected_dos_time(mtime):
    t = time.localtime(mtime)
    if t.tm_year < 1980:
        return (1980, 1, 1, 0, 0, 0)
    return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec // 2 * 2)


def same_content(zf, name, source, pwd):
    with zf.open(name, pwd=pwd) as entry, open(source, "rb") as original:
        while True:
            a = entry.read(CHUNK)
            b = original.read(CHUNK)
            if a != b:
                return False
            if not a:
                return True


def main(argv):
    archive, manifest = argv[1], argv[2]
    pwd = None
    testzip = True
    rest = argv[3:]
    while rest:
        if rest[0] == "--pwd":
            pwd = rest[1].encode("utf-8")
            rest = rest[2:]
        elif rest[0] == "--no-testzip":
            testzip = False
            rest = rest[1:]
        else:
            raise SystemExit("unknown option " + rest[0])
    expected = []
    with open(manifest, encoding="utf-8") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line:
                expected.append(tuple(line.split("\t", 1)))
    problems = []
    with zipfile.ZipFile(archive) as zf:
        names = zf.namelist()
        present = set(names)
        if names != [name for name, _ in expected]:
            problems.append("names %r, expected %r" % (names[:20], [n for n, _ in expected][:20]))
        if pwd is not None:
            zf.setpassword(pwd)
        if testzip:
            bad = zf.testzip()
            if bad is not None:
                problems.append("testzip: bad entry %s" % bad)
        for name, source in expected:
            if name not in present:
                continue
            info = zf.getinfo(name)
            st = os.stat(source)
            if info.file_size != st.st_size:
                problems.append("%s: size %d, expected %d" % (name, info.file_size, st.st_size))
            if not same_content(zf, name, source, pwd):
                problems.append("%s: content differs" % name)
            if info.create_system != 3:
                problems.append("%s: made by system %d, expected Unix" % (name, info.create_system))
            mode = info.external_attr >> 16
            if not stat.S_ISREG(mode) or stat.S_IMODE(mode) != stat.S_IMODE(st.st_mode):
                problems.append("%s: mode %o, expected %o" % (name, mode, st.st_mode))
            if info.date_time != expected_dos_time(st.st_mtime):
                problems.append("%s: DOS time %r, expected %r" % (name, info.date_time,
                                                                  expected_dos_time(st.st_mtime)))
            ut = extra_fields(info.extra).get(0x5455)
            if ut is None or len(ut) < 5 or not (ut[0] & 1):
                problems.append("%s: no extended timestamp" % name)
            elif struct.unpack_from("<i", ut, 1)[0] != int(st.st_mtime):
                problems.append("%s: extended timestamp %d, expected %d" % (
                    name, struct.unpack_from("<i", ut, 1)[0], int(st.st_mtime)))
            utf8 = bool(info.flag_bits & 0x800)
            if utf8 != (not name.isascii()):
                problems.append("%s: UTF-8 flag %s" % (name, utf8))
            encrypted = bool(info.flag_bits & 0x1)
            if encrypted != (pwd is not None):
                problems.append("%s: encryption flag %s" % (name, encrypted))
    if problems:
        print("\n".join(problems))
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
