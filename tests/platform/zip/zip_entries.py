#!/usr/bin/python3
"""Prints what an archive holds, one line per entry in archive order: name, CRC, method, external
attributes, DOS time, the extended timestamp, size, and a digest of the content read back (with the
password when given). Two archives with the same lines hold the same files the same way.

usage: zip_entries.py ARCHIVE [--pwd PASSWORD] [--sizes]   (--sizes adds the compressed size)
"""
import hashlib
import struct
import sys
import zipfile


def mtime_extra(extra):
    pos = 0
    while pos + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, pos)
        if tag == 0x5455 and size >= 5:
            return struct.unpack_from("<i", extra, pos + 5)[0]
        pos += 4 + size
    return None


def main(argv):
    archive = argv[1]
    pwd = argv[argv.index("--pwd") + 1].encode("utf-8") if "--pwd" in argv else None
    sizes = "--sizes" in argv
    with zipfile.ZipFile(archive) as zf:
        for info in zf.infolist():
            digest = hashlib.sha256()
            with zf.open(info, pwd=pwd) as entry:
                for chunk in iter(lambda: entry.read(1 << 20), b""):
                    digest.update(chunk)
            fields = [info.filename, "%08x" % info.CRC, str(info.compress_type), "%08x" % info.external_attr,
                      "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time, str(mtime_extra(info.extra)),
                      str(info.file_size), digest.hexdigest()[:16]]
            if sizes:
                fields.append(str(info.compress_size))
            print("\t".join(fields))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
