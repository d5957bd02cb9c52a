#!/usr/bin/python3
"""The CD image holds exactly the setup folder, under the names Windows
reads, or it is not made: links, names the image's Joliet tree would change
or leave out, the locale of the build machine, and the check of the written
image against the folder. Then the disc tried as `make try-cd` tries it,
under Wine in a prefix of the test's own: a good disc, and broken ones.

Run from the repository's root: python3 -m tests.release.test_cd [CLASS ...]
Configured through the environment (CTest sets it): SOURCE_DIR, WORK_DIR,
SETUP_EXE.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

sys.dont_write_bytecode = True  # no __pycache__ in scripts/
from scripts import try_cd
from tools import settings

SOURCE = os.environ.get("SOURCE_DIR", os.getcwd())
WORK = os.environ["WORK_DIR"]
SETUP_EXE = os.environ["SETUP_EXE"]
SAMPLE = os.path.join(SOURCE, "examples", "Varnoke Sample CD")
CD_IMAGE = os.path.join(SOURCE, "scripts", "cd_image.sh")
CD_CHECK = os.path.join(SOURCE, "scripts", "cd_check.py")


def cd_image(folder, out, env=None, inf="VARNOKE.INF"):
    return subprocess.run([CD_IMAGE, "make", SETUP_EXE, folder, inf, "Varnoke", out],
                          capture_output=True, env=env)


def extract(iso, folder):
    """The image's files as Windows reads them (xorriso loads the Joliet
    tree of an image without Rock Ridge), in UTF-8 whatever the locale."""
    subprocess.run(["xorriso", "-no_rc", "-local_charset", "UTF-8", "-osirrox", "on",
                    "-indev", iso, "-extract", "/", folder], capture_output=True, check=True)
    for root, dirs, files in os.walk(folder):  # extracted read-only
        for name in dirs + files:
            os.chmod(os.path.join(root, name), 0o755)
    os.chmod(folder, 0o755)


def tree(folder):
    """{relative path: file content, or None for a folder}, links followed."""
    found = {}
    for root, dirs, files in os.walk(folder, followlinks=True):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), folder)] = None
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                found[os.path.relpath(os.path.join(root, name), folder)] = f.read()
    return found


def write(path, text="x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class Disc(unittest.TestCase):
    def setUp(self):
        os.makedirs(WORK, exist_ok=True)
        self.work = tempfile.mkdtemp(dir=WORK)
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.count = 0

    def folder(self):
        """A new copy of the sample setup folder."""
        self.count += 1
        folder = os.path.join(self.work, "cd%d" % self.count, "Sample CD")
        shutil.copytree(SAMPLE, folder)
        return folder

    def assert_image_is_folder(self, iso, folder):
        """Every file and folder of the setup folder, and nothing else but
        the launcher and AUTORUN.INF, is in the image, with its content."""
        out = iso + ".x"
        extract(iso, out)
        on_disc = tree(out)
        with open(SETUP_EXE, "rb") as f:
            self.assertEqual(on_disc.pop("SETUP.EXE"), f.read())
        self.assertTrue(on_disc.pop("AUTORUN.INF").startswith(b"[autorun]\r\n"))
        expected = tree(folder)
        self.assertEqual(sorted(on_disc), sorted(expected))
        for path in expected:
            self.assertEqual(on_disc[path], expected[path], path)

    # -- links ------------------------------------------------------------
    def test_links_inside_the_folder_become_copies(self):
        folder = self.folder()
        os.rename(os.path.join(folder, "VARNOKE.INF"), os.path.join(folder, "inf.src"))
        os.symlink("inf.src", os.path.join(folder, "VARNOKE.INF"))
        write(os.path.join(folder, "drivers", "x86", "driver.inf"), "[Version]\n")
        os.symlink("drivers/x86", os.path.join(folder, "current"))
        iso = os.path.join(self.work, "links.iso")
        run = cd_image(folder, iso)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assert_image_is_folder(iso, folder)
        out = tree(iso + ".x")
        self.assertEqual(out["VARNOKE.INF"], tree(SAMPLE)["VARNOKE.INF"])
        self.assertEqual(out[os.path.join("current", "driver.inf")], b"[Version]\n")

    # -- refusals ---------------------------------------------------------
    def test_folders_the_disc_cannot_hold_as_they_are_are_refused(self):
        deep = os.path.join("Drivers", "Northwind Printer Family", "Windows 10 and Windows 11",
                            "x64 Signed Packages", "Northwind Printer Driver Package (x64).inf")
        long_names = ["Northwind Tools Professional Edition 2026 - Configuration Guide.pdf",
                      "Northwind Tools Professional Edition 2026 - Administration Guide.pdf"]
        cases = [
            # (what, how to spoil the folder, texts the message must hold)
            ("install file links outside",
             lambda f: (write(os.path.join(f, "..", "elsewhere.inf")),
                        os.remove(os.path.join(f, "VARNOKE.INF")),
                        os.symlink("../elsewhere.inf", os.path.join(f, "VARNOKE.INF"))),
             ["links that point outside the setup folder", "VARNOKE.INF -> ../elsewhere.inf"]),
            ("link to an absolute path outside",
             lambda f: os.symlink("/etc/hostname", os.path.join(f, "HOST.TXT")),
             ["point outside", "HOST.TXT -> /etc/hostname"]),
            ("link that points nowhere",
             lambda f: os.symlink("gone.txt", os.path.join(f, "LICENSE.TXT")),
             ["links that point nowhere", "LICENSE.TXT -> gone.txt"]),
            ("link to a folder above itself",
             lambda f: (os.makedirs(os.path.join(f, "sub")),
                        os.symlink("..", os.path.join(f, "sub", "up"))),
             ["links that make a loop", "sub\\up -> .."]),
            ("a path over Joliet's limit, four folders deep",
             lambda f: write(os.path.join(f, deep)),
             ["paths longer than Joliet's 120 characters", deep.replace("/", "\\"),
              "(122 characters)", "120"]),
            ("two names over 64 characters",
             lambda f: [write(os.path.join(f, "Docs", n)) for n in long_names],
             ["names longer than Joliet's 64 characters",
              "Docs\\" + long_names[0] + " (67 characters)",
              "Docs\\" + long_names[1] + " (68 characters)"]),
            ("names differing only in case",
             lambda f: (write(os.path.join(f, "Notes.TXT")), write(os.path.join(f, "notes.txt"))),
             ["names that differ only in case", "Notes.TXT, notes.txt"]),
            ("differing in the case of a non-ASCII letter",
             lambda f: (write(os.path.join(f, "Übersicht.txt")),
                        write(os.path.join(f, "übersicht.txt"))),
             ["differ only in case", "Übersicht.txt, übersicht.txt"]),
            ("a name that is not UTF-8",
             lambda f: write(os.fsencode(os.path.join(f, "")) + b"Men\xfc.txt"),
             ["names that are not UTF-8", "Men\\xfc.txt"]),
            ("a character beyond UCS-2",
             lambda f: write(os.path.join(f, "Rocket \U0001F680.txt")),
             ["beyond Joliet's UCS-2", "Rocket \U0001F680.txt"]),
            ("characters no Windows or Joliet name holds",
             lambda f: [write(os.path.join(f, n)) for n in ("What?.txt", "v1;2.txt", "a\tb.txt")],
             ["cannot hold", "What?.txt (?)", "v1;2.txt (;)", "a\tb.txt (\\t)"]),
            ("names Windows changes or takes for a device",
             lambda f: [write(os.path.join(f, n)) for n in ("README.", "Notes ", "nul.txt",
                                                              "COM1")],
             ["ending in a dot or a blank", "README.", "Notes ", "names of Windows devices",
              "nul.txt", "COM1"]),
            ("a pipe",
             lambda f: os.mkfifo(os.path.join(f, "pipe")),
             ["neither files nor folders", "pipe"]),
        ]
        for what, spoil, messages in cases:
            with self.subTest(what):
                folder = self.folder()
                spoil(folder)
                iso = os.path.join(self.work, "refused.iso")
                run = cd_image(folder, iso)
                stderr = run.stderr.decode("utf-8", "replace")
                self.assertNotEqual(run.returncode, 0, stderr)
                self.assertIn("cannot go on the disc as it is", stderr)
                for message in messages:
                    self.assertIn(message, stderr)
                self.assertFalse(os.path.exists(iso))

    def test_names_at_joliets_limits_are_kept_whole(self):
        folder = self.folder()
        name = "N" * 60 + ".txt"  # 64 characters
        write(os.path.join(folder, name))
        # \ + 50 + \ + 50 + \ + 17 = 120 characters
        path = os.path.join("D" * 50, "E" * 50, "F" * 13 + ".inf")
        write(os.path.join(folder, path))
        iso = os.path.join(self.work, "limits.iso")
        run = cd_image(folder, iso)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assert_image_is_folder(iso, folder)

    def test_release_refuses_before_building(self):
        folder = self.folder()
        os.symlink("/etc/hostname", os.path.join(folder, "HOST.TXT"))
        out = os.path.join(self.work, "release")
        env = dict(os.environ, VARNOKE_CD_DIR=folder, RELEASE_DIR=out,
                   RELEASE_BUILD_DIR=os.path.join(self.work, "release-build"))
        run = subprocess.run(["/usr/bin/python3", "-m", "scripts.release", "cd"], cwd=SOURCE,
                             capture_output=True, text=True, env=env)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("HOST.TXT -> /etc/hostname", run.stderr)
        self.assertNotIn("building", run.stdout)
        self.assertEqual(os.listdir(out) if os.path.exists(out) else [], [])

    # -- the locale -------------------------------------------------------
    def test_same_image_under_any_locale(self):
        folder = self.folder()
        write(os.path.join(folder, "Café Menü.txt"), "menu\n")
        images = {}
        for locale in ("C", "C.UTF-8", "POSIX"):
            iso = os.path.join(self.work, locale + ".iso")
            env = dict(os.environ, LC_ALL=locale, SOURCE_DATE_EPOCH="1767225600")
            run = cd_image(folder, iso, env=env)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(iso, "rb") as f:
                images[locale] = f.read()
        self.assertEqual(images["C"], images["C.UTF-8"])
        self.assertEqual(images["C"], images["POSIX"])
        # The name is written as it is, in UCS-2 in the Joliet tree.
        self.assertIn("Café Menü.txt".encode("utf-16-be"), images["C"])
        self.assert_image_is_folder(os.path.join(self.work, "C.iso"), folder)

    # -- the written image against the folder -----------------------------
    def test_check_of_the_written_image_names_each_difference(self):
        folder = self.folder()
        write(os.path.join(folder, "Docs", "Guide.txt"), "guide\n")
        iso = os.path.join(self.work, "check.iso")
        run = cd_image(folder, iso)
        self.assertEqual(run.returncode, 0, run.stderr)
        staged = os.path.join(self.work, "staged")
        extract(iso, staged)

        def compare():
            return subprocess.run(["/usr/bin/python3", "-X", "utf8", CD_CHECK, "image", iso,
                                   staged], capture_output=True, text=True)
        self.assertEqual(compare().returncode, 0, compare().stderr)
        cases = [
            # (what, change to the folder, message)
            ("a file the image lacks", lambda: write(os.path.join(staged, "Docs", "New.txt")),
             "left out of the image: Docs\\New.txt"),
            ("a file only the image has", lambda: os.remove(os.path.join(staged, "README.TXT")),
             "in the image, not in the folder: README.TXT"),
            ("a file of another size",
             lambda: write(os.path.join(staged, "Docs", "Guide.txt"), "longer guide\n"),
             "of another size in the image: Docs\\Guide.txt"),
        ]
        for what, change, message in cases:
            with self.subTest(what):
                shutil.rmtree(staged)
                extract(iso, staged)
                change()
                result = compare()
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)


def pe_file(path, machine):
    """The first bytes of a Windows executable for `machine`."""
    head = bytearray(512)
    head[:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, 0x80)
    head[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<H", head, 0x84, machine)
    with open(path, "wb") as f:
        f.write(head)
    return path


class Architecture(unittest.TestCase):
    def test_prefix_follows_the_program_on_the_disc(self):
        os.makedirs(WORK, exist_ok=True)
        work = tempfile.mkdtemp(dir=WORK)
        self.addCleanup(shutil.rmtree, work)
        x86 = pe_file(os.path.join(work, "x86.exe"), 0x14C)
        x64 = pe_file(os.path.join(work, "x64.exe"), 0x8664)
        other = os.path.join(work, "text.exe")
        write(other, "not a program")
        cases = [
            # (what, program, VARNOKE_ARCH, architecture or refusal)
            ("32-bit program", x86, "", "x86"),
            ("64-bit program", x64, "", "x64"),
            ("64-bit program, setting agrees", x64, "x64", "x64"),
            ("32-bit program, setting agrees", x86, "x86", "x86"),
            ("not a program: the setting", other, "x64", "x64"),
            ("missing program, no setting", os.path.join(work, "gone.exe"), "", "x86"),
            ("image made before the setting changed", x86, "x64",
             "VARNOKE_ARCH is x64 but the disc's x86.exe is an x86 program"),
        ]
        for what, program, setting, expected in cases:
            with self.subTest(what):
                if expected in settings.ARCHITECTURES:
                    self.assertEqual(try_cd.choose_arch(program, setting), expected)
                else:
                    with self.assertRaises(try_cd.CannotTry) as caught:
                        try_cd.choose_arch(program, setting)
                    self.assertIn(expected, str(caught.exception))


class ImageName(unittest.TestCase):
    """make try-cd finds the image make cd wrote, whatever the product's name."""

    def test_try_cd_names_the_image_release_wrote(self):
        os.makedirs(WORK, exist_ok=True)
        work = tempfile.mkdtemp(dir=WORK)
        self.addCleanup(shutil.rmtree, work)
        out = os.path.join(work, "release")
        env = dict(os.environ, VARNOKE_PRODUCT_NAME="M\u00fcller Werkzeuge",
                   VARNOKE_NOTICES=os.path.join(SOURCE, "examples", "notices"),
                   VARNOKE_SUPPORT_EMAIL="hilfe@mueller.example", RELEASE_DIR=out,
                   RELEASE_BUILD_DIR=os.path.join(work, "release-build"))
        run = subprocess.run(["/usr/bin/python3", "-m", "scripts.release", "cd"], cwd=SOURCE,
                             capture_output=True, text=True, env=env)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        written = [name for name in os.listdir(out) if name.endswith(".iso")]
        with unittest.mock.patch.dict(os.environ, env):
            named = try_cd.release_image()
        self.assertEqual([os.path.basename(named)], written)


    def test_another_products_release_is_named_not_replaced(self):
        os.makedirs(WORK, exist_ok=True)
        out = tempfile.mkdtemp(dir=WORK)
        self.addCleanup(shutil.rmtree, out)
        for name in ("Acme-setup.iso", "setup.exe", "SHA256SUMS"):
            write(os.path.join(out, name), name)
        env = {k: v for k, v in os.environ.items() if not k.startswith("VARNOKE_")}
        env["RELEASE_DIR"] = out
        with unittest.mock.patch.dict(os.environ, env, clear=True):
            with self.assertRaises(try_cd.CannotTry) as caught:
                try_cd.release_image()
        self.assertIn("Acme-setup.iso", str(caught.exception))
        self.assertIn("TRY_CD_IMAGE", str(caught.exception))
        self.assertEqual(sorted(os.listdir(out)), ["Acme-setup.iso", "SHA256SUMS", "setup.exe"])


class TryCd(unittest.TestCase):
    """python3 -m scripts.try_cd on images made by scripts/cd_image.sh."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.work = tempfile.mkdtemp(dir=WORK)
        # The prefixes stay between runs: the clean one is made once.
        cls.wine = os.path.join(WORK, "try-cd")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def image(self, name, spoil=None, inf="VARNOKE.INF"):
        folder = os.path.join(self.work, name)
        shutil.copytree(SAMPLE, folder)
        if spoil:
            spoil(folder)
        iso = os.path.join(self.work, name + ".iso")
        run = cd_image(folder, iso, inf=inf)
        self.assertEqual(run.returncode, 0, run.stderr)
        return iso

    def try_cd(self, iso, seconds=60):
        return subprocess.run([sys.executable, "-m", "scripts.try_cd", self.wine,
                               "--image", iso, "--timeout", str(seconds)],
                              cwd=SOURCE, capture_output=True, text=True)

    def test_sample_disc_installs_and_says_what_it_added(self):
        run = self.try_cd(self.image("sample"))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        size = os.path.getsize(os.path.join(SAMPLE, "README.TXT"))
        self.assertIn("starting D:\\SETUP.EXE from D:\\", run.stdout)
        # Exactly what the sample's install file does, and nothing of Wine's.
        self.assertIn("files added under C:\\: 1\n"
                      f"   C:\\Program Files\\Varnoke\\README.TXT  ({size} bytes)\n",
                      run.stdout)
        self.assertIn("registry keys added, or given new values: 1\n"
                      "   HKLM\\Software\\Varnoke\n"
                      '     Installed = "1.0"\n', run.stdout)

    def test_disc_without_the_install_file_shows_the_notice(self):
        # The folder holds its install file under another name than the one
        # the launcher was built for.
        iso = self.image("renamed", lambda f: os.rename(os.path.join(f, "VARNOKE.INF"),
                                                        os.path.join(f, "OTHER.INF")),
                         inf="OTHER.INF")
        run = self.try_cd(iso)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("the launcher's notice appeared", run.stderr)
        self.assertIn("| Cannot find file VARNOKE.INF", run.stderr)
        picture = os.path.join(self.wine, "notice.png")
        self.assertIn("screenshot: " + os.path.relpath(picture, SOURCE), run.stderr)
        with open(picture, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertIn("files added under C:\\: 0", run.stdout)

    def test_install_file_naming_a_missing_file_fails(self):
        # VARNOKE.INF copies README.TXT, which the disc lacks: the handler
        # never finishes (Wine's setupapi waits for the file).
        iso = self.image("no-readme", lambda f: os.remove(os.path.join(f, "README.TXT")))
        run = self.try_cd(iso, seconds=10)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("the installation did not finish within 10 s", run.stderr)
        self.assertIn("rundll32.exe", run.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.wine, "screen.png")))

    def test_installation_that_adds_nothing_fails(self):
        iso = self.image("empty-install", lambda f: write(
            os.path.join(f, "VARNOKE.INF"),
            '[Version]\r\nSignature="$CHICAGO$"\r\n\r\n[DefaultInstall]\r\n'))
        run = self.try_cd(iso)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("the installation added nothing", run.stderr)
        self.assertNotIn("notice appeared", run.stderr)

    def test_autorun_naming_a_missing_program_fails(self):
        folder = os.path.join(self.work, "no-program")
        shutil.copytree(SAMPLE, folder)
        write(os.path.join(folder, "AUTORUN.INF"), "[autorun]\r\nopen=Bin\\SETUP.EXE\r\n")
        iso = os.path.join(self.work, "no-program.iso")
        subprocess.run(["xorriso", "-no_rc", "-outdev", iso, "-joliet", "on",
                        "-map", folder, "/"], capture_output=True, check=True)
        run = self.try_cd(iso)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("starts Bin\\SETUP.EXE (open=), which the disc does not hold",
                      run.stderr)

    def test_disc_without_autorun_cannot_be_tried(self):
        iso = os.path.join(self.work, "plain.iso")
        subprocess.run(["xorriso", "-no_rc", "-outdev", iso, "-joliet", "on",
                        "-map", SAMPLE, "/"], capture_output=True, check=True)
        run = self.try_cd(iso)
        self.assertEqual(run.returncode, 2)
        self.assertIn("holds no AUTORUN.INF", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
