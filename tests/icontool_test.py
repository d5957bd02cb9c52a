#!/usr/bin/python3
"""Tests of tools/icontool.py on small pictures of its own."""
import os
import struct
import unittest

from tools import icontool

LEGEND = "legend . transparent\nlegend w white\nlegend r red\n"


def picture(rows):
    return LEGEND + "\n".join(rows) + "\n"


class IconTool(unittest.TestCase):
    def test_pixels_land_bottom_up_with_the_mask(self):
        rows = ["." * 32 for _ in range(32)]
        rows[0] = "rw" + "." * 30          # top row: red, white, transparent
        ico = icontool.ico_file(icontool.parse_picture(picture(rows)))
        self.assertEqual(len(ico), 22 + 744)
        image = ico[22:]
        colour = image[40 + 64:40 + 64 + 512]
        mask = image[40 + 64 + 512:]
        top_colour = colour[31 * 16:]      # the top row is stored last
        self.assertEqual(top_colour[0], (9 << 4) | 15)  # red, white
        self.assertEqual(struct.unpack_from(">I", mask, 31 * 4)[0], 0x3FFFFFFF)
        self.assertEqual(struct.unpack_from(">I", mask, 0)[0], 0xFFFFFFFF)

    def test_rejects_malformed_pictures(self):
        good = ["." * 32 for _ in range(32)]
        cases = {
            "short row": good[:5] + ["." * 31] + good[6:],
            "31 rows": good[:31],
            "unknown character": good[:3] + ["x" + "." * 31] + good[4:],
        }
        for name, rows in cases.items():
            with self.subTest(name), self.assertRaises(icontool.PictureError):
                icontool.parse_picture(picture(rows))
        with self.assertRaises(icontool.PictureError):
            icontool.parse_picture("legend x mauve\n" + "\n".join(good))

    def test_png_is_the_picture_enlarged(self):
        import zlib
        rows = ["r" * 32 for _ in range(32)]
        png = icontool.png_file(icontool.parse_picture(picture(rows)), 2)
        self.assertTrue(png.startswith(b"\x89PNG\r\n\x1a\n"))
        width, height = struct.unpack_from(">II", png, 16)
        self.assertEqual((width, height), (64, 64))
        start = png.index(b"IDAT") + 4
        length = struct.unpack_from(">I", png, start - 8)[0]
        raw = zlib.decompress(png[start:start + length])
        self.assertEqual(raw[:5], b"\0\xff\0\0\xff")  # filter byte, opaque red


if __name__ == "__main__":
    unittest.main(verbosity=2)
