#!/usr/bin/python3
"""The kit in folders whose names hold blanks, quotes, a "$" and letters
beyond ASCII: the checkout (its tracked files copied into such a folder),
BUILD, RELEASE_DIR, RELEASE_BUILD_DIR and the product file's folder. The
release folder and the product file's folder hold a "$", a backtick and
double quotes too, which CMake's build cannot carry (the build folders
refuse them).
make build, make release and make try-cd each work there (make cd is the
release's own path), and no
file appears where a shell took a part of a name for syntax.

Configured through the environment (CTest sets it): SOURCE_DIR, WORK_DIR.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["SOURCE_DIR"]
WORK = os.environ["WORK_DIR"]
# What CMake's build can carry in a folder's name; the product file's
# folder and the release folder hold a "$", a backtick and double quotes
# too.
ODD = "it's a Ünïcode (copy)"
WILD = 'say "$HOME" `x`'



def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("VARNOKE_") and k not in (
               "MAKEFLAGS", "MAKELEVEL", "MFLAGS", "SOURCE_DATE_EPOCH", "PRODUCT")}
    env.update(extra)
    return env


class OddPaths(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.work = tempfile.mkdtemp(dir=WORK)
        cls.checkout = os.path.join(cls.work, "my projects", ODD)
        tracked = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z"], capture_output=True,
                                 check=True).stdout.decode().split("\0")
        for name in filter(None, tracked):
            if os.path.lexists(os.path.join(SOURCE, name)):
                os.makedirs(os.path.dirname(os.path.join(cls.checkout, name)), exist_ok=True)
                shutil.copy2(os.path.join(SOURCE, name), os.path.join(cls.checkout, name),
                             follow_symlinks=False)
        cls.product_dir = os.path.join(cls.work, WILD + " " + ODD)
        shutil.copytree(os.path.join(SOURCE, "examples", "Varnoke Sample CD"),
                        os.path.join(cls.product_dir, "the 'cd'"))
        cls.product = os.path.join(cls.product_dir, "acme's.toml")
        with open(cls.product, "w", encoding="utf-8") as f:
            f.write('product_name = "Acme"\nsupport_email = "help@acme.example"\n'
                    'cd_dir = "the \'cd\'"\n')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def make(self, *args):
        return subprocess.run(["make", "-C", self.checkout, *args], env=clean_env(),
                              capture_output=True, text=True, timeout=600)

    def test_build_release_cd_and_try_cd(self):
        build = os.path.join(self.work, "b'uild " + ODD)
        out = os.path.join(self.work, "rel 'ease' " + WILD)
        common = ["BUILD=" + build, "PRODUCT=" + self.product, "RELEASE_DIR=" + out,
                  "RELEASE_BUILD_DIR=" + os.path.join(build, "rel ease")]
        steps = [
            ("build", ["build"], os.path.join(build, "win", "setup.exe")),
            ("release", ["release"], os.path.join(out, "Acme-setup.zip")),
            ("try-cd", ["try-cd"], os.path.join(build, "try-cd", "disc", "SETUP.EXE")),
        ]
        for what, target, made in steps:
            with self.subTest(what):
                run = self.make(*target, *common)
                self.assertEqual(run.returncode, 0, (run.stdout + run.stderr)[-3000:])
                self.assertTrue(os.path.isfile(made), made)
        with self.subTest("a build folder CMake cannot build in"):
            run = self.make("build", "BUILD=" + os.path.join(self.work, WILD))
            self.assertEqual(run.returncode, 2)
            self.assertIn("which CMake's build cannot carry in a folder's name", run.stderr)
        planted = [os.path.join(root, name) for root, _, files in os.walk(self.work)
                   for name in files if name in ("x", "HOME")]
        self.assertEqual(planted, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
