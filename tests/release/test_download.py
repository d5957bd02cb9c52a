#!/usr/bin/python3
"""The download (scripts/download.py) without a build: the names Windows
could not create, refused with the name; the same bytes from the same
files whatever their dates; and the check of a written archive.

Configured through the environment (CTest sets it): WORK_DIR.
"""
import os
import shutil
import tempfile
import time
import unittest
import zipfile

from scripts import download
from tools.kitfiles import Refused

WORK = os.environ.get("WORK_DIR") or tempfile.gettempdir()
EPOCH = 1767225600  # 2026-01-01


class Download(unittest.TestCase):
    def setUp(self):
        os.makedirs(WORK, exist_ok=True)
        self.work = tempfile.mkdtemp(dir=WORK, prefix="download-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.exe = os.path.join(self.work, "setup.exe")
        with open(self.exe, "wb") as f:
            f.write(b"MZ the launcher")

    def folder(self, files):
        folder = tempfile.mkdtemp(dir=self.work)
        for name, text in files.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return folder

    def test_names_windows_cannot_create_are_refused(self):
        deep = "/".join(["folder-" + "x" * 20] * 8)
        cases = [
            # (what, a name in the setup folder, refused with; None: kept)
            ("a plain name", "DATA/README.TXT", None),
            ("a name beyond ASCII", "Handbuch/Übersicht.pdf", None),
            ("a device name", "NUL.txt", "NUL.txt is a name Windows keeps for a device"),
            ("a device name as a folder", "com1/a.txt", "com1 is a name Windows keeps"),
            ("a trailing dot", "notes.", "ends in a dot or a blank"),
            ("a trailing blank", "notes ", "ends in a dot or a blank"),
            ("a forbidden character", "what?.txt", "which Windows does not allow"),
            ("a path too long once extracted", deep + "/file.txt", "over Windows' 259"),
        ]
        for what, name, refused in cases:
            with self.subTest(what):
                names = ["Acme Setup/", "Acme Setup/" + name]
                if refused is None:
                    download.check_names(names, "Acme Setup", "Acme-setup.zip")
                    continue
                with self.assertRaises(Refused) as caught:
                    download.check_names(names, "Acme Setup", "Acme-setup.zip")
                self.assertIn(refused, str(caught.exception))
                self.assertIn("the download cannot hold", str(caught.exception))
        with self.assertRaises(Refused) as caught:
            download.check_names(["S/", "S/Readme.txt", "S/README.TXT"], "S", "s.zip")
        self.assertIn("only in case", str(caught.exception))

    def test_same_files_give_the_same_bytes_whatever_their_dates(self):
        files = {"README.TXT": "read me\n", "DATA/Übersicht.txt": "ü\n", "VARNOKE.INF": "[x]\n"}
        made = []
        for touch in (0, 86400 * 300):
            folder = self.folder(files)
            for root, _, names in os.walk(folder):
                for name in names:
                    os.utime(os.path.join(root, name), (time.time() - touch,) * 2)
            out = os.path.join(self.work, f"out-{touch}.zip")
            download.make(self.exe, folder, "Acme Setup", out, EPOCH)
            with open(out, "rb") as f:
                made.append(f.read())
        self.assertEqual(made[0], made[1])
        with zipfile.ZipFile(os.path.join(self.work, "out-0.zip")) as archive:
            self.assertEqual(archive.namelist(), [
                "Acme Setup/", "Acme Setup/DATA/", "Acme Setup/DATA/Übersicht.txt",
                "Acme Setup/README.TXT", "Acme Setup/VARNOKE.INF", "Acme Setup/setup.exe"])
            info = archive.getinfo("Acme Setup/DATA/Übersicht.txt")
            self.assertTrue(info.flag_bits & 0x800)  # the name is UTF-8
            self.assertEqual(info.date_time, (2026, 1, 1, 0, 0, 0))
        # Before 1980 a ZIP has no date: the earliest it holds stands in.
        download.make(self.exe, self.folder(files), "Acme Setup",
                      os.path.join(self.work, "old.zip"), 0)
        with zipfile.ZipFile(os.path.join(self.work, "old.zip")) as archive:
            self.assertEqual(archive.infolist()[0].date_time, (1980, 1, 1, 0, 0, 0))

    def test_written_archive_is_checked_against_its_files(self):
        folder = self.folder({"README.TXT": "read me\n"})
        good = os.path.join(self.work, "good.zip")
        download.make(self.exe, folder, "S", good, EPOCH)
        contents = [("setup.exe", self.exe), ("README.TXT", os.path.join(folder, "README.TXT"))]
        download.check(good, "S", contents)
        with open(os.path.join(folder, "README.TXT"), "w") as f:
            f.write("changed\n")
        with self.assertRaises(Refused) as caught:
            download.check(good, "S", contents)
        self.assertIn("other bytes for S/README.TXT", str(caught.exception))
        with self.assertRaises(Refused) as caught:
            download.check(good, "S", contents + [("MORE.TXT", self.exe)])
        self.assertIn("lacks S/MORE.TXT", str(caught.exception))


if __name__ == "__main__":
    unittest.main(verbosity=2)
