#!/usr/bin/python3
"""The vendor's build settings: every refused value stops the configuration
with its message; good values pass; the defaults, given explicitly, build
the same setup.exe byte for byte as no settings at all; a vendor's .ico
with several sizes becomes the one icon group; and values that a shell or
a compiler command line would choke on reach the program intact.

Run from the repository's root: python3 -m tests.check_settings
Configured through the environment (CTest sets it): SOURCE_DIR, WORK_DIR
(a folder for the builds), PYTHON3.
"""
import filecmp
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

SOURCE = os.environ.get("SOURCE_DIR", os.getcwd())
WORK = os.environ.get("WORK_DIR", os.path.join(SOURCE, "build", "settings-builds"))
PYTHON3 = os.environ.get("PYTHON3", "/usr/bin/python3")
SCRIPT = os.path.join(SOURCE, "cmake", "VendorSettings.cmake")
TOOLCHAIN = os.path.join(SOURCE, "cmake", "mingw-i686.cmake")


def configure(**settings):
    """Runs the settings' checks alone, as the configure step does."""
    args = ["cmake", f"-DPYTHON3={PYTHON3}"]
    args += [f"-D{name}={value}" for name, value in settings.items()]
    result = subprocess.run(args + ["-P", SCRIPT], capture_output=True, text=True)
    return result.returncode, " ".join(result.stderr.split())


def build(folder, **settings):
    """A fresh cross build of setup.exe with the given settings; its path."""
    shutil.rmtree(folder, ignore_errors=True)
    args = ["cmake", "-S", SOURCE, "-B", folder, f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}"]
    args += [f"-D{name}={value}" for name, value in settings.items()]
    subprocess.run(args, check=True, capture_output=True)
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
    subprocess.run(["cmake", "--build", folder, "--target", "setup"], check=True,
                   capture_output=True, env=env)
    return os.path.join(folder, "setup.exe")


# -- .ico files made here ----------------------------------------------------

def bmp_image(size):
    """A 32-bit DIB icon image of `size` pixels square, with its mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes([0x20, 0x80, 0x20, 0xFF]) * (size * size)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def png_image(size):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + bytes([0x20, 0x80, 0x20, 0xFF]) * size for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico_file(images):
    """images: (size, bytes) pairs; a size of 256 is written as 0."""
    directory, data = b"", b""
    offset = 6 + 16 * len(images)
    for size, image in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32,
                                 len(image), offset + len(data))
        data += image
    return struct.pack("<HHH", 0, 1, len(images)) + directory + data


def vendor_ico():
    return ico_file([(16, bmp_image(16)), (32, bmp_image(32)), (48, bmp_image(48)),
                     (256, png_image(256))])


class Refusals(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)

    def file(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_refused_values_stop_the_configuration_with_their_message(self):
        good = ico_file([(32, bmp_image(32))])
        cases = [
            # (what, setting, value, the message's words)
            ("empty address", "VARNOKE_SUPPORT_EMAIL", "", "VARNOKE_SUPPORT_EMAIL is empty"),
            ("address without @", "VARNOKE_SUPPORT_EMAIL", "support.varnoke.com",
             "is not an e-mail address"),
            ("two @", "VARNOKE_SUPPORT_EMAIL", "a@b@c.example", "is not an e-mail address"),
            ("semicolon in the address", "VARNOKE_SUPPORT_EMAIL", "help;desk@example.com",
             "holds a character an e-mail address cannot"),
            ("blank in the address", "VARNOKE_SUPPORT_EMAIL", "help desk@example.com",
             "holds a character an e-mail address cannot"),
            ("line break in the address", "VARNOKE_SUPPORT_EMAIL", "help@example.com\rX",
             "holds a character an e-mail address cannot"),
            ("quote in the address", "VARNOKE_SUPPORT_EMAIL", 'help"@example.com',
             "holds a character an e-mail address cannot"),
            ("backslash in the address", "VARNOKE_SUPPORT_EMAIL", "help\\@example.com",
             "holds a character an e-mail address cannot"),
            ("empty product name", "VARNOKE_PRODUCT_NAME", "", "VARNOKE_PRODUCT_NAME is empty"),
            ("41-character product name", "VARNOKE_PRODUCT_NAME", "A" * 41, "at most 40"),
            ("quote in the product name", "VARNOKE_PRODUCT_NAME", 'Acme "Pro"',
             "only printable ASCII"),
            ("backslash in the product name", "VARNOKE_PRODUCT_NAME", "Acme\\Pro",
             "only printable ASCII"),
            ("tab in the product name", "VARNOKE_PRODUCT_NAME", "Acme\tPro",
             "only printable ASCII"),
            ("accented product name", "VARNOKE_PRODUCT_NAME", "Caf\u00e9", "only printable ASCII"),
            ("install file not .INF", "VARNOKE_INF_NAME", "ACME.TXT", "is not an 8.3"),
            ("install file in lower case", "VARNOKE_INF_NAME", "acme.inf", "is not an 8.3"),
            ("install file of 9 characters", "VARNOKE_INF_NAME", "ABCDEFGHI.INF",
             "is not an 8.3"),
            ("install file with a blank", "VARNOKE_INF_NAME", "AC ME.INF", "is not an 8.3"),
            ("install file with no name", "VARNOKE_INF_NAME", ".INF", "is not an 8.3"),
            ("install file in a folder", "VARNOKE_INF_NAME", "CD\\ACME.INF", "is not an 8.3"),
            ("missing icon", "VARNOKE_ICON", os.path.join(self.work, "absent.ico"),
             "no such file"),
            ("icon neither .txt nor .ico", "VARNOKE_ICON", self.file("icon.png", png_image(32)),
             "neither a drawn icon"),
            ("icon that is not an .ico", "VARNOKE_ICON", self.file("png.ico", png_image(32)),
             "not an .ico file"),
            ("icon with no images", "VARNOKE_ICON", self.file("none.ico", ico_file([])),
             "holds no images"),
            ("icon directory cut short", "VARNOKE_ICON", self.file("cut.ico", good[:20]),
             "runs past the end of the file"),
            ("icon image outside the file", "VARNOKE_ICON",
             self.file("outside.ico", good[:-10]), "does not lie inside the file"),
            ("icon over 64 KiB", "VARNOKE_ICON",
             self.file("big.ico", ico_file([(32, bmp_image(32) + bytes(70000))])),
             "at most 65536"),
        ]
        for what, setting, value, words in cases:
            with self.subTest(what):
                code, message = configure(**{setting: value})
                self.assertNotEqual(code, 0, f"{what}: accepted")
                self.assertIn(words, message)
                self.assertIn(setting, message)

    def test_good_values_pass(self):
        cases = [
            ("VARNOKE_SUPPORT_EMAIL", "first.last+setup@sub.example.co.uk"),
            ("VARNOKE_SUPPORT_EMAIL", "o'brien@example.ie"),
            ("VARNOKE_PRODUCT_NAME", "Acme"),
            ("VARNOKE_PRODUCT_NAME", "Acme; Inc. [v2] (it's $HOME & `x`)"),
            ("VARNOKE_PRODUCT_NAME", "A" * 40),
            ("VARNOKE_INF_NAME", "ACME.INF"),
            ("VARNOKE_INF_NAME", "A.INF"),
            ("VARNOKE_INF_NAME", "SET-UP_1.INF"),
            ("VARNOKE_ICON", "resources/mainicon.txt"),
            ("VARNOKE_ICON", self.file("vendor.ico", vendor_ico())),
        ]
        for setting, value in cases:
            with self.subTest(f"{setting}={value}"):
                code, message = configure(**{setting: value})
                self.assertEqual(code, 0, message)


class Builds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)

    def test_explicit_defaults_build_the_same_program(self):
        plain = build(os.path.join(WORK, "plain"))
        explicit = build(os.path.join(WORK, "explicit"),
                         VARNOKE_SUPPORT_EMAIL="support@varnoke.com",
                         VARNOKE_PRODUCT_NAME="Varnoke", VARNOKE_INF_NAME="VARNOKE.INF",
                         VARNOKE_ICON="resources/mainicon.txt")
        self.assertTrue(filecmp.cmp(plain, explicit, shallow=False),
                        "explicit defaults give another setup.exe")

    def test_awkward_values_reach_the_program_intact(self):
        # Each would break a compiler or shell command line.
        product = "Acme; Inc. [v2] (it's $HOME & `x`) ??="
        email = "o'brien+$x&y@acme.example"
        exe = build(os.path.join(WORK, "awkward"), VARNOKE_PRODUCT_NAME=product,
                    VARNOKE_SUPPORT_EMAIL=email, VARNOKE_INF_NAME="SET-UP_1.INF")
        with open(exe, "rb") as f:
            data = f.read()
        for text in (product + " Setup\0", "contact our customer support at\r" + email + "\0",
                     "Cannot find file SET-UP_1.INF\r", "SET-UP_1.INF\0"):
            self.assertTrue(text.encode() in data, f"{text!r} is not in setup.exe as given")
        self.assertNotIn(b"VARNOKE", data.upper().replace(b"VARNOKE_", b""))

    def test_awkward_values_pass_through_make_intact(self):
        # As a vendor types them: make must neither expand "$" nor let the
        # shell see any of it.
        product = "Acme $HOME $(touch x) `y`; it's"
        email = "o'brien+$x@acme.example"
        folder = os.path.join(WORK, "via-make")
        shutil.rmtree(folder, ignore_errors=True)
        env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
        result = subprocess.run(["make", "-C", SOURCE, "build", "BUILD=" + folder,
                                 "VARNOKE_PRODUCT_NAME=" + product,
                                 "VARNOKE_SUPPORT_EMAIL=" + email],
                                capture_output=True, text=True, env=env)
        self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-2000:])
        with open(os.path.join(folder, "win", "setup.exe"), "rb") as f:
            data = f.read()
        for text in (product + " Setup\0", "\r" + email + "\0"):
            self.assertTrue(text.encode() in data, f"{text!r} is not in setup.exe as given")
        self.assertFalse(os.path.exists(os.path.join(SOURCE, "x")))

    def test_vendor_icon_with_several_sizes_is_the_one_group(self):
        ico = os.path.join(WORK, "vendor.ico")
        os.makedirs(WORK, exist_ok=True)
        with open(ico, "wb") as f:
            f.write(vendor_ico())
        exe = build(os.path.join(WORK, "icon"), VARNOKE_ICON=ico)
        result = subprocess.run(
            [PYTHON3, os.path.join(SOURCE, "tests", "check_resources.py"), exe, SOURCE,
             "--ico", ico], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertIn("test_group_holds_the_files_images_and_nothing_else", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
