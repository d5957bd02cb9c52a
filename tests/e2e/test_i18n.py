#!/usr/bin/python3
"""End to end under Wine: a vendor's build with version details, the user
manifest and the example notices, beside a build with none of them.

- The notice in the user's language: one run per language, with the Wine
  process in that Unix locale (compiled here with localedef, as Wine takes
  the user's interface language from it): the +msgbox trace and the
  window's caption and text, read with the wide API by a probe program,
  are exactly that file's caption and text, and the relay trace of
  MessageBoxW shows the style; German under an Austrian locale, each
  Portuguese its own file, Simplified Chinese under zh_CN and zh_SG,
  Traditional under zh_TW and zh_HK, Hebrew with its own caption, right to
  left (0x00180030) with the file name and address kept left to right,
  English under an Italian locale.
- The version details as Windows reads them: GetFileVersionInfoW and
  VerQueryValueW in the probe give the values the build was given.
- The manifest: with Wine reporting Windows 10 to setup.exe, GetVersion
  gives 10.0 to the build with the manifest and 6.2 to the one without,
  and the DLL search is still restricted first; a program with the same
  manifest loads Common Controls 6 from the side-by-side store, one
  without it the system's comctl32; at a display scale of 150 % (LogPixels
  144) the notice is laid out at that scale.

Run from the repository's root: python3 -m tests.e2e.test_i18n
Configured through the environment (CTest sets it): SOURCE_DIR, WORK_DIR
(a folder for the builds and the compiled locales), E2E_PREFIX (a prefix
of its own), E2E_ARCH; SCREENSHOT_DIR, when set, receives the Japanese
and Hebrew notices as notice-ja.png and notice-he.png and the notice at
150 % as notice-144dpi.png (`make docs`). A vendor sees their own notices
with `make preview` (scripts/preview.py).
"""
import os
import re
import subprocess
import sys
import unittest

from tools import locales, winehost

SOURCE = os.environ.get("SOURCE_DIR", os.getcwd())
# The builds are those of tests/check_i18n_settings.py where it has made
# them (the same folders and settings): then only the probe and the
# stand-in handler are compiled here.
# The folders may be given relative to the current one (as `make docs`
# does): the programs run in folders of their own.
WORK = os.path.abspath(os.environ.get("WORK_DIR", os.path.join(SOURCE, "build",
                                                               "settings-builds", "i18n")))
PREFIX = os.path.abspath(os.environ.get("E2E_PREFIX", os.path.join(SOURCE, "build",
                                                                   "wine-prefix-i18n")))
ARCH = os.environ.get("E2E_ARCH", "win32")
SCREENSHOT_DIR = os.environ.get("SCREENSHOT_DIR", "")
if SCREENSHOT_DIR:
    SCREENSHOT_DIR = os.path.abspath(SCREENSHOT_DIR)
    os.makedirs(SCREENSHOT_DIR, exist_ok=True)
# The compiled locales; a folder other suites may share (LOCALE_DIR).
LOCALES = os.environ.get("LOCALE_DIR") or os.path.join(WORK, "locale")
NOTICES = os.path.join(SOURCE, "examples", "notices")

VENDOR = {
    "VARNOKE_VERSION": "2.1.0.0",
    "VARNOKE_COMPANY": "M\u00fcller Software GmbH",
    "VARNOKE_PRODUCT_NAME": "M\u00fcller Werkzeuge",
    "VARNOKE_SUPPORT_EMAIL": "hilfe@mueller.example",
    "VARNOKE_MANIFEST": "user",
    "VARNOKE_NOTICES": "examples/notices",
}
CAPTION = VENDOR["VARNOKE_PRODUCT_NAME"] + " Setup"

LEFT_TO_RIGHT = 0x30       # MB_OK | MB_ICONEXCLAMATION
RIGHT_TO_LEFT = 0x00180030  # ... | MB_RIGHT | MB_RTLREADING

# (Unix locale, the notice file it must show, the style it is shown with).
# Under Wine the locale decides the interface language Windows reports
# (zh_HK 0x0C04, zh_SG 0x1004, pt_PT 0x0816, he_IL 0x040D, ...).
LANGUAGE_RUNS = [
    ("de_DE", "de", LEFT_TO_RIGHT),
    ("de_AT", "de", LEFT_TO_RIGHT),
    ("fr_FR", "fr", LEFT_TO_RIGHT),
    ("es_ES", "es", LEFT_TO_RIGHT),
    ("ja_JP", "ja", LEFT_TO_RIGHT),
    ("pt_BR", "pt-BR", LEFT_TO_RIGHT),
    ("pt_PT", "pt-PT", LEFT_TO_RIGHT),
    # Simplified: zh.txt; Traditional: zh-Hant.txt.
    ("zh_CN", "zh", LEFT_TO_RIGHT),
    ("zh_SG", "zh", LEFT_TO_RIGHT),
    ("zh_TW", "zh-Hant", LEFT_TO_RIGHT),
    ("zh_HK", "zh-Hant", LEFT_TO_RIGHT),
    ("he_IL", "he", RIGHT_TO_LEFT),
    # Any other language: English (the C locale is the whole suite's).
    ("it_IT", "en", LEFT_TO_RIGHT),
]

host = None
builds = {}


def build(name, **settings):
    """A cross build of setup.exe, the probe and the stand-in handler (for
    the whole suite, run on the vendor's build by CTest next); its folder."""
    folder = os.path.join(WORK, name)
    args = ["cmake", "-S", SOURCE, "-B", folder,
            "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE, "cmake", "mingw-i686.cmake")]
    args += [f"-D{key}={value}" for key, value in settings.items()]
    subprocess.run(args, check=True, capture_output=True)
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
    subprocess.run(["cmake", "--build", folder, "--target", "setup", "probe", "recorder"], check=True,
                   capture_output=True, env=env)
    return folder


def locale_env(name):
    """The environment for a Wine process in the Unix locale `name`
    (compiled into LOCALES the first time)."""
    locales.make(LOCALES, [name])
    return locales.environment(LOCALES, name)


def expected_notice(tag, right_to_left=False):
    """(caption, text) a file of the example notices shows: its own caption
    when it opens with "Caption: " and an empty line, else the product's;
    the install file and address kept left to right (between LRE and PDF)
    in a right-to-left notice."""
    with open(os.path.join(NOTICES, tag + ".txt"), encoding="utf-8") as f:
        text = f.read()
    caption = CAPTION
    if text.startswith("Caption: "):
        caption, empty, text = text.split("\n", 2)
        caption = caption[len("Caption: "):]
    text = text.rstrip("\n").replace("\n", "\r")
    lre, pdf = ("\u202a", "\u202c") if right_to_left else ("", "")
    return caption, text.replace("{inf}", lre + "VARNOKE.INF" + pdf).replace(
        "{email}", lre + VENDOR["VARNOKE_SUPPORT_EMAIL"] + pdf)


def probe_fields(output):
    """name=value lines of the probe, with its escapes undone."""
    fields = {}
    for line in output.splitlines():
        name, _, value = line.partition("=")
        fields[name] = re.sub(r"\\(.)", lambda m: {"r": "\r", "n": "\n"}.get(m.group(1),
                                                                           m.group(1)), value)
    return fields


def traced_notices(run):
    """The texts of Wine's +msgbox trace, which spells a character beyond
    ASCII as a backslash and four hex digits and cuts a long text short
    (then ending in "...): (text, complete)."""
    texts = []
    for quoted, cut in re.findall(r'trace:msgbox:MSGBOX_OnInit L"((?:[^"\\]|\\.)*)"(\.\.\.)?',
                                  run.stderr):
        text = re.sub(r"\\([0-9a-f]{4})", lambda m: chr(int(m.group(1), 16)), quoted)
        texts.append((winehost.decode_wine_string(text), not cut))
    return texts


DPI_KEY = r"HKCU\Control Panel\Desktop"


def set_dpi(value):
    """Sets the prefix's display scale (LogPixels; None: Wine's 96) and
    restarts its server, so that the next program starts with it."""
    if value is None:
        host.wine(["reg", "delete", DPI_KEY, "/v", "LogPixels", "/f"])
    else:
        host.reg(["add", DPI_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(value), "/f"])
    host.stop_server()
    subprocess.run(["wineserver", "-p%d" % winehost.SERVER_PERSISTENCE], check=True,
                   env=host.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def picture_size(path):
    result = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                            capture_output=True, text=True)
    width, height = result.stdout.split()
    return int(width), int(height)


def setUpModule():
    global host
    # The locales compile while the builds run.
    started = locales.start(LOCALES, [locale for locale, _, _ in LANGUAGE_RUNS])
    try:
        builds["vendor"] = build("vendor", **VENDOR)
        builds["plain"] = build("plain")
    finally:
        locales.finish(LOCALES, started)
    host = winehost.WineHost(PREFIX, arch=ARCH,
                             log=lambda m: print("==> " + m, file=sys.stderr))
    host.start()
    # A run stopped part-way may have left the raised scale behind.
    if host.reg_value(DPI_KEY, "LogPixels") is not None:
        set_dpi(None)


def tearDownModule():
    if host:
        host.stop()


class NoticeByLanguage(unittest.TestCase):
    def test_each_locale_shows_its_languages_file(self):
        # One run per locale: the probe reads the window's caption and text
        # with the wide API, Wine's relay trace gives the style the launcher
        # passed (Wine mirrors a box by its interface language and ignores
        # MB_RIGHT and MB_RTLREADING, so a picture cannot show the style).
        setup = os.path.join(builds["vendor"], "setup.exe")
        probe = os.path.join(builds["vendor"], "probe.exe")
        host.reg(["add", winehost.DEBUG_KEY, "/v", "RelayInclude", "/d", "user32.MessageBoxW",
                  "/f"])
        self.addCleanup(host.wine, ["reg", "delete", winehost.DEBUG_KEY, "/v", "RelayInclude",
                                    "/f"])
        for locale, tag, style in LANGUAGE_RUNS:
            with self.subTest(locale=locale):
                env = locale_env(locale)
                caption, expected = expected_notice(tag, style == RIGHT_TO_LEFT)
                picture = None
                if tag in ("ja", "he") and SCREENSHOT_DIR:
                    picture = os.path.join(SCREENSHOT_DIR, f"notice-{tag}.png")
                # The probe reads the window and closes it; it waits long
                # enough for the host to take the picture first.
                reader = subprocess.Popen(["wine", probe, "notice", caption,
                                           "2500" if picture else "300"],
                                          env=dict(host.env, **env), cwd=host.work_folder(),
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL)
                try:
                    run = host.run(setup, host.work_folder(), extra_env=env,
                                   close_notice=False, notice_title=caption,
                                   debug="+msgbox,+relay", screenshot=picture, timeout=90)
                    output = reader.communicate(timeout=60)[0].decode("utf-8")
                finally:
                    if reader.poll() is None:
                        reader.kill()
                        reader.wait()
                self.assertEqual(run.status, 0)
                self.assertTrue(run.notice_seen)
                fields = probe_fields(output)
                self.assertEqual(fields.get("caption"), caption, output)
                self.assertEqual(fields.get("text"), expected, output)
                (arguments, _), = run.relay_calls("user32.MessageBoxW")
                self.assertEqual(int(arguments[3], 16), style, arguments)
                self.assertEqual(winehost.relay_text(arguments[2]), caption)
                traced = traced_notices(run)
                self.assertEqual(len(traced), 1, run.stderr[-2000:])
                text, complete = traced[0]
                if complete:
                    self.assertEqual(text, expected)
                else:
                    self.assertTrue(text and expected.startswith(text), text)
                if picture:
                    self.assertTrue(os.path.getsize(picture) > 0)


class VersionDetails(unittest.TestCase):
    def test_windows_reads_the_version_details_given(self):
        setup = os.path.join(builds["vendor"], "setup.exe")
        result = host.wine([os.path.join(builds["vendor"], "probe.exe"), "version",
                            host.windows_path(setup)])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr[-2000:])
        self.assertEqual(probe_fields(result.stdout), {
            "fixed.file": "2.1.0.0",
            "fixed.product": "2.1.0.0",
            "translation": "040904B0",
            "CompanyName": VENDOR["VARNOKE_COMPANY"],
            "FileDescription": CAPTION,
            "FileVersion": "2.1.0.0",
            "InternalName": "setup",
            "OriginalFilename": "setup.exe",
            "ProductName": VENDOR["VARNOKE_PRODUCT_NAME"],
            "ProductVersion": "2.1.0.0"})

    def test_plain_build_has_none(self):
        setup = os.path.join(builds["plain"], "setup.exe")
        result = host.wine([os.path.join(builds["plain"], "probe.exe"), "version",
                            host.windows_path(setup)])
        self.assertEqual(result.returncode, 1)
        self.assertIn("no version information", result.stdout)


class Manifest(unittest.TestCase):
    VERSION_KEY = winehost.APP_DEFAULTS_KEY + r"\setup.exe"
    RELAY = "kernel32.GetVersion;kernel32.SetDefaultDllDirectories;shell32.ShellExecuteA"

    def test_supported_os_gives_the_real_version(self):
        # (build, the version GetVersion reports to it under Windows 10)
        cases = [("vendor", (10, 0), CAPTION), ("plain", (6, 2), "Varnoke Setup")]
        host.reg(["add", self.VERSION_KEY, "/v", "Version", "/d", "win10", "/f"])
        try:
            for name, (major, minor), caption in cases:
                with self.subTest(build=name):
                    run = host.run(os.path.join(builds[name], "setup.exe"), host.work_folder(),
                                   debug="+relay", relay=self.RELAY, notice_title=caption)
                    self.assertEqual(run.status, 0)
                    (_, version), = run.relay_calls("KERNEL32.GetVersion")
                    value = int(version, 16)
                    self.assertEqual((value & 0xFF, (value >> 8) & 0xFF), (major, minor),
                                     version)
                    # The DLL search is still restricted, before the shell is
                    # asked for the file in the (empty) current directory,
                    # none lying beside the program.
                    order = [line.split("(")[0].split(".")[-1] for line in run.stderr.splitlines()
                             if ":Call KERNEL32.SetD" in line or ":Call shell32.ShellExecuteA" in line]
                    self.assertEqual(order, ["SetDefaultDllDirectories", "ShellExecuteA"])
                    (flags,), _ = run.relay_calls("KERNEL32.SetDefaultDllDirectories")[0]
                    self.assertEqual(int(flags, 16), 0x800)
        finally:
            host.wine(["reg", "delete", self.VERSION_KEY, "/f"])

    def test_notice_drawn_at_a_raised_scale(self):
        # At 144 dots per inch (150 %) the notice of the DPI-aware build is
        # laid out anew at that scale: its window grows by about half, its
        # text drawn in a larger font, not stretched. (Wine stretches no
        # program as a bitmap, aware or not: only Windows shows the blur.)
        setup = os.path.join(builds["vendor"], "setup.exe")
        folder = host.work_folder()
        pictures = {}
        try:
            for dpi in (96, 144):
                set_dpi(None if dpi == 96 else dpi)
                pictures[dpi] = os.path.join(SCREENSHOT_DIR or folder, f"notice-{dpi}dpi.png")
                run = host.run(setup, folder, notice_title=CAPTION,
                               extra_env=locale_env("C"), screenshot=pictures[dpi])
                self.assertEqual(run.status, 0)
                self.assertTrue(run.notice_seen)
        finally:
            set_dpi(None)
        (width, height), (raised_width, raised_height) = (picture_size(pictures[96]),
                                                          picture_size(pictures[144]))
        self.assertTrue(1.3 < raised_width / width < 1.7, (width, raised_width))
        self.assertTrue(1.3 < raised_height / height < 1.7, (height, raised_height))
        if SCREENSHOT_DIR:
            os.remove(pictures[96])

    def test_common_controls_6_in_the_activation_context(self):
        cases = [("vendor", "common-controls_6595b64144ccf1df_6.0."),
                 ("plain", "\\system32\\comctl32.dll")]
        for name, where in cases:
            with self.subTest(build=name):
                result = host.wine([os.path.join(builds[name], "probe.exe"), "comctl"])
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr[-2000:])
                path = probe_fields(result.stdout)["path"].lower()
                self.assertIn(where, path)


if __name__ == "__main__":
    unittest.main(verbosity=2)
