#!/usr/bin/python3
"""What releases share with each other and with the user's files: two
releases of different products started together each ship their own
product (they share the build folder), and a run removes only the working
folders the kit itself made.

Configured through the environment (CTest sets it): SOURCE_DIR, WORK_DIR.
"""
import fcntl
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from tools import kitfolders

SOURCE = os.environ["SOURCE_DIR"]
WORK = os.environ["WORK_DIR"]
RELEASE = ["/usr/bin/python3", "-m", "scripts.release"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def clean_env(**settings):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("VARNOKE_") and k not in (
               "MAKEFLAGS", "MAKELEVEL", "MFLAGS", "SOURCE_DATE_EPOCH")}
    env.update(settings)
    return env


def image_setup_exe(iso, folder):
    """The SETUP.EXE an image holds, extracted into `folder`."""
    target = os.path.join(folder, "SETUP.EXE")
    if os.path.exists(target):
        os.chmod(target, 0o644)
        os.remove(target)
    subprocess.run(["xorriso", "-no_rc", "-osirrox", "on", "-indev", iso,
                    "-extract", "/SETUP.EXE", target], capture_output=True, check=True)
    return read(target)


class InWorkFolder(unittest.TestCase):
    """A test class with a folder of its own under WORK."""
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.work = tempfile.mkdtemp(dir=WORK)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)


class SharedBuildFolder(InWorkFolder):
    def test_two_products_released_together_each_ship_their_own(self):
        # Release folders in different parent folders, one build folder, as
        # two vendors' `make release RELEASE_DIR=...` share build/release.
        # The first run is held just before it compiles (a cmake wrapper
        # waits for "go") while the second one starts: the second must wait
        # for the first, or build elsewhere, and never build over it.
        acme_cd = os.path.join(self.work, "acme-cd")
        shutil.copytree(os.path.join(SOURCE, "examples", "Varnoke Sample CD"), acme_cd)
        build = os.path.join(self.work, "shared-build")
        held = os.path.join(self.work, "held")
        go = os.path.join(self.work, "go")
        shim = os.path.join(self.work, "shim")
        os.makedirs(shim)
        with open(os.path.join(shim, "cmake"), "w") as f:
            f.write("#!/bin/bash\n"
                    'if [ "$1" = --build ]; then\n'
                    f"  touch {held}\n"
                    f"  for i in $(seq 600); do [ -e {go} ] && break; sleep 0.1; done\n"
                    "fi\n"
                    f"exec {shutil.which('cmake')} \"$@\"\n")
        os.chmod(os.path.join(shim, "cmake"), 0o755)
        runs = {
            # name: (release folder, settings, support address, image)
            "varnoke": (os.path.join(self.work, "varnoke", "out"), {},
                        "support@varnoke.com", "Varnoke-setup.iso"),
            "acme": (os.path.join(self.work, "acme", "out"),
                     {"VARNOKE_PRODUCT_NAME": "Acme", "VARNOKE_CD_DIR": acme_cd,
                      "VARNOKE_SUPPORT_EMAIL": "help@acme.example"},
                     "help@acme.example", "Acme-setup.iso"),
        }
        first_out, first_settings = runs["varnoke"][:2]
        first = subprocess.Popen(
            RELEASE, cwd=SOURCE, env=clean_env(RELEASE_DIR=first_out, RELEASE_BUILD_DIR=build,
                                     PATH=shim + os.pathsep + os.environ["PATH"],
                                     **first_settings),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        second = None
        try:
            for _ in range(600):
                if os.path.exists(held) or first.poll() is not None:
                    break
                time.sleep(0.1)
            self.assertTrue(os.path.exists(held), "the first release never reached its build")
            second_out, second_settings = runs["acme"][:2]
            second = subprocess.Popen(
                RELEASE, cwd=SOURCE, env=clean_env(RELEASE_DIR=second_out,
                                                   RELEASE_BUILD_DIR=build,
                                         **second_settings),
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            # The second run either says it waits or runs to its end.
            second_output = []
            for line in second.stdout:
                second_output.append(line)
                if line.startswith("==> waiting for"):
                    break
            open(go, "w").close()
            first_output = first.communicate(timeout=300)[0]
            second_output = "".join(second_output) + second.communicate(timeout=300)[0]
        finally:
            open(go, "w").close()
            for run in (first, second):
                if run is not None and run.poll() is None:
                    run.kill()
                    run.communicate()
        self.assertEqual(first.returncode, 0, first_output)
        self.assertEqual(second.returncode, 0, second_output)
        for name, (out, _, email, image) in runs.items():
            with self.subTest(name):
                self.assertEqual(sorted(os.listdir(out)),
                                 sorted([".varnoke-release", "SHA256SUMS", "setup.exe", image,
                                         image.replace(".iso", ".zip"),
                                         image.replace(".iso", ".buildinfo")]))
                exe = read(os.path.join(out, "setup.exe"))
                self.assertTrue(b"\r" + email.encode() + b"\0" in exe,
                                f"{out}/setup.exe lacks {email}: another product's program")
                self.assertTrue(image_setup_exe(os.path.join(out, image), self.work) == exe,
                                f"the image in {out} holds another setup.exe")
        self.assertIn("==> waiting for another release", second_output)


class TryCdBesideARelease(unittest.TestCase):
    def test_image_is_read_after_the_running_release_into_its_folder(self):
        # A release running into the folder (here: its lock held, as
        # the release holds it) replaces the image; `make try-cd`
        # waits for it and reads the new image, not the old one mid-swap.
        from scripts import try_cd
        work = tempfile.mkdtemp(dir=WORK)
        self.addCleanup(shutil.rmtree, work, True)
        out = os.path.join(work, "release")
        os.makedirs(out)
        image = os.path.join(out, "Varnoke-setup.iso")
        for name, text in (("old", "the old release\n"), ("new", "the new release\n")):
            folder = os.path.join(work, name)
            os.makedirs(folder)
            with open(os.path.join(folder, "README.TXT"), "w") as f:
                f.write(text)
            subprocess.run(["xorriso", "-no_rc", "-outdev", os.path.join(work, name + ".iso"),
                            "-joliet", "on", "-map", folder, "/"],
                           capture_output=True, check=True)
        shutil.copy(os.path.join(work, "old.iso"), image)
        lock = os.open(work, os.O_RDONLY)
        fcntl.flock(lock, fcntl.LOCK_EX)
        waiting = threading.Event()
        said = []

        def say(message):
            said.append(message)
            waiting.set()

        disc = os.path.join(work, "disc")
        errors = []

        def reader_run():
            try:
                try_cd.extract_from_release(image, disc)
            except Exception as e:  # reported by the test below
                errors.append(e)
            waiting.set()

        original_say, try_cd.say = try_cd.say, say
        self.addCleanup(setattr, try_cd, "say", original_say)
        reader = threading.Thread(target=reader_run)
        reader.start()
        try:
            self.assertTrue(waiting.wait(30), "the image was never read")
            # The release's swap: the folder goes, the new one takes its place.
            os.rename(out, os.path.join(work, "old-release"))
            os.makedirs(out)
            shutil.copy(os.path.join(work, "new.iso"), image)
        finally:
            os.close(lock)
            reader.join(60)
        self.assertEqual(errors, [])
        self.assertEqual([m for m in said if m.startswith("waiting for a release")], said)
        self.assertEqual(read(os.path.join(disc, "README.TXT")), b"the new release\n")


class OnlyWhatTheKitMade(InWorkFolder):
    def release(self, out, **settings):
        return subprocess.run(RELEASE, cwd=SOURCE, env=clean_env(
            RELEASE_DIR=out, RELEASE_BUILD_DIR=out + "-build", **settings),
            capture_output=True, text=True)

    def test_refused_run_keeps_the_users_folders_named_like_a_stage(self):
        # Folders beside the release folder whose names fit the kit's
        # working folders (".out." and six characters): the user's, not the
        # kit's. A refused run (before anything is built) must keep them.
        # (That a killed run's own folder still goes is tested with the
        # signing tests, which kill one.)
        parent = os.path.join(self.work, "beside")
        out = os.path.join(parent, "out")
        users = {".out.backup": "notes.txt", ".out.XYZ123": "keep.txt"}
        for folder, name in users.items():
            os.makedirs(os.path.join(parent, folder))
            with open(os.path.join(parent, folder, name), "w") as f:
                f.write("the user's\n")
        # A link named like a stage, to a folder of the user's.
        elsewhere = os.path.join(self.work, "elsewhere")
        os.makedirs(elsewhere)
        with open(os.path.join(elsewhere, "data.txt"), "w") as f:
            f.write("the user's\n")
        os.symlink(elsewhere, os.path.join(parent, ".out.linked"))
        run = self.release(out, VARNOKE_CD_DIR=os.path.join(self.work, "no-such-cd"))
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("does not exist (VARNOKE_CD_DIR)", run.stderr)
        for folder, name in users.items():
            self.assertEqual(read(os.path.join(parent, folder, name)), b"the user's\n", folder)
        self.assertEqual(os.listdir(elsewhere), ["data.txt"])
        self.assertEqual(sorted(name for name in os.listdir(parent) if name.startswith(".out")),
                         sorted([".out.backup", ".out.XYZ123", ".out.linked"]))

    def test_release_folder_holding_the_users_files_is_refused(self):
        # The release folder is replaced whole: one that holds more than a
        # release wrote (its mark lists what it wrote) is the user's, and
        # is kept as it is.
        cases = [
            # (what, files in the release folder, the ones a mark lists, refused)
            ("a file of the user's beside a release", ["setup.exe", "notes.txt"],
             ["setup.exe"], "holds notes.txt, which a release does not write"),
            ("a folder of the user's beside a release", ["SHA256SUMS", "drafts/a.txt"],
             ["SHA256SUMS"], "holds drafts, which a release does not write"),
            ("a release's names, unmarked", ["setup.exe", "SHA256SUMS", "Old-setup.iso"],
             None, "which no release marked as its own"),
            ("a user's disc image", ["debian-12.iso"], None,
             "holds debian-12.iso, which no release marked as its own"),
            ("an earlier release", ["setup.exe", "SHA256SUMS", "Old-setup.iso"],
             ["setup.exe", "SHA256SUMS", "Old-setup.iso"], None),
            ("an empty folder", [], None, None),
        ]
        for what, files, marked, refused in cases:
            with self.subTest(what):
                out = os.path.join(self.work, "folder")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                for name in files:
                    os.makedirs(os.path.dirname(os.path.join(out, name)), exist_ok=True)
                    with open(os.path.join(out, name), "w") as f:
                        f.write("old\n")
                if marked is not None:
                    kitfolders.mark_release_folder(out, marked)
                before = sorted(os.listdir(out))
                # Refused before it builds: a setup folder that is not there.
                run = self.release(out, VARNOKE_CD_DIR=os.path.join(self.work, "no-such-cd"))
                self.assertEqual(run.returncode, 1, run.stderr)
                if refused:
                    self.assertIn(refused, run.stderr)
                    self.assertEqual(sorted(os.listdir(out)), before)
                else:
                    self.assertIn("(VARNOKE_CD_DIR)", run.stderr)
                    self.assertEqual(os.listdir(out), [])

    def test_build_folder_that_is_not_the_kits_is_refused_untouched(self):
        # RELEASE_BUILD_DIR naming a folder of the user's, or the checkout:
        # refused before anything is built or emptied, the earlier release
        # in RELEASE_DIR kept as well.
        users = os.path.join(self.work, "my work")
        os.makedirs(os.path.join(users, "photos"), exist_ok=True)
        with open(os.path.join(users, "photos", "kid.jpg"), "w") as f:
            f.write("the user's photo\n")
        cases = [
            ("a folder of the user's", users, "holds files the kit did not make (photos)"),
            ("the checkout", SOURCE, "is the checkout or a folder that holds it"),
        ]
        for what, build, refused in cases:
            with self.subTest(what):
                out = os.path.join(self.work, "kept")
                os.makedirs(out, exist_ok=True)
                with open(os.path.join(out, "setup.exe"), "w") as f:
                    f.write("last month's\n")
                kitfolders.mark_release_folder(out, ["setup.exe"])
                run = subprocess.run(RELEASE, cwd=SOURCE, capture_output=True, text=True,
                                     env=clean_env(RELEASE_DIR=out, RELEASE_BUILD_DIR=build))
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(refused, run.stderr)
                self.assertIn("RELEASE_BUILD_DIR", run.stderr)
                self.assertEqual(read(os.path.join(out, "setup.exe")), b"last month's\n")
                self.assertEqual(read(os.path.join(users, "photos", "kid.jpg")),
                                 b"the user's photo\n")
                self.assertNotIn("building", run.stdout)
        self.assertTrue(os.path.isfile(os.path.join(SOURCE, "Makefile")))

    def test_release_folder_that_is_a_link_stays_a_link(self):
        # RELEASE_DIR a link to the publishing folder, on another file
        # system where there is one: the release goes into that folder, and
        # the link stays.
        shm = "/dev/shm"
        elsewhere = (shm if os.path.isdir(shm) and
                     os.stat(shm).st_dev != os.stat(self.work).st_dev else self.work)
        publishing = tempfile.mkdtemp(dir=elsewhere, prefix="publishing-")
        self.addCleanup(shutil.rmtree, publishing, True)
        target = os.path.join(publishing, "acme")
        link = os.path.join(self.work, "release-link")
        os.symlink(target, link)
        # A link to nothing is refused, and stays as it was.
        run = self.release(link)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("which does not exist", run.stderr)
        self.assertEqual(os.readlink(link), target)
        os.makedirs(target)
        run = self.release(link)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(sorted(os.listdir(target)),
                         [".varnoke-release", "SHA256SUMS", "Varnoke-setup.buildinfo",
                          "Varnoke-setup.iso", "Varnoke-setup.zip", "setup.exe"])
        self.assertEqual([name for name in os.listdir(publishing) if name.startswith(".")], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
