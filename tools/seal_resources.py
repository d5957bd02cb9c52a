#!/usr/bin/python3
"""Makes the resource section of a linked PE image read-only.

usage: seal_resources.py IMAGE

GNU ld before binutils 2.44 marks an output section named .rsrc writable,
whatever its input sections say (2.44 marks it read-only). The icon is
never written at run time, so after the link this clears
IMAGE_SCN_MEM_WRITE in the .rsrc section header (as Microsoft's linker
leaves it) and computes the image checksum anew, as the linker did.
Nothing else of the file changes.
"""
import struct
import sys

IMAGE_SCN_MEM_WRITE = 0x80000000


def pe_checksum(data, checksum_at):
    """The PE image checksum: the 16-bit one's-complement-style sum of the
    file with the checksum field taken as zero, plus the file's length."""
    total = 0
    padded = bytes(data) + (b"\0" if len(data) % 2 else b"")
    for i in range(0, len(padded), 2):
        if checksum_at <= i < checksum_at + 4:
            continue
        total += padded[i] | (padded[i + 1] << 8)
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def seal(path):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        if data[:2] != b"MZ":
            raise SystemExit(f"{path}: not a PE image (no MZ header)")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise SystemExit(f"{path}: not a PE image (no PE signature)")
        sections, = struct.unpack_from("<H", data, pe + 6)
        optional_size, = struct.unpack_from("<H", data, pe + 20)
        optional = pe + 24
        checksum_at = optional + 64
        checksum, = struct.unpack_from("<I", data, checksum_at)
        if checksum != pe_checksum(data, checksum_at):
            raise SystemExit(f"{path}: its checksum does not match before sealing")
        table = optional + optional_size
        for i in range(sections):
            header = table + 40 * i
            if data[header:header + 8].rstrip(b"\0") == b".rsrc":
                flags_at = header + 36
                flags, = struct.unpack_from("<I", data, flags_at)
                struct.pack_into("<I", data, flags_at, flags & ~IMAGE_SCN_MEM_WRITE)
                struct.pack_into("<I", data, checksum_at, pe_checksum(data, checksum_at))
                f.seek(0)
                f.write(data)
                return
        raise SystemExit(f"{path}: has no .rsrc section")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    seal(sys.argv[1])
