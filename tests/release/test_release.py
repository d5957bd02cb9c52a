#!/usr/bin/python3
"""The release command: clean build, optional Authenticode signature,
SHA256SUMS, and its refusals. Certificates are made here with openssl and
thrown away; nothing talks to a time-stamp server.

Configured through the environment (CTest sets it): SOURCE_DIR, WORK_DIR,
E2E_PREFIX (the Wine prefix of the end-to-end tests).
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from tools import winehost

SOURCE = os.environ["SOURCE_DIR"]
WORK = os.environ["WORK_DIR"]
# A vendor's own address, to show that the setting reaches the file.
EMAIL = "help@vendor.example"
PREFIX = os.environ.get("E2E_PREFIX", "")

PASSWORD = "correct horse"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    """A throwaway CA, a code-signing certificate it issued (as PEM and as
    PKCS#12), and one for web servers only."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
            "-out", "ca.pem", "-days", "2", "-subj", "/CN=Varnoke Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    for name, usage in (("signer", "codeSigning"), ("webserver", "serverAuth")):
        with open(os.path.join(folder, name + ".ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    f"extendedKeyUsage={usage}\n")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
                "-out", name + ".csr", "-subj", f"/CN=Varnoke Test {name}", cwd=folder)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-extfile", name + ".ext",
                "-out", name + ".pem", cwd=folder)
        openssl("pkcs12", "-export", "-in", name + ".pem", "-inkey", name + ".key",
                "-certfile", "ca.pem", "-out", name + ".p12",
                "-passout", "pass:" + PASSWORD, cwd=folder)


def release(out, **signing):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VARNOKE_SIGN_")}
    env.update(VARNOKE_SUPPORT_EMAIL=EMAIL, RELEASE_DIR=out,
               RELEASE_BUILD_DIR=out + "-build")
    env.update({"VARNOKE_SIGN_" + k.upper(): v for k, v in signing.items()})
    return subprocess.run([os.path.join(SOURCE, "scripts", "release.sh")], env=env,
                          capture_output=True, text=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(dir=WORK)
        cls.certs = os.path.join(cls.work, "certs")
        os.makedirs(cls.certs)
        make_certificates(cls.certs)
        cls.unsigned_dir = os.path.join(cls.work, "unsigned")
        cls.unsigned_run = release(cls.unsigned_dir)
        cls.signed_dir = os.path.join(cls.work, "signed")
        cls.signed_run = release(cls.signed_dir,
                                 pkcs12=os.path.join(cls.certs, "signer.p12"),
                                 password=PASSWORD)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def cert(self, name):
        return os.path.join(self.certs, name)

    def verify(self, exe):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert("ca.pem"),
                               "-in", exe], capture_output=True, text=True)

    # -- without a certificate ------------------------------------------
    def test_unsigned_release_says_so_and_sums_match(self):
        self.assertEqual(self.unsigned_run.returncode, 0, self.unsigned_run.stderr)
        self.assertIn("NOT signed", self.unsigned_run.stdout)
        exe = read(os.path.join(self.unsigned_dir, "setup.exe"))
        self.assertIn(b"contact our customer support at\r" + EMAIL.encode() + b"\0", exe)
        sums = read(os.path.join(self.unsigned_dir, "SHA256SUMS")).decode()
        self.assertEqual(sums, hashlib.sha256(exe).hexdigest() + "  setup.exe\n")
        self.assertIn(hashlib.sha256(exe).hexdigest(), self.unsigned_run.stdout)
        self.assertNotEqual(self.verify(os.path.join(self.unsigned_dir, "setup.exe")).returncode, 0)

    def test_two_unsigned_builds_are_identical(self):
        again = os.path.join(self.work, "again")
        run = release(again)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(read(os.path.join(again, "setup.exe")),
                         read(os.path.join(self.unsigned_dir, "setup.exe")))

    # -- signed ---------------------------------------------------------
    def test_pkcs12_signature_verifies(self):
        self.assertEqual(self.signed_run.returncode, 0, self.signed_run.stderr)
        exe = os.path.join(self.signed_dir, "setup.exe")
        result = self.verify(exe)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Signature verification: ok", result.stdout)
        self.assertIn("sha256", result.stdout.lower())
        sums = read(os.path.join(self.signed_dir, "SHA256SUMS")).decode()
        self.assertEqual(sums, hashlib.sha256(read(exe)).hexdigest() + "  setup.exe\n")

    def test_pem_certificate_and_key_sign_too(self):
        out = os.path.join(self.work, "pem")
        run = release(out, cert=self.cert("signer.pem"), key=self.cert("signer.key"))
        self.assertEqual(run.returncode, 0, run.stderr)
        result = self.verify(os.path.join(out, "setup.exe"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_signing_changes_only_the_signature(self):
        unsigned = read(os.path.join(self.unsigned_dir, "setup.exe"))
        signed = read(os.path.join(self.signed_dir, "setup.exe"))
        pe = struct.unpack_from("<I", unsigned, 0x3C)[0]
        checksum, security = pe + 0x58, pe + 0x98  # PE32 optional header fields
        masked = bytearray(signed[:len(unsigned)])
        original = bytearray(unsigned)
        for field, size in ((checksum, 4), (security, 8)):
            masked[field:field + size] = original[field:field + size]
        self.assertEqual(bytes(masked), unsigned)
        table, length = struct.unpack_from("<II", signed, security)
        self.assertGreaterEqual(table, len(unsigned))
        self.assertEqual(table + length, len(signed))
        self.assertEqual(signed[len(unsigned):table].strip(b"\0"), b"")  # padding only

    def test_signed_file_keeps_its_imports_and_resources(self):
        exe = os.path.join(self.signed_dir, "setup.exe")
        for check in (["check_exe.py", exe], ["check_resources.py", exe, SOURCE]):
            result = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", check[0]),
                                     *check[1:]], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr[-3000:])

    def test_signed_file_runs_under_wine(self):
        folder = os.path.join(self.work, "Varnoke Signed CD")
        winehost.copy_setup_folder(os.path.join(SOURCE, "examples", "Varnoke Sample CD"),
                                   folder, os.path.join(self.signed_dir, "setup.exe"))
        with winehost.WineHost(PREFIX, log=lambda m: None) as host:
            run = host.run("setup.exe", folder)
        self.assertEqual(run.status, 0)
        self.assertFalse(run.notice_seen, run.notice_texts())

    # -- refusals -------------------------------------------------------
    def test_bad_signing_material_stops_with_a_message_and_no_file(self):
        cases = [
            ("missing PKCS#12", dict(pkcs12=self.cert("nowhere.p12"), password=PASSWORD),
             "certificate file not found"),
            ("wrong password", dict(pkcs12=self.cert("signer.p12"), password="wrong"),
             "wrong password"),
            ("not a code-signing certificate",
             dict(pkcs12=self.cert("webserver.p12"), password=PASSWORD),
             "not for code signing"),
            ("key of another certificate",
             dict(cert=self.cert("signer.pem"), key=self.cert("webserver.key")),
             "does not belong to the certificate"),
            ("certificate without its key", dict(cert=self.cert("signer.pem")),
             "go together"),
            ("missing key file", dict(cert=self.cert("signer.pem"), key=self.cert("no.key")),
             "key file not found"),
        ]
        for name, signing, message in cases:
            with self.subTest(name):
                out = os.path.join(self.work, "bad")
                os.makedirs(out, exist_ok=True)
                # Left over from an earlier, good release: must not survive.
                for leftover in ("setup.exe", "SHA256SUMS"):
                    with open(os.path.join(out, leftover), "w") as f:
                        f.write("old")
                run = release(out, **signing)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, run.stderr)
                self.assertEqual(sorted(os.listdir(out)), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
