#!/usr/bin/python3
"""Turns the text picture of the application icon into its .ico and a PNG.

The picture is 32 lines of 32 characters, one character a pixel, after a
legend that maps each character to one of the 16 standard colours of the
Windows palette, or to transparency. The .ico holds one 32x32 image with
4 bits per pixel, the standard palette and a 1-bit mask: 744 bytes of image
after a 22-byte directory. The PNG shows the picture enlarged, for the docs.
Both outputs depend on the picture alone, so every build gives the same bytes.

usage: icontool.py PICTURE --ico OUT.ico [--png OUT.png --scale N]
       icontool.py --check-ico FILE.ico

--check-ico checks that a vendor's own .ico is one Windows can use as the
executable's icon: says what is wrong on standard error and exits 1, or
exits 0.
"""
import argparse
import struct
import sys
import zlib

SIZE = 32

# The standard 16-colour palette in its standard order, as (name, RGB).
PALETTE = [
    ("black", 0x000000), ("maroon", 0x800000), ("green", 0x008000),
    ("olive", 0x808000), ("navy", 0x000080), ("purple", 0x800080),
    ("teal", 0x008080), ("silver", 0xC0C0C0), ("grey", 0x808080),
    ("red", 0xFF0000), ("lime", 0x00FF00), ("yellow", 0xFFFF00),
    ("blue", 0x0000FF), ("fuchsia", 0xFF00FF), ("aqua", 0x00FFFF),
    ("white", 0xFFFFFF),
]
COLOUR_INDEX = {name: i for i, (name, _) in enumerate(PALETTE)}
TRANSPARENT = None


class PictureError(Exception):
    pass


def parse_picture(text):
    """Returns the 32 rows as lists of palette indices (None: transparent).

    Lines starting with '#' are comments. 'legend C NAME' maps the
    character C to a standard colour name or to 'transparent'. Every other
    non-empty line is a row of the picture.
    """
    legend = {}
    rows = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith("legend "):
            parts = line.split()
            if len(parts) != 3 or len(parts[1]) != 1:
                raise PictureError(f"line {number}: expected 'legend C NAME'")
            char, name = parts[1], parts[2]
            if name == "transparent":
                legend[char] = TRANSPARENT
            elif name in COLOUR_INDEX:
                legend[char] = COLOUR_INDEX[name]
            else:
                raise PictureError(f"line {number}: unknown colour '{name}'")
            continue
        if len(line) != SIZE:
            raise PictureError(
                f"line {number}: a row has {len(line)} characters, not {SIZE}")
        row = []
        for char in line:
            if char not in legend:
                raise PictureError(f"line {number}: '{char}' is not in the legend")
            row.append(legend[char])
        rows.append(row)
    if len(rows) != SIZE:
        raise PictureError(f"the picture has {len(rows)} rows, not {SIZE}")
    return rows


def icon_image(rows):
    """The 744-byte icon image: header, palette, colour bits, mask bits."""
    colour_bytes = SIZE * SIZE // 2
    mask_stride = 4  # 32 bits a row, already a multiple of 4 bytes
    mask_bytes = SIZE * mask_stride
    header = struct.pack(
        "<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
        colour_bytes + mask_bytes, 0, 0, 16, 0)
    palette = b"".join(
        struct.pack("BBBB", rgb & 0xFF, (rgb >> 8) & 0xFF, rgb >> 16, 0)
        for _, rgb in PALETTE)
    colour = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bitmaps are stored bottom row first
        for x in range(0, SIZE, 2):
            left, right = row[x] or 0, row[x + 1] or 0
            colour.append((left << 4) | right)
        bits = 0
        for x, index in enumerate(row):
            if index is TRANSPARENT:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)
    return header + palette + bytes(colour) + bytes(mask)


def ico_file(rows):
    image = icon_image(rows)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 22)
    return directory + entry + image


def png_file(rows, scale):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(
            ">I", zlib.crc32(body) & 0xFFFFFFFF)

    width = SIZE * scale
    raw = bytearray()
    for row in rows:
        line = bytearray([0])  # filter type: none
        for index in row:
            if index is TRANSPARENT:
                pixel = b"\0\0\0\0"
            else:
                rgb = PALETTE[index][1]
                pixel = bytes([rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF, 255])
            line += pixel * scale
        raw += bytes(line) * scale
    header = struct.pack(">IIBBBBB", width, width, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# The largest .ico accepted: a few sizes with a 256-pixel PNG fit easily.
MAX_ICO_BYTES = 64 * 1024


def ico_problem(data):
    """What makes `data` unusable as an .ico file, or None."""
    if len(data) > MAX_ICO_BYTES:
        return f"{len(data)} bytes: an icon file may have at most {MAX_ICO_BYTES} (64 KiB)"
    if len(data) < 6:
        return "too short for an icon file's header"
    reserved, kind, count = struct.unpack_from("<HHH", data)
    if reserved != 0 or kind != 1:
        return "not an .ico file (its header does not say icon)"
    if count == 0:
        return "the icon file holds no images"
    directory_end = 6 + 16 * count
    if directory_end > len(data):
        return f"the directory of {count} images runs past the end of the file"
    for i in range(count):
        width, height, colours, reserved, planes, bits, size, offset = \
            struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        if size == 0:
            return f"image {i + 1} is empty"
        if offset < directory_end or offset + size > len(data):
            return f"image {i + 1} ({size} bytes at offset {offset}) does not lie inside the file"
    return None


def main(argv):
    if len(argv) == 2 and argv[0] == "--check-ico":
        try:
            with open(argv[1], "rb") as f:
                problem = ico_problem(f.read())
        except OSError as error:
            problem = f"cannot read it: {error.strerror}"
        if problem:
            print(f"{argv[1]}: {problem}", file=sys.stderr)
            return 1
        return 0
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("picture")
    parser.add_argument("--ico")
    parser.add_argument("--png")
    parser.add_argument("--scale", type=int, default=8)
    args = parser.parse_args(argv)
    try:
        with open(args.picture, encoding="ascii") as source:
            rows = parse_picture(source.read())
    except (PictureError, UnicodeDecodeError) as error:
        print(f"{args.picture}: {error}", file=sys.stderr)
        return 1
    if args.ico:
        with open(args.ico, "wb") as out:
            out.write(ico_file(rows))
    if args.png:
        with open(args.png, "wb") as out:
            out.write(png_file(rows, args.scale))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
