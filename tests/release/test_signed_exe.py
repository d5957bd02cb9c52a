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
import struct
import subprocess
import tempfile
import unittest

from scripts.signed_exe import pe_checksum, pe_layout, security_entry
from tests.release.test_release import (BUILDINFO, DOWNLOAD, EMAIL, IMAGE, PASSWORD,
                                        TimeStampServer, extract, make_certificates, openssl,
                                        read, release, release_state)

SOURCE = os.environ["SOURCE_DIR"]
WORK = os.environ["WORK_DIR"]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def certificate_table(data):
    """(the offset of its data directory entry, the table's offset, its
    size) of a signed image."""
    entry = security_entry(data)
    return (entry, *struct.unpack_from("<II", data, entry))


def signature_length(data):
    """The length of the signature's DER in the image's first entry."""
    _, offset, _ = certificate_table(data)
    der = data[offset + 8:offset + 12]
    assert der[:2] == b"\x30\x82", der.hex()
    return 4 + int.from_bytes(der[2:], "big")


def checksum_field(data):
    return pe_layout(data)[2]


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
        cls.make_hostile_files()

    @classmethod
    def make_hostile_files(cls):
        """Signed files Windows would not trust, or not as they stand, each
        for one reason, from the signed build above; and two it trusts."""
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key",
                "-out", "self.pem", "-days", "2", "-subj", "/CN=Self-signed signer",
                "-addext", "extendedKeyUsage=codeSigning", cwd=cls.certs)
        self_signed = ["-certs", os.path.join(cls.certs, "self.pem"),
                       "-key", os.path.join(cls.certs, "self.key")]
        unsigned, work = cls.unsigned_exe, cls.work
        cls.self_then_ca = cls.sign(cls.sign(unsigned, "self.exe", key=self_signed),
                                    "self-then-ca.exe", "-nest")
        cls.ca_then_self = cls.sign(cls.signed_exe, "ca-then-self.exe", "-nest", key=self_signed)
        with TimeStampServer(cls.certs) as server:
            stamped = cls.sign(unsigned, "stamped.exe", "-ts", server.url)
        cls.stamped_and_nested = cls.sign(stamped, "stamped-nested.exe", "-nest", "-h", "sha1")
        cls.blob = os.path.join(work, "blob.exe")
        subprocess.run([cls.signer(), "add", "-addUnauthenticatedBlob", "-in", cls.signed_exe,
                        "-out", cls.blob], check=True, capture_output=True)
        # Debian 12's osslsigncode cannot add a blob to a nested signature.
        cls.nested_blob = cls.sign(cls.signed_exe, "nested-blob.exe", "-nest",
                                   "-addUnauthenticatedBlob", signer="osslsigncode")
        # A signature whose length leaves bytes of alignment after it (its
        # description sets the length).
        for extra in range(8):
            aligned = cls.sign(unsigned, "aligned.exe", description="Varnoke Setup" + "!" * extra)
            if signature_length(read(aligned)) % 8:
                break
        assert signature_length(read(aligned)) % 8, "no signature length to align"

        def forge(name, source, edit, checksum=True):
            data = bytearray(read(source))
            entry, offset, size = certificate_table(data)
            edit(data, entry, offset, size)
            if checksum:
                field = checksum_field(data)
                struct.pack_into("<I", data, field, pe_checksum(data, field))
            write(os.path.join(work, name), bytes(data))
            return os.path.join(work, name)

        def padded_entry(data, entry, offset, size):
            data += bytes(4096)
            struct.pack_into("<I", data, entry + 4, size + 4096)
            struct.pack_into("<I", data, offset, size + 4096)

        def padded_table(data, entry, offset, size):
            data += bytes(4096)
            struct.pack_into("<I", data, entry + 4, size + 4096)

        def second_entry(data, entry, offset, size):
            data += data[offset:offset + size]
            struct.pack_into("<I", data, entry + 4, 2 * size)

        def after_table(data, entry, offset, size):
            data += bytes(4096)

        def alignment(data, entry, offset, size):
            data[-1] = ord("X")

        def checksum(data, entry, offset, size):
            struct.pack_into("<I", data, checksum_field(data), 0xDEADBEEF)

        signed = cls.signed_exe
        cls.padded_entry = forge("padded-entry.exe", signed, padded_entry)
        cls.padded_table = forge("padded-table.exe", signed, padded_table)
        cls.second_entry = forge("second-entry.exe", signed, second_entry)
        cls.after_table = forge("after-table.exe", signed, after_table)
        cls.alignment = forge("alignment.exe", aligned, alignment)
        cls.deadbeef = forge("deadbeef.exe", signed, checksum, checksum=False)
        cls.folder = os.path.join(work, "folder.exe")
        os.mkdir(cls.folder)
        cls.fifo = os.path.join(work, "fifo.exe")
        os.mkfifo(cls.fifo)

    @classmethod
    def signer(cls):
        return os.path.join(cls.signer_path or "", "osslsigncode")

    @classmethod
    def sign(cls, exe, name, *options, key=None, description="Varnoke Setup", signer=None):
        """exe signed (or with -nest, signed once more) into name, by default
        with the certificate the CA issued; options come last, so "-h"
        among them replaces SHA-256."""
        out = os.path.join(cls.work, name)
        key = key or ["-pkcs12", os.path.join(cls.certs, "signer.p12"), "-pass", PASSWORD]
        subprocess.run([signer or cls.signer(), "sign", *key, "-h", "sha256",
                        "-n", description, *options, "-in", exe, "-out", out],
                       check=True, capture_output=True)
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
        self.assertEqual(release_state(out),
                         ["SHA256SUMS", BUILDINFO, IMAGE, DOWNLOAD, "setup.exe"])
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
             f"{self.text_file} is not a Windows program (VARNOKE_SIGNED_EXE): it has no PE "
             "header"),
            ("a self-signed signature, the CA's nested",
             {"VARNOKE_SIGNED_EXE": self.self_then_ca, "VARNOKE_SIGN_CA": self.cert("ca.pem")},
             {}, f"the signature of {self.self_then_ca} does not verify against "
             f"{self.cert('ca.pem')} (VARNOKE_SIGN_CA): self-signed certificate"),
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

    def test_each_signature_and_the_whole_file_judged_as_windows_judges_them(self):
        # The check on its own, as the release runs it: the file under
        # another name, the vendor's, which every refusal names.
        shown = "Acme Setup \u00e9t\u00e9.exe"
        ca = self.cert("ca.pem")
        signed = read(self.signed_exe)
        length = signature_length(signed)
        checksum, = struct.unpack_from("<I", signed, checksum_field(signed))
        table = "has more than its signature in its certificate table (VARNOKE_SIGNED_EXE): "
        blob = ("carries an unauthenticated attribute in its %s that is neither a time stamp "
                "nor a nested signature (VARNOKE_SIGNED_EXE): 1.3.6.1.4.1.42921.1.2.1, ")
        cases = [
            # (what, file, message; None when it passes)
            ("signed by the CA's certificate", self.signed_exe, None),
            ("time-stamped, and a nested SHA-1 signature by the CA's", self.stamped_and_nested,
             None),
            ("a self-signed signature, the CA's nested", self.self_then_ca,
             f"the signature of {shown} does not verify against {ca} (VARNOKE_SIGN_CA): "
             "self-signed certificate"),
            ("the CA's signature, a self-signed nested", self.ca_then_self,
             f"the nested signature 1 of {shown} does not verify against {ca} "
             "(VARNOKE_SIGN_CA): self-signed certificate"),
            ("4096 bytes of padding inside its entry", self.padded_entry,
             f"{shown} {table}its entry is {(length + 7) // 8 * 8 + 8 + 4096} bytes, 4096 more "
             f"than its signature of {length} bytes and the alignment"),
            ("4096 bytes in the table after its entry", self.padded_table,
             f"{shown} {table}4096 bytes after its entry"),
            ("a second entry", self.second_entry,
             f"{shown} {table}{(length + 7) // 8 * 8 + 8} bytes after its entry: a second "
             "entry, which Windows does not read"),
            ("4096 bytes after the table", self.after_table,
             f"{shown} has data that no signature covers (VARNOKE_SIGNED_EXE): 4096 bytes after "
             "its certificate table, at the end of the file"),
            ("a byte other than zero in the alignment", self.alignment,
             f"{shown} {table}bytes other than zeros in the "),
            ("an unauthenticated attribute holding a blob", self.blob,
             f"{shown} " + blob % "signature"),
            ("a blob in the nested signature", self.nested_blob,
             f"{shown} " + blob % "nested signature 1"),
            ("the checksum 0xDEADBEEF", self.deadbeef,
             f"{shown} has a wrong checksum in its PE header (VARNOKE_SIGNED_EXE): 0xDEADBEEF, "
             f"where the file's is 0x{checksum:08X}"),
            ("a folder", self.folder, f"not a regular file: {shown} (VARNOKE_SIGNED_EXE)"),
            ("a FIFO", self.fifo, f"not a regular file: {shown} (VARNOKE_SIGNED_EXE)"),
        ]
        env = dict(os.environ, PATH=(self.signer_path or "") + os.pathsep + os.environ["PATH"])
        for what, exe, message in cases:
            with self.subTest(what):
                run = subprocess.run(["/usr/bin/python3", "-m", "scripts.signed_exe", "signature",
                                      exe, "--name", shown, "--ca", ca], cwd=SOURCE, env=env,
                                     capture_output=True, text=True, timeout=60)
                if message is None:
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    continue
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                self.assertNotIn(exe, run.stderr)
                self.assertNotIn("signed-exe-", run.stderr)  # the copies checked alone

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
