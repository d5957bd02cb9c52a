"""The tutorial's commands, run as written: every ```sh block of
docs/tutorial.md, in order, in one shell, in a fresh copy of the kit (its
tracked folders linked, its build and release folders its own), from the
empty product folder to the signed release and its checks.

The commands that start Wine (the demo, make preview, make try-cd, make
try-zip) are what the Wine suites and the release's try tests already run
at length; here they go through a stand-in for make that runs everything
of theirs but Wine: make's own parse of the command line (make -n, so an
unknown target, a misspelt variable form or a password on the command line
fails), the build they start from, and the choice each makes before Wine
starts (the locale of each notice for the preview, the image or download
of this product in the release folder for the tries). Every other command
(the build, the release with its signing, osslsigncode, sha256sum) runs for
real. WORK_DIR is where the copy is made.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TUTORIAL = os.path.join(ROOT, "docs", "tutorial.md")
# The make targets that start Wine, and those the tutorial must reach.
WINE_TARGETS = {"all", "demo", "preview", "try-cd", "try-zip"}
REACHED = {"all", "build", "preview", "release", "try-cd", "try-zip"}

# The stand-in for make, first on PATH: the Wine targets stop before Wine,
# every other command is make itself.
STAND_IN = textwrap.dedent('''\
    #!/usr/bin/python3
    import os, subprocess, sys
    args = sys.argv[1:]
    target = next((a for a in args if "=" not in a and not a.startswith("-")), "all")
    with open(os.environ["TUTORIAL_LOG"], "a") as log:
        log.write(target + "\\n")
    if target not in {wine}:
        os.execv("/usr/bin/make", ["make"] + args)
    def run(command, **kwargs):
        if subprocess.run(command, **kwargs).returncode:
            sys.exit(2)
    run(["/usr/bin/make", "-n", "--no-print-directory"] + args, stdout=subprocess.DEVNULL)
    run(["/usr/bin/make", "--no-print-directory", "build"] +
        [a for a in args if a != target])
    # The settings as make hands them over: its command line's assignments
    # in the environment.
    os.environ.update(a.split("=", 1) for a in args if "=" in a)
    sys.path.insert(0, os.getcwd())
    from tools import settings
    if target == "preview":
        from scripts import preview
        from tools import winehost
        folder = settings.architecture(settings.given_values().get("arch") or "x86").folder
        built = winehost.vendor_settings(os.path.join("build", folder, "setup.exe"))
        runs = preview.check_locales(preview.plan(preview.build_notices(built), []))
        print("preview stand-in: " + " ".join(f"{{t}}={{l}}" for t, l in runs))
    elif target == "try-cd":
        from scripts import try_cd
        print("try-cd stand-in: " + try_cd.release_image())
    elif target == "try-zip":
        from scripts import try_zip
        print("try-zip stand-in: " + try_zip.release_download())
    ''').format(wine=sorted(WINE_TARGETS))


def shell_blocks(text):
    return re.findall(r"^```sh\n(.*?)^```$", text, re.M | re.S)


class Tutorial(unittest.TestCase):
    def test_commands_run_as_written(self):
        with open(TUTORIAL, encoding="utf-8") as f:
            blocks = shell_blocks(f.read())
        self.assertGreater(len(blocks), 5, "docs/tutorial.md has lost its ```sh blocks")
        work_root = os.environ.get("WORK_DIR") or tempfile.gettempdir()
        os.makedirs(work_root, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=work_root) as work:
            kit = os.path.join(work, "kit")
            os.mkdir(kit)
            tracked = subprocess.run(["git", "-C", ROOT, "ls-files"], capture_output=True,
                                     text=True, check=True).stdout.split("\n")
            for top in sorted({path.split("/")[0] for path in tracked if path} | {".git"}):
                os.symlink(os.path.join(ROOT, top), os.path.join(kit, top))
            bin_dir = os.path.join(work, "bin")
            os.mkdir(bin_dir)
            make = os.path.join(bin_dir, "make")
            with open(make, "w") as f:
                f.write(STAND_IN)
            os.chmod(make, 0o755)
            log = os.path.join(work, "made.log")
            env = {key: value for key, value in os.environ.items()
                   if not key.startswith(("VARNOKE_", "RELEASE_", "MAKE", "TRY_"))
                   and key not in ("PRODUCT", "BUILD", "SOURCE_DATE_EPOCH", "MFLAGS")}
            env.update(PATH=bin_dir + os.pathsep + env.get("PATH", ""), TUTORIAL_LOG=log)
            script = "set -euo pipefail\n" + "\n".join(blocks)
            result = subprocess.run(["bash", "-c", script], cwd=kit, env=env,
                                    capture_output=True, text=True)
            output = result.stdout + result.stderr
            self.assertEqual(result.returncode, 0, output[-4000:])
            with open(log) as f:
                made = set(f.read().split())
            self.assertEqual(REACHED - made, set(), "targets the tutorial no longer runs")
            release = os.path.join(kit, "release")
            self.assertTrue(os.path.isfile(os.path.join(release, "Acme-setup.iso")))
            self.assertIn("Signature verification: ok", output)
            self.assertIn("preview stand-in: en=en_US de=de_DE", output)
            self.assertIn("try-cd stand-in: " + os.path.join(release, "Acme-setup.iso"), output)
            self.assertIn("try-zip stand-in: " + os.path.join(release, "Acme-setup.zip"), output)
            for kept in ("release", "build", "acme"):
                self.assertFalse(os.path.islink(os.path.join(kit, kept)), kept)


if __name__ == "__main__":
    unittest.main()
