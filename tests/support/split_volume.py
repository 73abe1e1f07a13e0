#!/usr/bin/env python3
"""Cuts one entry of a Tav archive or installer in two, making a volume set.

usage: split_volume.py ARCHIVE ENTRY CUT FIRST SECOND [--numbered]

ARCHIVE is read as it is (an installer keeps its module in front). The data
area of the file block named ENTRY (its stored narrow name) is cut after CUT
bytes: FIRST gets everything up to that point, the entry's first part (flag
"continues in next", its packed size, the CRC of its packed bytes) and an end
block that says another volume follows; SECOND gets the signature, the main
block, the entry's second part (flag "continued from previous", the rest of
the data, the entry's own CRC) and every block that came after the entry.
--numbered sets the main block's numbered-volumes flag in both.
Headers must be plain (not encrypted). For test fixtures only.
"""
import struct
import sys
import zlib

SIGNATURE = b"Tav!\x1a\x07\x00"


def seal(header):
    """The header with its 16-bit CRC (of the bytes after the CRC field)."""
    crc = zlib.crc32(header[2:]) & 0xFFFF
    return struct.pack("<H", crc) + header[2:]


def block_at(data, pos):
    crc, kind, flags, size = struct.unpack_from("<HBHH", data, pos)
    packed = 0
    if kind in (0x74, 0x7A):
        packed = struct.unpack_from("<I", data, pos + 7)[0]
        if flags & 0x0100:
            packed |= struct.unpack_from("<I", data, pos + 32)[0] << 32
    elif flags & 0x8000:
        packed = struct.unpack_from("<I", data, pos + 7)[0]
    return kind, flags, size, packed


def entry_name(data, pos, flags):
    name_size = struct.unpack_from("<H", data, pos + 26)[0]
    start = pos + 32 + (8 if flags & 0x0100 else 0)
    return data[start:start + name_size]


def main(argv):
    numbered = "--numbered" in argv
    args = [a for a in argv if a != "--numbered"]
    if len(args) != 5:
        print(__doc__)
        return 2
    source, entry, cut, first_path, second_path = args[0], args[1].encode(), int(args[2]), args[3], args[4]
    data = bytearray(open(source, "rb").read())
    sig = data.find(SIGNATURE)
    if sig < 0:
        print("no archive in " + source)
        return 1
    main_pos = sig + len(SIGNATURE)
    kind, flags, size, _ = block_at(data, main_pos)
    main_block = bytearray(data[main_pos:main_pos + size])
    if numbered:
        struct.pack_into("<H", main_block, 3, flags | 0x0010)
        main_block = bytearray(seal(bytes(main_block)))
    pos = main_pos + size
    while pos < len(data):
        kind, flags, size, packed = block_at(data, pos)
        if kind == 0x74 and entry_name(data, pos, flags) == entry:
            break
        if kind == 0x7B:
            print("no entry named %s" % entry.decode())
            return 1
        pos += size + packed
    header = bytearray(data[pos:pos + size])
    payload = data[pos + size:pos + size + packed]
    after = data[pos + size + packed:]
    if flags & 0x0100 or not 0 <= cut <= packed:
        print("the entry cannot be cut there")
        return 1
    whole_crc = struct.unpack_from("<I", header, 16)[0]

    first_header = bytearray(header)
    struct.pack_into("<H", first_header, 3, flags | 0x0002)
    struct.pack_into("<I", first_header, 7, cut)
    struct.pack_into("<I", first_header, 16, zlib.crc32(payload[:cut]) & 0xFFFFFFFF)
    end = seal(struct.pack("<HBHH", 0, 0x7B, 0x0001, 7))
    with open(first_path, "wb") as f:
        f.write(data[:main_pos] + main_block + data[main_pos + len(main_block):pos])
        f.write(seal(bytes(first_header)) + payload[:cut] + end)

    second_header = bytearray(header)
    struct.pack_into("<H", second_header, 3, flags | 0x0001)
    struct.pack_into("<I", second_header, 7, packed - cut)
    struct.pack_into("<I", second_header, 16, whole_crc)
    with open(second_path, "wb") as f:
        f.write(SIGNATURE + main_block + seal(bytes(second_header)) + payload[cut:] + after)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
