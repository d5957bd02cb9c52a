#!/usr/bin/python3
"""The vendor's build settings: every refused value stops the configuration
with its message; good values pass; the defaults, given explicitly, build
the same setup.exe byte for byte as no settings at all; a vendor's .ico
with several sizes becomes the one icon group; and values that a shell or
a compiler command line would choke on reach the program intact.

The refusals are plain calls of tools/settings.py, no build.

Run from the repository's root: python3 -m tests.check_settings
Configured through the environment (CTest sets it): SOURCE_DIR, WORK_DIR
(a folder for the builds), PYTHON3.
"""
import filecmp
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

from tools import settings as settings_module
from tools import buildfiles

SOURCE = os.environ.get("SOURCE_DIR", os.getcwd())
WORK = os.environ.get("WORK_DIR", os.path.join(SOURCE, "build", "settings-builds"))
PYTHON3 = os.environ.get("PYTHON3", "/usr/bin/python3")
TOOLCHAIN = os.path.join(SOURCE, "cmake", "mingw-i686.cmake")
TOOLCHAIN_X64 = os.path.join(SOURCE, "cmake", "mingw-x86_64.cmake")


def configure(**settings):
    """Runs the settings' checks alone, as every build does first: the
    values as CMake's -D settings give them."""
    given = {settings_module.BY_KEY[name[len("VARNOKE_"):].lower()].key:
             (value, "command line", SOURCE) for name, value in settings.items()}
    try:
        settings_module.resolve(given, warn=lambda message: None)
    except settings_module.Refused as refusal:
        return 1, " ".join(str(refusal).split())
    return 0, ""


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


def pefile_machine(data):
    """The machine field of a PE image's file header."""
    at = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, at + 4)[0]


# An icon's file name full of shell syntax: a shell that read it would
# write a file named PWNED.
ICON_NAME = "it's \"our\" $HOME $(touch PWNED) `id>PWNED`; icon.ico"


def planted_files(*folders):
    """Files named PWNED anywhere under the folders."""
    return [os.path.join(root, "PWNED") for folder in folders
            for root, _, files in os.walk(folder) if "PWNED" in files]


# -- .ico files made here ----------------------------------------------------

def bmp_image(size, pixel=bytes([0x20, 0x80, 0x20, 0xFF])):
    """A 32-bit DIB icon image of `size` pixels square, with its mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = pixel * (size * size)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png_image(size, depth=8, colour=6, height=None, padding=0):
    """A PNG of `size` pixels square (or size x height), RGBA at 8 bits a
    channel unless told otherwise; `padding` bytes of text chunk make it
    longer."""
    height = height or size
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    row = b"\0" + bytes([0x20, 0x80, 0x20, 0xFF] * channels)[:channels * depth // 8] * size
    text = png_chunk(b"tEXt", b"Comment\0" + b"x" * (padding - 20)) if padding else b""
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", size, height, depth, colour, 0, 0, 0))
            + text + png_chunk(b"IDAT", zlib.compress(row * height, 9)) + png_chunk(b"IEND", b""))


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


# Pixels of a transparent, nearly black blue that read, four bytes at a
# time, as 0x00401000: an address inside the image at its usual base.
ADDRESS_LIKE_PIXEL = bytes([0x00, 0x10, 0x40, 0x00])
DESIGN_TOOL_ICO_BYTES = 106527


def design_tool_ico():
    """Seven sizes as a vendor's design tool writes them, 106,527 bytes in
    all, with pixels that look like addresses inside setup.exe."""
    bitmaps = [(size, bmp_image(size, ADDRESS_LIKE_PIXEL)) for size in (16, 24, 32, 48, 64, 128)]
    unpadded = len(ico_file(bitmaps + [(256, png_image(256))]))
    png = png_image(256, padding=DESIGN_TOOL_ICO_BYTES - unpadded)
    ico = ico_file(bitmaps + [(256, png)])
    assert len(ico) == DESIGN_TOOL_ICO_BYTES, len(ico)
    return ico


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
             "VARNOKE_SUPPORT_EMAIL holds a control character (U+000D at character 17)"),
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
             "VARNOKE_PRODUCT_NAME holds a control character (U+0009 at character 5)"),
            ("accented product name", "VARNOKE_PRODUCT_NAME", "Caf\u00e9", "only printable ASCII"),
            ("install file not .INF", "VARNOKE_INF_NAME", "ACME.TXT", "is not an 8.3"),
            ("install file in lower case", "VARNOKE_INF_NAME", "acme.inf", "is not an 8.3"),
            ("install file of 9 characters", "VARNOKE_INF_NAME", "ABCDEFGHI.INF",
             "is not an 8.3"),
            ("install file with a blank", "VARNOKE_INF_NAME", "AC ME.INF", "is not an 8.3"),
            ("install file with no name", "VARNOKE_INF_NAME", ".INF", "is not an 8.3"),
            ("install file in a folder", "VARNOKE_INF_NAME", "CD\\ACME.INF", "is not an 8.3"),
            *[(f"device name {name}", "VARNOKE_INF_NAME", name, "is a Windows device name")
              for name in ("CON.INF", "PRN.INF", "AUX.INF", "NUL.INF", "COM1.INF", "COM9.INF",
                           "LPT1.INF", "LPT9.INF")],
            ("missing icon", "VARNOKE_ICON", os.path.join(self.work, "absent.ico"),
             "no such file"),
            ("icon neither .txt nor .ico", "VARNOKE_ICON", self.file("icon.gif", b"GIF87a..."),
             "is a GIF picture, not an .ico file: make an icon of it with ImageMagick"),
            ("icon of no known kind", "VARNOKE_ICON", self.file("icon.svg", b"<svg/>"),
             "neither a drawn icon"),
            ("icon given as a PNG", "VARNOKE_ICON", self.file("icon.png", png_image(32)),
             "is a PNG picture, not an .ico file: make an icon of it with ImageMagick, convert "),
            ("icon that is not an .ico", "VARNOKE_ICON", self.file("png.ico", png_image(32)),
             "not an .ico file"),
            ("icon with no images", "VARNOKE_ICON", self.file("none.ico", ico_file([])),
             "holds no images"),
            ("icon directory cut short", "VARNOKE_ICON", self.file("cut.ico", good[:20]),
             "runs past the end of the file"),
            ("icon image outside the file", "VARNOKE_ICON",
             self.file("outside.ico", good[:-10]), "does not lie inside the file"),
            ("icon over 512 KiB", "VARNOKE_ICON",
             self.file("big.ico", ico_file([(32, bmp_image(32) + bytes(512 * 1024))])),
             "at most 524288"),
            ("icon image one byte long", "VARNOKE_ICON",
             self.file("byte.ico", ico_file([(16, bmp_image(16)), (32, b"\0")])),
             "image 2 (32x32, 1 bytes at offset 1166) is neither a PNG nor a whole bitmap"),
            *[(f"architecture {value!r}", "VARNOKE_ARCH", value,
               "is not an architecture the launcher is built for")
              for value in ("", "X64", "amd64", "x86_64", "arm64", "x86;x64")],
            ("icon PNG of 16 bits a channel", "VARNOKE_ICON",
             self.file("deep.ico", ico_file([(16, bmp_image(16)), (256, png_image(256, depth=16))])),
             "image 2 (256x256"),
        ]
        for what, setting, value, words in cases:
            with self.subTest(what):
                code, message = configure(**{setting: value})
                self.assertNotEqual(code, 0, f"{what}: accepted")
                self.assertIn(words, message)
                self.assertIn(setting, message)

    def test_a_picture_for_an_icon_gets_the_command_that_makes_an_ico_of_it(self):
        # The command in the message, run as a shell reads it, makes an icon
        # the settings take: pictures with and without transparency, one
        # whose name is full of shell syntax, one renamed to .ico.
        cases = [
            ("RGBA PNG", "logo.png", png_image(64)),
            ("RGB PNG", "logo rgb.png", png_image(48, colour=2)),
            ("shell syntax in the name", ICON_NAME.replace(".ico", ".png"), png_image(64)),
            ("PNG renamed to .ico", "renamed.ico", png_image(32)),
        ]
        for what, name, data in cases:
            with self.subTest(what):
                folder = tempfile.mkdtemp(dir=self.work)
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(data)
                code, message = configure(VARNOKE_ICON=path)
                self.assertNotEqual(code, 0)
                self.assertIn("is a PNG picture, not an .ico file", message)
                command = message.split("with ImageMagick, ", 1)[1]
                command = command.rsplit(", then name that .ico file", 1)[0]
                result = subprocess.run(command, shell=True, cwd=folder, capture_output=True,
                                        text=True)
                self.assertEqual(result.returncode, 0, command + "\n" + result.stderr)
                self.assertEqual(planted_files(folder), [])
                ico, = [os.path.join(folder, name) for name in os.listdir(folder)
                        if name.endswith(".ico") and name != os.path.basename(path)]
                self.assertEqual(configure(VARNOKE_ICON=ico), (0, ""))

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
            ("VARNOKE_INF_NAME", "CONFIG.INF"),
            ("VARNOKE_INF_NAME", "COM10.INF"),
            ("VARNOKE_INF_NAME", "NULL.INF"),
            ("VARNOKE_ICON", "resources/mainicon.txt"),
            ("VARNOKE_ICON", self.file("vendor.ico", vendor_ico())),
            ("VARNOKE_ICON", self.file("seven.ico", design_tool_ico())),
            ("VARNOKE_ARCH", "x86"),
            ("VARNOKE_ARCH", "x64"),
        ]
        for setting, value in cases:
            with self.subTest(f"{setting}={value}"):
                code, message = configure(**{setting: value})
                self.assertEqual(code, 0, message)


class ProductFile(unittest.TestCase):
    """The product file: read, refused in one line naming it and the key,
    overridden by the environment and the command line."""

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)

    def product(self, text, name="product.toml"):
        path = os.path.join(self.work, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def resolve(self, path, environ=None, origins=""):
        environ = dict(environ or {}, PRODUCT=path)
        return settings_module.resolve(settings_module.read_given(environ, origins),
                                       warn=lambda message: None, product=path)

    def refusal(self, path, environ=None):
        with self.assertRaises(settings_module.Refused) as refused:
            self.resolve(path, environ)
        message = str(refused.exception)
        self.assertNotIn("\n", message)
        return message

    def test_refused_files_name_the_file_and_the_key(self):
        cases = [
            # (what, the file's text, the message's words after "<file>: ")
            ("unknown key, the nearest named", 'prodct_name = "Acme"\n',
             "prodct_name: not a known setting (did you mean product_name?)"),
            ("the variable's name as a key", 'VARNOKE_ARCH = "x64"\n',
             "VARNOKE_ARCH: not a known setting (did you mean arch?)"),
            ("unknown key, nothing near", 'colour = "red"\n', "colour: not a known setting"),
            ("a number for a text", "version = 1.2\n",
             'version: a string is needed, not a number (in quotes: version = "1.2")'),
            ("an integer for a text", "arch = 64\n", "arch: a string is needed, not an integer"),
            ("true for a text", "manifest = true\n",
             "manifest: a string is needed, not true or false"),
            ("a table for a text", "[icon]\npath = 'x.ico'\n",
             "icon: a string is needed, not a table"),
            ("a string for a descriptor", 'sign_password_fd = "3"\n',
             "sign_password_fd: an integer is needed, not a string"),
            ("the signing password", 'sign_password = "hunter2"\n',
             "sign_password: a secret never goes into a product file"),
            ("a PIN", 'sign_pin = "1234"\n', "sign_pin: a secret never goes into a product file"),
            ("not TOML, with its line", 'product_name = "Acme"\narch x64\n',
             "not TOML: Expected '=' after a key in a key/value pair (at line 2"),
            ("an unclosed string", 'product_name = "Acme\n', "not TOML: "),
            ("a refused value", 'inf_name = "acme.inf"\n',
             "inf_name: VARNOKE_INF_NAME 'acme.inf' is not an 8.3"),
            ("a missing icon, from the file's folder", 'icon = "art/none.ico"\n',
             "icon: VARNOKE_ICON: no such file: " + os.path.join(self.work, "art", "none.ico")),
            ("a descriptor of make's own", "sign_password_fd = 1\n",
             "sign_password_fd: VARNOKE_SIGN_PASSWORD_FD '1' is not a file descriptor"),
            ("an unknown purpose", 'sign_purpose = "personal"\n',
             "sign_purpose: VARNOKE_SIGN_PURPOSE 'personal' is none of auto"),
            ("a detail without a version", 'copyright = "(c) Acme"\n',
             "copyright: VARNOKE_COPYRIGHT is given without VARNOKE_VERSION"),
            ("a version without a company", 'version = "1.0"\n',
             "version: VARNOKE_COMPANY is empty"),
        ]
        for what, text, words in cases:
            with self.subTest(what):
                path = self.product(text)
                self.assertIn(f"{path}: {words}", self.refusal(path))
        missing = os.path.join(self.work, "absent.toml")
        self.assertIn(f"{missing}: cannot read the product file", self.refusal(missing))
        # Only the release refuses another product's support address.
        path = self.product('product_name = "Acme"\n')
        with self.assertRaises(settings_module.Refused) as refused:
            settings_module.resolve(settings_module.read_given({"PRODUCT": path}),
                                    release=True, warn=lambda message: None, product=path)
        self.assertIn(f"{path}: product_name: VARNOKE_PRODUCT_NAME is 'Acme' but "
                      "VARNOKE_SUPPORT_EMAIL is not set", str(refused.exception))
        # The same refusals for values given to make name the setting alone.
        with self.assertRaises(settings_module.Refused) as refused:
            self.resolve(path, {"VARNOKE_VERSION": "1.0"})
        self.assertTrue(str(refused.exception).startswith("VARNOKE_COMPANY is empty"))

    def test_paths_are_taken_from_the_files_folder(self):
        os.makedirs(os.path.join(self.work, "art"))
        shutil.copytree(os.path.join(SOURCE, "examples", "notices"),
                        os.path.join(self.work, "texts"))
        ico = os.path.join(self.work, "art", "kestrel.ico")
        with open(ico, "wb") as f:
            f.write(vendor_ico())
        path = self.product('icon = "art/kestrel.ico"\nnotices = "texts"\n'
                            'cd_dir = "disc"\nsign_pkcs12 = "../keys/k.pfx"\n'
                            'sign_password_fd = 3\nsign_timestamp_seconds = 30\n')
        values = self.resolve(path)
        self.assertEqual(values["icon"], ico)
        self.assertEqual(values["notices"], os.path.join(self.work, "texts"))
        self.assertEqual(values["cd_dir"], os.path.join(self.work, "disc"))
        self.assertEqual(values["sign_pkcs12"],
                         os.path.join(os.path.dirname(self.work), "keys", "k.pfx"))
        self.assertEqual((values["sign_password_fd"], values["sign_timestamp_seconds"]),
                         ("3", "30"))
        # Given to make, a relative path is the repository's, as before.
        values = self.resolve(path, {"VARNOKE_ICON": "resources/mainicon.txt"})
        self.assertEqual(values["icon"], os.path.join(SOURCE, "resources", "mainicon.txt"))

    def test_environment_and_command_line_override_the_file(self):
        path = self.product('product_name = "Kestrel Maps"\nsupport_email = "help@k.example"\n'
                            'arch = "x64"\nversion = "2.0"\ncompany = "Kestrel"\n')
        values = self.resolve(path, {"VARNOKE_PRODUCT_NAME": "Kestrel Pro",
                                     "VARNOKE_ARCH": "x86", "VARNOKE_VERSION": ""},
                              origins="VARNOKE_PRODUCT_NAME=command_line "
                                      "VARNOKE_ARCH=environment VARNOKE_VERSION=environment")
        self.assertEqual((values["product_name"], values["arch"], values["version"]),
                         ("Kestrel Pro", "x86", "2.0"))
        self.assertEqual(settings_module.settings_line(values),
                         "==> settings: product Kestrel Pro (command line), install file "
                         "VARNOKE.INF (default), support address help@k.example (product "
                         "file), icon resources/mainicon.txt (default), architecture x86 "
                         "(environment), version 2.0 (product file), company Kestrel "
                         "(product file)")

    def test_sample_product_file_holds_the_defaults(self):
        values = self.resolve(os.path.join(SOURCE, "examples", "varnoke.toml"))
        plain = settings_module.resolve({}, warn=lambda message: None)
        for key in settings_module.BY_KEY:
            if key in plain:
                self.assertEqual(values[key], plain[key], key)

    def test_version_written_without_leading_zeros(self):
        # The fixed numbers cannot hold a leading zero; the texts say the same.
        values = settings_module.resolve(
            {"version": ("01.0002.065535", "command line", SOURCE),
             "company": ("Acme", "command line", SOURCE)}, warn=lambda message: None)
        self.assertEqual(values["version"], "1.2.65535")
        rc = buildfiles.resources_rc(values["version"], "Acme", "", "", "Acme", "")
        self.assertIn("FILEVERSION 1,2,65535,0", rc)
        self.assertIn('VALUE "FileVersion", ' + buildfiles.rc_literal("1.2.65535"), rc)
        self.assertIn('VALUE "ProductVersion", ' + buildfiles.rc_literal("1.2.65535"), rc)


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
        x86 = build(os.path.join(WORK, "explicit-x86"), VARNOKE_ARCH="x86")
        self.assertTrue(filecmp.cmp(plain, x86, shallow=False),
                        "VARNOKE_ARCH=x86 gives another setup.exe than no setting")

    def test_architecture_and_toolchain_must_agree(self):
        # A build folder is made for one architecture: the setting and the
        # toolchain file that made the folder must say the same.
        for toolchain, arch in ((TOOLCHAIN, "x64"), (TOOLCHAIN_X64, "x86")):
            with self.subTest(arch=arch):
                folder = tempfile.mkdtemp(dir=WORK)
                self.addCleanup(shutil.rmtree, folder)
                result = subprocess.run(
                    ["cmake", "-S", SOURCE, "-B", folder, f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
                     f"-DVARNOKE_ARCH={arch}"], capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(f"VARNOKE_ARCH is {arch} but this build folder was made",
                              " ".join(result.stderr.split()))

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
        icons = os.path.join(WORK, "via-make-icon $HOME")
        shutil.rmtree(icons, ignore_errors=True)
        os.makedirs(icons)
        ico = os.path.join(icons, ICON_NAME)
        with open(ico, "wb") as f:
            f.write(vendor_ico())
        env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
        result = subprocess.run(["make", "-C", SOURCE, "build", "BUILD=" + folder,
                                 "VARNOKE_PRODUCT_NAME=" + product,
                                 "VARNOKE_SUPPORT_EMAIL=" + email, "VARNOKE_ICON=" + ico],
                                capture_output=True, text=True, env=env)
        self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-2000:])
        with open(os.path.join(folder, "win", "setup.exe"), "rb") as f:
            data = f.read()
        for text in (product + " Setup\0", "\r" + email + "\0"):
            self.assertTrue(text.encode() in data, f"{text!r} is not in setup.exe as given")
        self.assertFalse(os.path.exists(os.path.join(SOURCE, "x")))
        self.assertEqual(planted_files(SOURCE, WORK), [])
        with open(ico, "rb") as f:
            self.assertIn(f.read()[6 + 16 * 4:][:200], data, "the vendor's icon is not in setup.exe")

    def test_product_files_through_make(self):
        # The sample's product file builds the sample byte for byte; a
        # vendor's, with paths relative to its own folder, builds that
        # product from the repository's root, the command line overriding
        # the file.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("VARNOKE_") and k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
        plain = build(os.path.join(WORK, "product-plain"))
        folder = os.path.join(WORK, "product-sample")
        shutil.rmtree(folder, ignore_errors=True)
        result = subprocess.run(["make", "build", "BUILD=" + folder,
                                 "PRODUCT=examples/varnoke.toml"], cwd=SOURCE,
                                capture_output=True, text=True, env=env)
        self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-2000:])
        self.assertTrue(filecmp.cmp(plain, os.path.join(folder, "win", "setup.exe"),
                                    shallow=False), "the sample's product file builds another")
        vendor = os.path.join(WORK, "product-vendor $HOME")
        shutil.rmtree(vendor, ignore_errors=True)
        os.makedirs(os.path.join(vendor, "art"))
        with open(os.path.join(vendor, "art", "kestrel.ico"), "wb") as f:
            f.write(vendor_ico())
        with open(os.path.join(vendor, "kestrel.toml"), "w") as f:
            f.write('product_name = "Kestrel Maps"\nsupport_email = "help@kestrel.example"\n'
                    'inf_name = "KESTREL.INF"\nicon = "art/kestrel.ico"\narch = "x64"\n'
                    'version = "01.0002"\ncompany = "Kestrel Ltd"\n')
        folder = os.path.join(WORK, "product-vendor-build")
        shutil.rmtree(folder, ignore_errors=True)
        product = os.path.relpath(os.path.join(vendor, "kestrel.toml"), SOURCE)
        result = subprocess.run(["make", "build", "BUILD=" + folder, "PRODUCT=" + product,
                                 "VARNOKE_PRODUCT_NAME=Kestrel $HOME Pro"], cwd=SOURCE,
                                capture_output=True, text=True, env=env)
        self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-2000:])
        self.assertIn("==> settings: product Kestrel $HOME Pro (command line), install file "
                      "KESTREL.INF (product file), support address help@kestrel.example "
                      "(product file), icon ", result.stdout)
        self.assertIn("architecture x64 (product file), version 1.2 (product file)",
                      result.stdout)
        with open(os.path.join(folder, "win64", "setup.exe"), "rb") as f:
            data = f.read()
        for text in (b"Kestrel $HOME Pro Setup\0", b"\rhelp@kestrel.example\0",
                     b"KESTREL.INF\0"):
            self.assertIn(text, data)
        self.assertIn(vendor_ico()[6 + 16 * 4:][:200], data, "the vendor's icon is not in it")
        self.assertEqual(pefile_machine(data), 0x8664)
        # A refused file or value stops make in one line, before CMake runs.
        bad = os.path.join(vendor, "bad.toml")
        with open(bad, "w") as f:
            f.write('prodct_name = "Kestrel"\n')
        for args, message in (
                (["PRODUCT=" + bad],
                 bad + ": prodct_name: not a known setting (did you mean product_name?)"),
                (["VARNOKE_INF_NAME=acme.inf"], "VARNOKE_INF_NAME 'acme.inf' is not an 8.3 ")):
            result = subprocess.run(["make", "build", "BUILD=" + folder, *args], cwd=SOURCE,
                                    capture_output=True, text=True, env=env)
            self.assertNotEqual(result.returncode, 0)
            lines = [line for line in result.stderr.splitlines() if not line.startswith("make:")]
            self.assertEqual(len(lines), 1, result.stderr)
            self.assertTrue(lines[0].startswith(message), lines[0])

    def test_icon_named_in_shell_syntax_with_address_like_pixels(self):
        # The path reaches the build as one argument that no shell reads;
        # the icon's pixels, which read as addresses inside setup.exe, pass
        # the image check.
        folder = os.path.join(WORK, "icon; named")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        ico = os.path.join(folder, ICON_NAME)
        with open(ico, "wb") as f:
            f.write(design_tool_ico())
        build_folder = os.path.join(WORK, "shell-icon")
        exe = build(build_folder, VARNOKE_ICON=ico)
        for check in ([os.path.join(SOURCE, "tests", "check_resources.py"), exe, SOURCE,
                       "--ico", ico],
                      [os.path.join(SOURCE, "tests", "check_exe.py"), exe]):
            result = subprocess.run([PYTHON3, *check], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        with open(os.path.join(build_folder, "vendor-settings.json")) as f:
            self.assertEqual(json.load(f)["icon"], ico)
        self.assertEqual(planted_files(SOURCE, WORK), [])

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
