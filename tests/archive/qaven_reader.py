#!/usr/bin/env python3
"""Reads a QAVEN archive on its own, from the byte layout alone, and prints one
line per entry in depth-first order:

    <path> <kind> offset=<n> size=<n> packed=<n> children=<n> data=<hex of the uncompressed bytes>

Directories print data=-. Exits 2 when the file holds no archive."""
import struct
import sys
import zlib

MARKER = b"##QAVEN_HEADER##" + bytes(range(0x21, 0x2F)) + b"\x3a\x3e"
RECORD = struct.Struct("<53sIIIQHI")
assert RECORD.size == 79


def find_start(data):
    for start in range(0, len(data), 256):
        if len(data) - start >= 32 and data[start:start + 32] == MARKER:
            return start
    return None


def main():
    data = open(sys.argv[1], "rb").read()
    start = find_start(data)
    if start is None:
        sys.exit(2)
    body = data[start + 32:]
    print("start=%d total=%d" % (start, len(body)))

    def record(position):
        name, offset, size, packed, time, flags, _ = RECORD.unpack_from(body, position)
        return name.split(b"\0")[0].decode("latin-1"), offset, size, packed, flags

    def walk(position, path):
        name, offset, size, packed, flags = record(position)
        full = path + "\\" + name if path or name else ""
        if flags & 0x8000:
            count = flags & 0xFFF
            print("%s dir offset=%d size=%d packed=%d children=%d data=-" % (full or "\\", offset, size, packed, count))
            for i in range(count):
                walk(offset + 79 * i, full)
        else:
            stored = body[offset:offset + (packed or size)]
            content = zlib.decompress(stored) if packed else stored
            assert len(content) == size, "wrong length for " + full
            print("%s file offset=%d size=%d packed=%d children=0 data=%s" % (full, offset, size, packed, content.hex()))

    walk(0, "")


main()
