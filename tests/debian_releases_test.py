"""What differs between the Debian releases the kit runs on (12 and 13),
checked on whichever one runs the tests: the signing certificate's validity
read without cryptography's deprecation warning (42 and later warn on the
naive properties, 38 has only those), and Wine never given TMPDIR (Wine
10's server aborts on it) while the work folders honour it.

usage (from the repository's root): python3 -m tests.debian_releases_test
"""
import datetime
import os
import subprocess
import tempfile
import types
import unittest
import warnings
from unittest import mock

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

from scripts import cert_check
from tools import winehost

UTC = datetime.timezone.utc
NOT_BEFORE = datetime.datetime(2020, 1, 1)
NOT_AFTER = datetime.datetime(2030, 1, 1)


def epoch(moment):
    return int(moment.replace(tzinfo=UTC).timestamp())


class CertificateValidity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, "Varnoke Test")])
        cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                .public_key(key.public_key()).serial_number(1)
                .not_valid_before(NOT_BEFORE).not_valid_after(NOT_AFTER)
                .sign(key, hashes.SHA256()))
        cls.folder = tempfile.TemporaryDirectory()
        cls.pem = os.path.join(cls.folder.name, "cert.pem")
        with open(cls.pem, "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def check(self, moment):
        # Any warning (the deprecation of the naive properties among them)
        # fails the test instead of reaching the output the release shows.
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            return cert_check.check(self.pem, "auto", epoch(moment), False)

    def test_signing_times_against_the_validity(self):
        cases = [
            ("inside", datetime.datetime(2025, 6, 1), 0, ["individual"]),
            ("after the expiry", datetime.datetime(2030, 1, 1, 0, 0, 1), 1,
             ["lies after the certificate's expiry on 2030-01-01 00:00:00 UTC"]),
            ("before the start", datetime.datetime(2019, 12, 31), 0,
             ["individual", "before the certificate's validity starts (2020-01-01 00:00:00 UTC)"]),
        ]
        for name, moment, status, parts in cases:
            with self.subTest(name):
                got_status, output = self.check(moment)
                self.assertEqual(got_status, status, output)
                for part in parts:
                    self.assertIn(part, output)

    def test_older_cryptography_without_the_utc_properties(self):
        # cryptography before 42 (Debian 12 has 38) gives naive UTC times only.
        old = types.SimpleNamespace(not_valid_before=NOT_BEFORE, not_valid_after=NOT_AFTER)
        self.assertEqual(cert_check.validity(old),
                         (NOT_BEFORE.replace(tzinfo=UTC), NOT_AFTER.replace(tzinfo=UTC)))

    def test_utc_properties_are_taken_where_they_exist(self):
        new = types.SimpleNamespace(
            not_valid_before_utc=NOT_BEFORE.replace(tzinfo=UTC),
            not_valid_after_utc=NOT_AFTER.replace(tzinfo=UTC))
        self.assertEqual(cert_check.validity(new),
                         (NOT_BEFORE.replace(tzinfo=UTC), NOT_AFTER.replace(tzinfo=UTC)))


class WineWithoutTmpdir(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="temporary folder ")
        self.addCleanup(folder.cleanup)
        self.tmpdir = folder.name
        patches = [mock.patch.dict(os.environ, {"TMPDIR": self.tmpdir}),
                   mock.patch.object(tempfile, "tempdir", None)]  # read TMPDIR anew
        for patch in patches:
            patch.start()
            self.addCleanup(patch.stop)
        self.host = winehost.WineHost(os.path.join(self.tmpdir, "prefix"))
        self.addCleanup(self.host.stop)

    def test_host_environment_has_no_tmpdir(self):
        self.assertNotIn("TMPDIR", self.host.env)
        self.assertEqual(self.host.env["PATH"], os.environ["PATH"])

    def test_commands_started_with_any_environment_get_no_tmpdir(self):
        env = dict(os.environ, TMPDIR=self.tmpdir, MARK="kept")
        result = winehost.call(["env"], env)
        lines = result.stdout.splitlines()
        self.assertIn("MARK=kept", lines)
        self.assertEqual([line for line in lines if line.startswith("TMPDIR=")], [])

    def test_server_is_stopped_without_tmpdir(self):
        with mock.patch.object(winehost.subprocess, "run") as run:
            winehost.stop_server(dict(os.environ, WINEPREFIX="/nowhere", TMPDIR=self.tmpdir))
        self.assertTrue(run.call_args_list)
        for call in run.call_args_list:
            self.assertEqual(call.args[0][0], "wineserver")
            self.assertNotIn("TMPDIR", call.kwargs["env"])
            self.assertEqual(call.kwargs["env"]["WINEPREFIX"], "/nowhere")

    def test_work_folders_are_made_in_tmpdir(self):
        folder = self.host.work_folder()
        self.assertEqual(os.path.dirname(folder), self.tmpdir)
        self.assertRegex(os.path.basename(folder), r"^E2E[0-9A-F]{5}$")
        self.host.stop()
        self.assertFalse(os.path.exists(folder))

    def test_stale_work_folders_in_tmpdir_are_removed(self):
        ended = subprocess.Popen(["true"])
        ended.wait()
        stale = os.path.join(self.tmpdir, winehost.WORK_PREFIX + "00000")
        live = os.path.join(self.tmpdir, winehost.WORK_PREFIX + "11111")
        for folder, owner in ((stale, ended.pid), (live, os.getpid())):
            os.makedirs(folder)
            with open(os.path.join(folder, winehost.OWNER_FILE), "w") as f:
                f.write(str(owner))
        winehost.remove_stale_work_folders()
        self.assertFalse(os.path.exists(stale))
        self.assertTrue(os.path.exists(live))


if __name__ == "__main__":
    unittest.main(verbosity=2)
