"""The build-information file (scripts/buildinfo.py): the packages it names
are the ones installed, at their installed versions; the same inputs give
the same text; the settings' source is written without secrets or paths of
the machine; bad inputs are refused.

usage (from the repository's root): python3 -m tests.buildinfo_test
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

from scripts import buildinfo

COMMIT = "0123456789abcdef0123456789abcdef01234567"
EPOCH = 1700000000


def dpkg_version(name):
    result = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}|${Version}", name],
                            capture_output=True, text=True)
    status, _, version = result.stdout.partition("|")
    return version if result.returncode == 0 and status.startswith("ii") else None


def depends(text):
    """{name: version or None} from the Installed-Build-Depends field."""
    lines = text.split("\n")
    start = lines.index("Installed-Build-Depends:") + 1
    found = {}
    for line in lines[start:]:
        if not line.startswith(" "):
            break
        name, _, rest = line.strip().rstrip(",").partition(" ")
        found[name] = rest[len("(= "):-1] if rest.startswith("(= ") else None
    return found


class Packages(unittest.TestCase):
    def test_named_packages_are_the_installed_ones(self):
        for arch in ("x86", "x64"):
            with self.subTest(arch):
                found = depends(buildinfo.build_info(COMMIT, EPOCH, arch))
                self.assertEqual(sorted(found), buildinfo.packages(arch))
                for name, version in found.items():
                    self.assertEqual(version, dpkg_version(name), name)

    def test_the_build_toolchain_is_installed_and_named(self):
        # The packages `make` installs are here on a machine that built:
        # each architecture names its own compiler, binutils and headers.
        found = depends(buildinfo.build_info(COMMIT, EPOCH, "x86"))
        for name in ("g++-mingw-w64-i686-win32", "binutils-mingw-w64-i686", "python3"):
            self.assertIsNotNone(found[name], name)
        self.assertNotIn("binutils-mingw-w64-x86-64", found)
        found64 = depends(buildinfo.build_info(COMMIT, EPOCH, "x64"))
        self.assertIn("binutils-mingw-w64-x86-64", found64)
        self.assertNotIn("binutils-mingw-w64-i686", found64)

    def test_a_package_not_installed_is_said_to_be(self):
        versions = buildinfo.installed_versions(["python3", "no-such-package-here"])
        self.assertEqual(versions["no-such-package-here"], buildinfo.NOT_INSTALLED)
        self.assertEqual(versions["python3"], dpkg_version("python3"))
        text = buildinfo.build_info(COMMIT, EPOCH, versions=lambda names: {
            name: buildinfo.NOT_INSTALLED for name in names})
        self.assertIn(" xorriso (not installed)\n", text)


class Text(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_same_inputs_give_the_same_text(self):
        product = self.write("acme.toml", b'product_name = "Acme"\n')
        a = buildinfo.build_info(COMMIT, EPOCH, "x64", product,
                                 {"version": "1.2", "product_name": "Acme"})
        b = buildinfo.build_info(COMMIT, str(EPOCH), "x64", product,
                                 {"product_name": "Acme", "version": "1.2"})
        self.assertEqual(a, b)
        # The command line gives the same text as bytes: UTF-8, LF.
        out = subprocess.run([sys.executable, "-m", "scripts.buildinfo", "--commit", COMMIT,
                              "--epoch", str(EPOCH), "--arch", "x64", "--product", product,
                              "--setting", "version=1.2", "--setting", "product_name=Acme"],
                             capture_output=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout, a.encode("utf-8"))

    def test_fields_and_their_order(self):
        release = self.write("os-release", b'NAME="Debian GNU/Linux"\n'
                                           b'PRETTY_NAME="Debian GNU/Linux 13 (trixie)"\n')
        product = self.write("acme.toml", b'product_name = "Acme"\n')
        text = buildinfo.build_info(COMMIT, EPOCH, "x86", product, os_release_path=release,
                                    versions=lambda names: {n: "1.0-1" for n in names},
                                    machine=lambda: "amd64")
        digest = hashlib.sha256(b'product_name = "Acme"\n').hexdigest()
        self.assertEqual(text.split("\n")[:8], [
            "Format: 1", "Source: setup", f"Commit: {COMMIT}", f"Source-Date-Epoch: {EPOCH}",
            "Architecture: x86", "Build-Release: Debian GNU/Linux 13 (trixie)",
            "Build-Architecture: amd64", f"Settings-Product-File-SHA256: {digest}"])
        self.assertTrue(text.endswith(" xorriso (= 1.0-1)\n"))
        self.assertNotIn("\r", text)
        self.assertNotIn("Settings:", text)  # the product file alone

    def test_settings_values_one_line_each_sorted_without_signing_or_secrets(self):
        icon = self.write("icons/app.ico", b"\0\0\1\0icon")
        notices = os.path.dirname(self.write("notices/en.txt", b"Cannot find {inf}\n"))
        text = buildinfo.build_info(COMMIT, EPOCH, "x86", settings={
            "product_name": "Café ☕ \"Acme\"",
            "support_email": "help@acme.example",
            "copyright": "line one\nline two\\",
            "icon": icon,
            "notices": notices,
            "sign_password": "hunter2-secret",
            "sign_pin": "4711-secret",
            "sign_pkcs12": icon,
            "sign_timestamp_url": "http://tsa.example/",
        })
        lines = text.split("\n")
        start = lines.index("Settings:") + 1
        settings = lines[start:lines.index("Installed-Build-Depends:")]
        folder_lines = "en.txt\t" + hashlib.sha256(b"Cannot find {inf}\n").hexdigest() + "\n"
        self.assertEqual(settings, [
            " copyright=line one\\nline two\\\\",
            " icon=sha256:" + hashlib.sha256(b"\0\0\1\0icon").hexdigest(),
            " notices=sha256:" + hashlib.sha256(folder_lines.encode()).hexdigest(),
            " product_name=Café ☕ \"Acme\"",
            " support_email=help@acme.example"])
        for absent in ("secret", "tsa.example", self.folder):
            self.assertNotIn(absent, text)
        text.encode("utf-8")  # every character can be written

    def test_a_file_changed_changes_its_line(self):
        icon = self.write("app.ico", b"one")
        before = buildinfo.build_info(COMMIT, EPOCH, settings={"icon": icon})
        self.write("app.ico", b"two")
        self.assertNotEqual(buildinfo.build_info(COMMIT, EPOCH, settings={"icon": icon}), before)

    def test_defaults_said_so(self):
        self.assertIn("\nSettings: defaults\n", buildinfo.build_info(COMMIT, EPOCH))

    def test_release_without_os_release(self):
        self.assertEqual(buildinfo.os_release(os.path.join(self.folder, "none")), "unknown")

    def test_bad_inputs_are_refused(self):
        cases = [
            ("short commit", dict(commit="0123abc")),
            ("commit in capitals", dict(commit=COMMIT.upper())),
            ("epoch not a number", dict(source_date_epoch="yesterday")),
            ("negative epoch", dict(source_date_epoch=-1)),
            ("unknown architecture", dict(arch="arm64")),
            ("unknown setting", dict(settings={"colour": "red"})),
            ("missing icon", dict(settings={"icon": os.path.join(self.folder, "gone.ico")})),
        ]
        for name, change in cases:
            with self.subTest(name):
                arguments = dict(commit=COMMIT, source_date_epoch=EPOCH)
                arguments.update(change)
                with self.assertRaises(ValueError):
                    buildinfo.build_info(**arguments)


if __name__ == "__main__":
    unittest.main(verbosity=2)
