#!/usr/bin/python3
"""The release's folder rules as a table of hostile layouts, without a
build: what tools/kitfolders.py and the settings module do with a build
folder, a release folder and what stands around them. Each case lays out
a folder tree, runs one step, and compares the whole tree afterwards
(files with their contents, links with their targets).

Configured through the environment (CTest sets it): WORK_DIR; a second
file system for the link case is /dev/shm when it is one.
"""
import os
import shutil
import tempfile
import unittest

from tools import kitfolders, settings
from tools.kitfiles import Refused

WORK = os.environ.get("WORK_DIR") or tempfile.gettempdir()


def tree(top):
    """{relative path: contents, "link -> target", or "folder" for an empty
    one} under `top`, links not followed."""
    found = {}
    for root, folders, files in os.walk(top):
        for name in folders + files:
            path = os.path.join(root, name)
            key = os.path.relpath(path, top)
            if os.path.islink(path):
                found[key] = "link -> " + os.readlink(path)
                if name in folders:
                    folders.remove(name)
            elif os.path.isdir(path):
                if not os.listdir(path):
                    found[key] = "folder"
            else:
                with open(path, "rb") as f:
                    found[key] = f.read().decode("utf-8", "replace")
    return found


def lay_out(top, layout):
    """Makes `layout`: {path: text, "/" for a folder, "-> target" for a
    link (relative targets stay relative)}."""
    for path, what in layout.items():
        full = os.path.join(top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if what == "/":
            os.makedirs(full, exist_ok=True)
        elif what.startswith("-> "):
            os.symlink(what[3:].replace("{top}", top), full)
        else:
            with open(full, "w") as f:
                f.write(what)


def release_of(top, names):
    """The layout of a folder an earlier release left: its files and mark."""
    folder = os.path.join(top, "out")
    os.makedirs(folder, exist_ok=True)
    for name in names:
        with open(os.path.join(folder, name), "w") as f:
            f.write("old " + name)
    kitfolders.mark_release_folder(folder, names)


def publish(given, names=("setup.exe", "SHA256SUMS")):
    """One release run's folder steps: check, empty, make a set, publish."""
    with kitfolders.ReleaseFolder(given, say=lambda message: None) as folder:
        folder.empty()
        for name in names:
            with open(os.path.join(folder.set_folder, name), "w") as f:
                f.write("new " + name)
        folder.publish(list(names))
    return folder


class Folders(unittest.TestCase):
    def setUp(self):
        os.makedirs(WORK, exist_ok=True)
        self.top = tempfile.mkdtemp(dir=WORK, prefix="folders-")
        self.addCleanup(shutil.rmtree, self.top, True)

    def test_build_folder(self):
        users = {"mine/photos/kid.jpg": "the user's photo", "mine/notes.txt": "notes"}
        cases = [
            # (what, layout, RELEASE_BUILD_DIR, refused with, what stays besides the mark)
            ("not there yet", {}, "build", None, {}),
            ("an empty folder", {"build": "/"}, "build", None, {}),
            ("a user's folder", users, "mine", "holds files the kit did not make", users),
            ("an earlier release's build folder",
             {"build/.varnoke-build": "made by make release\n", "build/CMakeCache.txt": "x",
              "build/sub/obj.o": "x"}, "build", None, {}),
            ("a link to an earlier release's build folder, whose link stays",
             {"real/.varnoke-build": "made by make release\n", "real/setup.exe": "x",
              "build": "-> {top}/real"}, "build", None, {"build": "link -> {top}/real"}),
            ("a marked folder holding a link to the user's folder, which stays whole",
             {**users, "build/.varnoke-build": "made by make release\n",
              "build/photos": "-> {top}/mine/photos"}, "build", None, users),
            ("a dangling link", {"build": "-> {top}/nowhere"}, "build",
             "which does not exist", {"build": "link -> {top}/nowhere"}),
            ("a file in its place", {"build": "a file"}, "build", "it is a file, not a folder",
             {"build": "a file"}),
            ("a mark that is a folder is no mark",
             {"build/.varnoke-build/x": "y", "build/keep.txt": "the user's"}, "build",
             "holds files the kit did not make",
             {"build/.varnoke-build/x": "y", "build/keep.txt": "the user's"}),
        ]
        for what, layout, given, refused, stays in cases:
            with self.subTest(what):
                top = tempfile.mkdtemp(dir=self.top)
                lay_out(top, layout)
                before = tree(top)
                path = os.path.join(top, given)
                if refused:
                    with self.assertRaises(Refused) as caught:
                        kitfolders.prepare_build_folder(path)
                    self.assertIn(refused, str(caught.exception))
                    self.assertIn("RELEASE_BUILD_DIR", str(caught.exception))
                    self.assertEqual(tree(top), before)
                    continue
                folder = kitfolders.prepare_build_folder(path)
                self.assertEqual(os.listdir(folder), [kitfolders.BUILD_MARK])
                after = {k: v for k, v in tree(top).items()
                         if not os.path.join(top, k).startswith(folder)}
                expected = {k: v.replace("{top}", top) for k, v in stays.items()}
                self.assertEqual(after, expected)

    def test_release_folder(self):
        new = {"out/setup.exe": "new setup.exe", "out/SHA256SUMS": "new SHA256SUMS"}
        cases = [
            # (what, layout, earlier release's files, RELEASE_DIR, refused with)
            ("not there yet", {}, None, "out", None),
            ("an empty folder", {"out": "/"}, None, "out", None),
            ("an earlier release", {}, ["setup.exe", "SHA256SUMS", "Acme-setup.iso"], "out",
             None),
            ("a user's disc image, without a release's mark", {"out/debian-12.iso": "iso"},
             None, "out", "which no release marked as its own"),
            ("an earlier release's names without its mark",
             {"out/setup.exe": "x", "out/SHA256SUMS": "y"}, None, "out",
             "which no release marked as its own"),
            ("a user's file beside an earlier release", {"out/notes.txt": "the user's"},
             ["setup.exe"], "out", "holds notes.txt, which a release does not write"),
            ("a folder where the release wrote a file",
             {"out/.varnoke-release": "made by make release\nsetup.exe\nSHA256SUMS\n",
              "out/setup.exe/x": "the user's", "out/SHA256SUMS": "x"}, None, "out",
             "holds setup.exe as a folder"),
            ("a dangling link", {"out": "-> {top}/nowhere"}, None, "out",
             "which does not exist"),
            ("a link that loops", {"out": "-> {top}/out"}, None, "out", "loops"),
            ("a link to a file", {"file": "x", "out": "-> {top}/file"}, None, "out",
             "not a folder"),
            ("a file in its place", {"out": "a file"}, None, "out", "it is a file"),
        ]
        for what, layout, earlier, given, refused in cases:
            with self.subTest(what):
                top = tempfile.mkdtemp(dir=self.top)
                lay_out(top, layout)
                if earlier:
                    release_of(top, earlier)
                before = tree(top)
                if refused:
                    with self.assertRaises(Refused) as caught:
                        publish(os.path.join(top, given))
                    self.assertIn(refused, str(caught.exception))
                    self.assertIn("RELEASE_DIR", str(caught.exception))
                    self.assertEqual(tree(top), before)
                    continue
                publish(os.path.join(top, given))
                after = tree(top)
                after.pop("out/" + kitfolders.RELEASE_MARK)
                self.assertEqual(after, new)

    def test_release_through_links_keeps_the_links(self):
        elsewhere = ("/dev/shm" if os.path.isdir("/dev/shm") and
                     os.stat("/dev/shm").st_dev != os.stat(self.top).st_dev else self.top)
        target = tempfile.mkdtemp(dir=elsewhere, prefix="publishing-")
        self.addCleanup(shutil.rmtree, target, True)
        release_of(target, ["setup.exe", "SHA256SUMS"])
        published = os.path.join(target, "out")
        cases = [
            ("a link", ["out"]),
            ("a link to a link", ["hop", "out"]),
        ]
        for what, chain in cases:
            with self.subTest(what, other_file_system=elsewhere != self.top):
                links = tempfile.mkdtemp(dir=self.top)
                previous = published
                for name in chain:
                    os.symlink(previous, os.path.join(links, name))
                    previous = os.path.join(links, name)
                folder = publish(previous)
                for name in chain:
                    self.assertTrue(os.path.islink(os.path.join(links, name)), name)
                self.assertEqual(folder.path, published)
                with open(os.path.join(published, "setup.exe")) as f:
                    self.assertEqual(f.read(), "new setup.exe")
                # The stage was made beside the target, and is gone.
                self.assertEqual([n for n in os.listdir(target) if n.startswith(".out.")], [])

    def test_interrupted_run_then_another(self):
        release_of(self.top, ["setup.exe", "SHA256SUMS"])
        given = os.path.join(self.top, "out")
        # A run killed outright leaves its stage (marked) and an emptied
        # release folder; folders and links of the user's are named like a
        # stage.
        killed = kitfolders.ReleaseFolder(given, say=lambda message: None).__enter__()
        killed.empty()
        os.close(killed.lock_descriptor)
        lay_out(self.top, {".out.backup/notes.txt": "the user's",
                           ".out.XYZ123/keep.txt": "the user's",
                           "elsewhere/data.txt": "the user's",
                           ".out.linked": "-> {top}/elsewhere"})
        self.assertTrue(os.path.isdir(killed.stage))
        publish(given)
        self.assertFalse(os.path.exists(killed.stage))
        left = sorted(name for name in os.listdir(self.top) if name.startswith(".out."))
        self.assertEqual(left, [".out.XYZ123", ".out.backup", ".out.linked"])
        self.assertEqual(tree(os.path.join(self.top, "elsewhere")), {"data.txt": "the user's"})

    def test_folder_settings(self):
        checkout = settings.ROOT
        cases = [
            # (what, RELEASE_DIR, RELEASE_BUILD_DIR, refused with)
            ("the defaults", "", "", None),
            ("the checkout as the build folder", "", checkout, "the checkout"),
            ("a folder that holds the checkout", os.path.dirname(checkout), "",
             "the checkout"),
            ("the build folder inside the release folder", os.path.join(self.top, "r"),
             os.path.join(self.top, "r", "build"), "overlap"),
            ("the same folder twice", os.path.join(self.top, "r"), os.path.join(self.top, "r"),
             "overlap"),
            ("a double quote in the build folder's name", "",
             os.path.join(self.top, 'say "cheese"'), "holds \", which CMake's build cannot carry"),
            ("a line break in the name", os.path.join(self.top, "r\nopen=EVIL.EXE"), "",
             "RELEASE_DIR holds a control character (U+000A"),
        ]
        for what, release_dir, build_dir, refused in cases:
            with self.subTest(what):
                environ = {"RELEASE_DIR": release_dir, "RELEASE_BUILD_DIR": build_dir}
                if refused:
                    with self.assertRaises(Refused) as caught:
                        settings.release_folders(environ)
                    self.assertIn(refused, str(caught.exception))
                else:
                    settings.release_folders(environ)


if __name__ == "__main__":
    unittest.main(verbosity=2)
