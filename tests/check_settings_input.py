#!/usr/bin/python3
"""What the settings module refuses before anything reads or builds: files
that are not regular files (a FIFO, a device, a folder, a dangling link) for
the product file, the notices, the icon and every signing file; a control
character in any value, from a product file or the environment; the signing
settings taken together; a time-stamp URL; a PIN in a token's URI; and the
password's descriptor, read with a bound. A table each, no build.

Configured through the environment (CTest sets it): WORK_DIR.
"""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from tools import settings
from tools.kitfiles import Refused

WORK = os.environ.get("WORK_DIR") or tempfile.gettempdir()
SOURCE = settings.ROOT
EMAIL = "help@acme.example"


def check(environ, release=True):
    """resolve() on settings read as a release reads them; the refusal's
    text, or None."""
    try:
        given = settings.read_given(environ)
        settings.resolve(given, release=release, warn=lambda message: None,
                         product=environ.get("PRODUCT"))
    except Refused as refusal:
        return str(refusal)
    return None


class NotFiles(unittest.TestCase):
    """Each kind of thing that is not a regular file, where each file
    setting expects one: refused in one line naming the setting, at once."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.work = tempfile.mkdtemp(dir=WORK, prefix="not-files-")
        cls.things = {}
        fifo = os.path.join(cls.work, "fifo")
        os.mkfifo(fifo)
        folder = os.path.join(cls.work, "folder.ico")
        os.makedirs(folder)
        dangling = os.path.join(cls.work, "dangling.pem")
        os.symlink(os.path.join(cls.work, "nowhere"), dangling)
        cls.things = {"a FIFO": (fifo, "is a FIFO, not a regular file"),
                      "a device": ("/dev/zero", "is a device, not a regular file"),
                      "a folder": (folder, "is a folder, not a regular file"),
                      "a dangling link": (dangling, "is a dangling symbolic link")}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_each_file_setting_refuses_what_is_not_a_file(self):
        for variable in ("VARNOKE_ICON", "VARNOKE_SIGN_PKCS12", "VARNOKE_SIGN_CA",
                         "VARNOKE_SIGNED_EXE", "VARNOKE_SIGN_PKCS11_MODULE"):
            for what, (path, message) in self.things.items():
                with self.subTest(variable=variable, thing=what):
                    started = time.monotonic()
                    refusal = check({variable: path, "VARNOKE_SUPPORT_EMAIL": EMAIL})
                    self.assertLess(time.monotonic() - started, 10)
                    self.assertIsNotNone(refusal)
                    self.assertIn(variable, refusal)
                    self.assertIn(message, refusal)
                    self.assertNotIn("\n", refusal)

    def test_product_file_and_notices_that_are_not_files(self):
        for what, (path, message) in self.things.items():
            with self.subTest(product=what):
                refusal = check({"PRODUCT": path})
                self.assertIsNotNone(refusal)
                self.assertIn(message, refusal)
            with self.subTest(notice=what):
                notices = os.path.join(self.work, "notices-" + what.replace(" ", "-"))
                shutil.copytree(os.path.join(SOURCE, "examples", "notices"), notices)
                os.remove(os.path.join(notices, "de.txt"))
                if what == "a device":
                    os.symlink(path, os.path.join(notices, "de.txt"))
                elif what == "a FIFO":
                    os.mkfifo(os.path.join(notices, "de.txt"))
                elif what == "a folder":
                    os.makedirs(os.path.join(notices, "de.txt"))
                else:
                    os.symlink(path, os.path.join(notices, "de.txt"))
                refusal = check({"VARNOKE_NOTICES": notices, "VARNOKE_SUPPORT_EMAIL": EMAIL})
                self.assertIsNotNone(refusal)
                self.assertIn("VARNOKE_NOTICES: de.txt", refusal)
                self.assertIn(message, refusal)

    def test_make_build_with_a_fifo_product_file_ends_at_once(self):
        # The build's own path to the settings: make asks them for the
        # architecture's folder and checks them; neither waits for a writer.
        fifo = self.things["a FIFO"][0]
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("VARNOKE_") and k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
        run = subprocess.run(["make", "-C", SOURCE, "build", "PRODUCT=" + fifo,
                              "BUILD=" + os.path.join(self.work, "build")],
                             env=env, capture_output=True, text=True, timeout=120)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("is a FIFO, not a regular file", run.stdout + run.stderr)


class Values(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.work = tempfile.mkdtemp(dir=WORK, prefix="values-")
        for name in ("signer.p12", "signer.pem", "signer.key", "ca.pem", "signed.exe",
                     "module.so"):
            with open(os.path.join(cls.work, name), "w") as f:
                f.write("x\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def product_file(self, text):
        path = os.path.join(self.work, "acme.toml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_a_control_character_in_any_value_is_refused(self):
        # A NUL or a line break would let one value pass for several where
        # values are listed one per line or NUL-separated (AUTORUN.INF, the
        # release's own lists).
        evil = "x\\u0000VARNOKE_PRODUCT_NAME\\u0000Acme\\r\\nopen=EVIL.EXE"
        for key in ("sign_timestamp_url", "cd_dir", "product_name", "sign_purpose",
                    "sign_key", "description"):
            with self.subTest(key=key):
                product = self.product_file(f'support_email = "{EMAIL}"\n'
                                            f'{key} = "{evil}"\n')
                refusal = check({"PRODUCT": product})
                self.assertIsNotNone(refusal)
                self.assertIn(f"{product}: {key}: ", refusal)
                self.assertIn("holds a control character (U+0000 at character 2)", refusal)
                self.assertNotIn("\n", refusal)
        for variable in ("VARNOKE_SIGN_TIMESTAMP_URL", "VARNOKE_CD_DIR", "VARNOKE_COMPANY"):
            with self.subTest(variable=variable):
                refusal = check({variable: "http://a\rb", "VARNOKE_SUPPORT_EMAIL": EMAIL})
                self.assertIn(f"{variable} holds a control character (U+000D", refusal)

    def test_make_cd_refuses_a_nul_that_would_rewrite_the_product(self):
        # A NUL and a line break in a value of the product file once rewrote
        # another setting after the check and added open=EVIL.EXE to the
        # disc's AUTORUN.INF: now the release stops before it builds.
        product = self.product_file(
            f'support_email = "{EMAIL}"\n'
            'sign_timestamp_url = "x\\u0000VARNOKE_PRODUCT_NAME\\u0000Acme\\r\\nopen=EVIL.EXE"\n')
        out = os.path.join(self.work, "release")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("VARNOKE_") and k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
        env.update(PRODUCT=product, RELEASE_DIR=out,
                   RELEASE_BUILD_DIR=os.path.join(self.work, "release-build"))
        run = subprocess.run(["/usr/bin/python3", "-m", "scripts.release", "cd"], cwd=SOURCE,
                             env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn(f"{product}: sign_timestamp_url: VARNOKE_SIGN_TIMESTAMP_URL holds a "
                      "control character (U+0000 at character 2)", run.stderr)
        self.assertNotIn("building", run.stdout)
        self.assertEqual(os.listdir(out), [])

    def test_signing_settings_together(self):
        p12, pem, key = self.path("signer.p12"), self.path("signer.pem"), self.path("signer.key")
        module, uri = self.path("module.so"), "pkcs11:token=vendor;object=signkey"
        cases = [
            # (what, settings, refused with; None: accepted)
            ("a PKCS#12 file", {"SIGN_PKCS12": p12}, None),
            ("a PEM pair", {"SIGN_CERT": pem, "SIGN_KEY": key}, None),
            ("a key on a token", {"SIGN_PKCS11_MODULE": module, "SIGN_KEY": uri,
                                  "SIGN_CERT": pem}, None),
            ("signed elsewhere, with its CA", {"SIGNED_EXE": self.path("signed.exe"),
                                                "SIGN_CA": self.path("ca.pem")}, None),
            ("PKCS#12 and a PEM pair", {"SIGN_PKCS12": p12, "SIGN_CERT": pem,
                                        "SIGN_KEY": key}, "not both"),
            ("a certificate without its key", {"SIGN_CERT": pem}, "go together"),
            ("a token's library without a key", {"SIGN_PKCS11_MODULE": module},
             "VARNOKE_SIGN_PKCS11_MODULE needs VARNOKE_SIGN_KEY"),
            ("a token's URI without the library", {"SIGN_KEY": uri, "SIGN_CERT": pem},
             "name the token's PKCS#11 library"),
            ("a token and a PKCS#12 file", {"SIGN_PKCS11_MODULE": module, "SIGN_KEY": uri,
                                            "SIGN_CERT": pem, "SIGN_PKCS12": p12},
             "name either VARNOKE_SIGN_PKCS12 or a key on a token"),
            ("a key file with the token's library", {"SIGN_PKCS11_MODULE": module,
                                                     "SIGN_KEY": key, "SIGN_CERT": pem},
             "is not a pkcs11: URI"),
            ("signed elsewhere and a key here", {"SIGNED_EXE": self.path("signed.exe"),
                                                 "SIGN_PKCS12": p12}, "not both"),
            ("a CA and nothing signed", {"SIGN_CA": self.path("ca.pem")},
             "VARNOKE_SIGN_CA is given but nothing is signed"),
        ]
        for what, signing, refused in cases:
            with self.subTest(what):
                environ = {"VARNOKE_" + k: v for k, v in signing.items()}
                environ["VARNOKE_SUPPORT_EMAIL"] = EMAIL
                refusal = check(environ)
                if refused is None:
                    self.assertIsNone(refusal)
                else:
                    self.assertIsNotNone(refusal, what)
                    self.assertIn(refused, refusal)
                # A build does not sign: its settings need no signing file.
                self.assertIsNone(check({**environ, "VARNOKE_SIGN_CA": "/nowhere.pem"},
                                        release=False))

    def test_pin_in_a_tokens_uri_is_refused_wherever_it_stands(self):
        for uri in ("pkcs11:token=vendor;object=k?pin-value=1234",
                    "pkcs11:token=vendor;object=k;pin-value=1234",
                    "pkcs11:token=vendor;object=k?module-name=x;pin-value=1234",
                    "pkcs11:token=vendor;object=k?module-name=x&pin-source=file:/pin",
                    "pkcs11:token=vendor;object=k?x=y;pin%2Dvalue=1234",
                    "pkcs11:token=vendor;PIN-VALUE=1234;object=k"):
            for variable in ("VARNOKE_SIGN_KEY", "VARNOKE_SIGN_CERT"):
                with self.subTest(uri=uri, variable=variable):
                    environ = {"VARNOKE_SIGN_PKCS11_MODULE": self.path("module.so"),
                               "VARNOKE_SIGN_KEY": "pkcs11:token=vendor;object=k",
                               "VARNOKE_SIGN_CERT": self.path("signer.pem"),
                               "VARNOKE_SUPPORT_EMAIL": EMAIL, variable: uri}
                    refusal = check(environ)
                    self.assertIsNotNone(refusal)
                    self.assertIn(f"{variable} holds the PIN", refusal)
                    self.assertNotIn("1234", refusal)

    def test_time_stamp_settings(self):
        cases = [
            ({"VARNOKE_SIGN_TIMESTAMP_URL": "http://timestamp.example.com"}, None),
            ({"VARNOKE_SIGN_TIMESTAMP_URL": "https://ts.example:8443/rfc3161"}, None),
            ({"VARNOKE_SIGN_TIMESTAMP_URL": "ftp://ts.example"}, "not an http or https URL"),
            ({"VARNOKE_SIGN_TIMESTAMP_URL": "timestamp.example.com"},
             "not an http or https URL"),
            ({"VARNOKE_SIGN_TIMESTAMP_URL": "http://a b"}, "not an http or https URL"),
            ({"VARNOKE_SIGN_TIMESTAMP_SECONDS": "3600"}, None),
            ({"VARNOKE_SIGN_TIMESTAMP_SECONDS": "3601"}, "is over 3600"),
            ({"VARNOKE_SIGN_TIMESTAMP_SECONDS": "0"}, "is not a number of seconds"),
        ]
        for given, refused in cases:
            with self.subTest(given):
                refusal = check({**given, "VARNOKE_SUPPORT_EMAIL": EMAIL})
                if refused is None:
                    self.assertIsNone(refusal)
                else:
                    self.assertIn(refused, refusal)


class Descriptor(unittest.TestCase):
    """The password's descriptor: its number and that it is open for
    reading are checked before a byte is read; reading is bounded in time
    and size; the bytes never reach a message."""

    def read(self, fd, seconds=2, **given):
        values = settings.resolve(settings.read_given(
            {"VARNOKE_SIGN_PASSWORD_FD": str(fd), "VARNOKE_SUPPORT_EMAIL": EMAIL, **given}),
            release=True, warn=lambda message: None)
        return settings.read_secret({}, values, seconds=seconds)

    def pipe(self, data, close=True):
        read_end, write_end = os.pipe()
        os.write(write_end, data)
        if close:
            os.close(write_end)
        else:
            self.addCleanup(os.close, write_end)
        return read_end

    def test_descriptor_rules(self):
        secret = self.read(self.pipe("Pässwörd\n".encode("latin-1")))
        self.assertEqual(secret.value, "Pässwörd".encode("latin-1"))
        self.assertEqual(secret.name, "VARNOKE_SIGN_PASSWORD_FD")
        cases = [
            # (what, descriptor, refused with)
            ("standard input", 0, "a number from 3 up"),
            ("not a number", "3x", "a number from 3 up"),
            ("not open", 97, "is not a descriptor open for reading"),
            ("silent and open", self.pipe(b"Zq9", close=False), "nothing came through"),
            ("a file's worth", self.pipe(b"Zq9" * 2000), "more than 4096 bytes"),
            ("a line break inside", self.pipe(b"Zq9\nZq9\n"), "holds a line break"),
            ("a control character", self.pipe(b"Zq9\x1bZq9"), "holds a control character"),
        ]
        for what, fd, refused in cases:
            with self.subTest(what):
                started = time.monotonic()
                with self.assertRaises(Refused) as caught:
                    self.read(fd)
                self.assertLess(time.monotonic() - started, 10)
                self.assertIn(refused, str(caught.exception))
                self.assertNotIn("Zq9", str(caught.exception))

    def test_environment_and_descriptor_names(self):
        taken = settings.take_secret(environ := {"VARNOKE_SIGN_PIN": "4321", "X": "y"})
        self.assertEqual(environ, {"X": "y"})
        values = {"sign_password_fd": "", "origins": {}}
        self.assertEqual(settings.read_secret(taken, values).name, "VARNOKE_SIGN_PIN")
        with self.assertRaises(Refused) as caught:
            settings.read_secret({"VARNOKE_SIGN_PIN": b"1", "VARNOKE_SIGN_PASSWORD": b"2"},
                                 values)
        self.assertIn("not both", str(caught.exception))


if __name__ == "__main__":
    unittest.main(verbosity=2)
