#!/usr/bin/python3
"""A release around a setup.exe signed elsewhere (VARNOKE_SIGNED_EXE): the
file ships unchanged when it is this build with a sound signature, and each
way it can fail to be is refused, with release/ left empty. The signatures
are made here with osslsigncode and the throwaway certificates of the
signing tests, standing in for the vendor's own tool.

The checks run against the installed osslsigncode and, in the class at the
end, against Debian 12's own (2.5), put first on PATH for the release and
here, as a vendor on a stock Debian 12 has it.

Configured through the environment (CTest sets it): SOURCE_DIR, WORK_DIR;
SIGNER_2_5, the folder of Debian 12's osslsigncode, for that class.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

from scripts.signed_exe import pe_layout
from tests.release.test_release import (EMAIL, IMAGE, PASSWORD, extract, make_certificates,
                                        openssl, read, release, release_state)

SOURCE = os.environ["SOURCE_DIR"]
WORK = os.environ["WORK_DIR"]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class SignedElsewhere(unittest.TestCase):
    signer_path = None  # a folder put first on PATH, whose osslsigncode is used

    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.work = tempfile.mkdtemp(dir=WORK)
        cls.certs = os.path.join(cls.work, "certs")
        os.makedirs(cls.certs)
        make_certificates(cls.certs)
        # A CA that issued none of the certificates.
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other-ca.key",
                "-out", "other-ca.pem", "-days", "2", "-subj", "/CN=Another CA",
                cwd=cls.certs)
        # The vendor's build with the default settings, signed elsewhere.
        cls.unsigned = os.path.join(cls.work, "unsigned")
        run = release(cls.unsigned, path=cls.signer_path)
        assert run.returncode == 0, run.stderr
        cls.unsigned_exe = os.path.join(cls.unsigned, "setup.exe")
        cls.signed_exe = cls.sign(cls.unsigned_exe, "signed.exe")
        # Signed as it stands, with one byte of its code changed before.
        data = bytearray(read(cls.unsigned_exe))
        _, layout, _ = pe_layout(bytes(data))
        text = [start for name, start, _ in layout if name == "section .text"][0]
        cls.changed_offset = text + 0x10
        data[cls.changed_offset] ^= 0x01
        write(os.path.join(cls.work, "changed.exe"), bytes(data))
        cls.changed_exe = cls.sign(os.path.join(cls.work, "changed.exe"), "changed-signed.exe")
        # Changed after it was signed: its signature's digest no longer fits.
        data = bytearray(read(cls.signed_exe))
        data[cls.changed_offset] ^= 0x01
        cls.tampered_exe = os.path.join(cls.work, "tampered.exe")
        write(cls.tampered_exe, bytes(data))
        cls.text_file = os.path.join(cls.work, "notes.exe")
        write(cls.text_file, b"not a program\n")

    @classmethod
    def sign(cls, exe, name):
        out = os.path.join(cls.work, name)
        signer = os.path.join(cls.signer_path or "", "osslsigncode")
        subprocess.run([signer, "sign", "-pkcs12", os.path.join(cls.certs, "signer.p12"),
                        "-pass", PASSWORD, "-h", "sha256", "-n", "Varnoke Setup",
                        "-in", exe, "-out", out], check=True, capture_output=True)
        return out

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def cert(self, name):
        return os.path.join(self.certs, name)

    def run_release(self, name, settings=None, **signing):
        out = os.path.join(self.work, name)
        # An earlier release in the folder: a refusal must leave it empty.
        if not os.path.exists(out):
            shutil.copytree(self.unsigned, out)
        return out, release(out, settings=settings, path=self.signer_path, **signing)

    def test_signed_file_ships_unchanged(self):
        # With its chain checked against its CA. (Without a CA the digest
        # alone is checked: the files refused after the build below pass it.)
        # Both named in a product file, by paths from its own folder.
        product = os.path.join(self.work, "product.toml")
        with open(product, "w") as f:
            f.write(f'signed_exe = "{os.path.basename(self.signed_exe)}"\n'
                    'sign_ca = "certs/ca.pem"\n')
        out, run = self.run_release("shipped", {"PRODUCT": product})
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn(f"==> setup.exe is {self.signed_exe}: this build, signed elsewhere, its "
                      "signature's digest and chain checked", run.stdout)
        self.assertEqual(release_state(out), ["SHA256SUMS", IMAGE, "setup.exe"])
        shipped = read(os.path.join(out, "setup.exe"))
        self.assertTrue(shipped == read(self.signed_exe), "setup.exe was changed")
        disc = os.path.join(self.work, "disc")
        extract(os.path.join(out, IMAGE), disc)
        self.assertTrue(read(os.path.join(disc, "SETUP.EXE")) == shipped,
                        "the image holds another SETUP.EXE")

    def test_refused_before_anything_is_built(self):
        signed = self.signed_exe
        cases = [
            # (what, settings, signing, message)
            ("no such file", {"VARNOKE_SIGNED_EXE": self.cert("nowhere.exe")}, {},
             f"signed file not found: {self.cert('nowhere.exe')} (VARNOKE_SIGNED_EXE)"),
            ("not signed", {"VARNOKE_SIGNED_EXE": self.unsigned_exe}, {},
             f"{self.unsigned_exe} carries no Authenticode signature (VARNOKE_SIGNED_EXE)"),
            ("changed after signing", {"VARNOKE_SIGNED_EXE": self.tampered_exe}, {},
             f"{self.tampered_exe} was changed after it was signed (VARNOKE_SIGNED_EXE)"),
            ("not a program", {"VARNOKE_SIGNED_EXE": self.text_file}, {},
             f"{self.text_file} is not a signed program osslsigncode can read"),
            ("chain to another CA", {"VARNOKE_SIGNED_EXE": signed,
                                     "VARNOKE_SIGN_CA": self.cert("other-ca.pem")}, {},
             f"the signature of {signed} does not verify against {self.cert('other-ca.pem')} "
             "(VARNOKE_SIGN_CA): self-signed certificate in certificate chain"),
            ("no such CA file", {"VARNOKE_SIGNED_EXE": signed,
                                 "VARNOKE_SIGN_CA": self.cert("no-ca.pem")}, {},
             f"CA file not found: {self.cert('no-ca.pem')} (VARNOKE_SIGN_CA)"),
            ("CA not a certificate", {"VARNOKE_SIGNED_EXE": signed,
                                      "VARNOKE_SIGN_CA": self.cert("not.p12")}, {},
             f"not a PEM certificate: {self.cert('not.p12')} (VARNOKE_SIGN_CA)"),
            ("and a key to sign with", {"VARNOKE_SIGNED_EXE": signed},
             dict(cert=self.cert("signer.pem"), key=self.cert("signer.key")),
             "name either VARNOKE_SIGNED_EXE (a setup.exe signed elsewhere) or a key"),
            ("a CA, nothing signed", {"VARNOKE_SIGN_CA": self.cert("ca.pem")}, {},
             "VARNOKE_SIGN_CA is given but nothing is signed"),
        ]
        for what, settings, signing, message in cases:
            with self.subTest(what):
                out, run = self.run_release("refused-early", settings, **signing)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn("release: " + message, run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                self.assertNotIn("building setup.exe", run.stdout)
                self.assertEqual(release_state(out), [])

    def test_older_osslsigncode_is_refused_naming_the_version(self):
        old = os.path.join(self.work, "old-signer")
        os.makedirs(old, exist_ok=True)
        with open(os.path.join(old, "osslsigncode"), "w") as f:
            f.write("#!/bin/sh\necho 'osslsigncode 2.4, using:'\n")
        os.chmod(os.path.join(old, "osslsigncode"), 0o755)
        out, run = self.run_release("refused-old", {
            "VARNOKE_SIGNED_EXE": self.signed_exe,
            "PATH": old + os.pathsep + os.environ["PATH"]})
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertEqual("release: checking a setup.exe signed elsewhere (VARNOKE_SIGNED_EXE) "
                         "needs osslsigncode 2.5 or newer; this one is 2.4\n", run.stderr)
        self.assertEqual(release_state(out), [])

    def test_another_build_is_refused_naming_what_differs(self):
        acme_cd = os.path.join(self.work, "acme-cd")
        shutil.copytree(os.path.join(SOURCE, "examples", "Varnoke Sample CD"), acme_cd,
                        dirs_exist_ok=True)
        cases = [
            # (what, settings, file, message)
            ("another architecture", {"VARNOKE_ARCH": "x64"}, self.signed_exe,
             "it is a program for another architecture (x86; this build is x64, VARNOKE_ARCH)"),
            ("another product's texts",
             {"VARNOKE_PRODUCT_NAME": "Acme", "VARNOKE_SUPPORT_EMAIL": "help@acme.example",
              "VARNOKE_CD_DIR": acme_cd}, self.signed_exe,
             "it holds another product's texts (it lacks this build's product name 'Acme', "
             "support address 'help@acme.example')"),
            ("a changed byte", {}, self.changed_exe,
             "a changed byte at offset 0x%X, in section .text" % self.changed_offset),
        ]
        for what, settings, exe, message in cases:
            with self.subTest(what):
                settings = dict(settings, VARNOKE_SIGNED_EXE=exe)
                out, run = self.run_release("refused-late", settings)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(f"release: {exe} is not this build (VARNOKE_SIGNED_EXE): "
                              + message, run.stderr)
                self.assertEqual(release_state(out), [])

    def test_signature_made_here_is_checked_against_the_ca(self):
        cases = [("its CA", "ca.pem", None),
                 ("another CA", "other-ca.pem", "does not verify against")]
        for what, ca, refused in cases:
            with self.subTest(what):
                out, run = self.run_release("ca-here", {"VARNOKE_SIGN_CA": self.cert(ca)},
                                            cert=self.cert("signer.pem"),
                                            key=self.cert("signer.key"))
                if refused:
                    self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                    self.assertIn(refused, run.stderr)
                    self.assertEqual(release_state(out), [])
                else:
                    self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                    self.assertIn(EMAIL.encode(), read(os.path.join(out, "setup.exe")))


class SignedElsewhereDebian12(SignedElsewhere):
    """The checks with Debian 12's own osslsigncode 2.5: its verify output
    and remove-signature. The comparison after them, and the signature
    made here, are the kit's own and checked once, above."""
    signer_path = os.environ.get("SIGNER_2_5", "")
    test_another_build_is_refused_naming_what_differs = None
    test_signature_made_here_is_checked_against_the_ca = None
    test_older_osslsigncode_is_refused_naming_the_version = None

    @classmethod
    def setUpClass(cls):
        signer = os.path.join(cls.signer_path, "osslsigncode")
        if not cls.signer_path or not os.access(signer, os.X_OK):
            raise AssertionError(f"'{signer}' is missing: scripts/install-deps.sh test "
                                 f"BUILD_DIR unpacks Debian 12's osslsigncode there (SIGNER_2_5)")
        version = subprocess.run([signer, "--version"], capture_output=True, text=True)
        assert version.stdout.startswith("osslsigncode 2.5,"), version.stdout
        super().setUpClass()


if __name__ == "__main__":
    unittest.main(verbosity=2)
