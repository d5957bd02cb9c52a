#!/usr/bin/python3
"""Signing a release with a key that never leaves its token: a SoftHSM token
made here, in a folder of the test's own, with keys generated on it as
sensitive and not extractable, and certificates a throwaway CA issued for
them. The signing paths run against the installed osslsigncode and against
Debian 12's own (2.5), which `scripts/install-deps.sh test BUILD_DIR` takes
out of its package into the build folder.

Configured through the environment (CTest sets it): SOURCE_DIR, WORK_DIR.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from tools import kitfolders
from tests.release.test_release import (EMAIL, SOURCE, WORK, TimeStampServer,
                                        make_time_stamping_authority, openssl,
                                        openssl_time, read, release_state)

MODULE = "/usr/lib/softhsm/libsofthsm2.so"
# Debian 12's osslsigncode, unpacked into the build folder.
DEBIAN12_SIGNER = os.path.join(WORK, "osslsigncode-2.5", "usr", "bin")
# The token's PIN; "pin7q2Zx" marks it wherever it turns up. Each test
# process has its own, so that the PIN watch, which reads every process's
# arguments, does not take another process's token tools, run side by side,
# for a leak of this one's.
PIN = "pin7q2Zx-%d" % os.getpid()
SO_PIN = "so-4711-token"
KEY = "pkcs11:token=vendor;object=signkey;type=private"
ASKS_KEY = "pkcs11:token=vendor;object=askskey;type=private"
CERT_ON_TOKEN = "pkcs11:token=vendor;object=signkey;type=cert"
CODE_SIGNING = ("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n")


def tool(*args, env=None, cwd=None):
    subprocess.run(args, env=env, cwd=cwd, check=True, capture_output=True)


def make_token(folder):
    """A SoftHSM token "vendor" in `folder`, with two RSA keys generated on
    it (one that asks for the PIN at every use), certificates for them and
    for a key file, and the signing certificate stored on the token too.
    Returns the environment SoftHSM needs."""
    tokens = os.path.join(folder, "tokens")
    os.makedirs(tokens)
    conf = os.path.join(folder, "softhsm2.conf")
    with open(conf, "w") as f:
        f.write(f"directories.tokendir = {tokens}\nobjectstore.backend = file\n"
                "log.level = ERROR\n")
    env = dict(os.environ, SOFTHSM2_CONF=conf)
    tool("softhsm2-util", "--init-token", "--free", "--label", "vendor",
         "--so-pin", SO_PIN, "--pin", PIN, env=env)
    p11 = ["pkcs11-tool", "--module", MODULE, "--token-label", "vendor", "--login",
           "--pin", PIN]
    for key_id, label, extra in (("01", "signkey", []), ("02", "askskey", ["--always-auth"])):
        tool(*p11, "--keypairgen", "--key-type", "rsa:2048", "--id", key_id, "--label", label,
             "--usage-sign", "--sensitive", *extra, env=env)
        tool(*p11, "--read-object", "--type", "pubkey", "--id", key_id,
             "-o", os.path.join(folder, label + ".der"), env=env)
        openssl("pkey", "-pubin", "-inform", "DER", "-in", label + ".der",
                "-out", label + ".pub", cwd=folder)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
            "-out", "ca.pem", "-days", "2", "-subj", "/CN=Varnoke Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    with open(os.path.join(folder, "code.ext"), "w") as f:
        f.write(CODE_SIGNING)
    with open(os.path.join(folder, "web.ext"), "w") as f:
        f.write(CODE_SIGNING.replace("codeSigning", "serverAuth"))
    # A key file's certificate, as a PKCS#12 file with a password and as an
    # encrypted PEM key: the paths Debian 12's osslsigncode has to sign too.
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "file.key", "-out", "file.csr",
            "-subj", "/O=Acme Tools Ltd/CN=Acme Tools", cwd=folder)
    for name, public, subject, ext in (
            ("signer", "signkey.pub", "/O=Acme Tools Ltd/CN=Acme Tools", "code.ext"),
            ("person", "signkey.pub", "/CN=Jane Doe", "code.ext"),
            ("web", "signkey.pub", "/O=Acme Tools Ltd/CN=www.acme.example", "web.ext"),
            ("asks", "askskey.pub", "/O=Acme Tools Ltd/CN=Acme Tools", "code.ext")):
        openssl("x509", "-new", "-force_pubkey", public, "-subj", subject, "-CA", "ca.pem",
                "-CAkey", "ca.key", "-days", "2", "-extfile", ext, "-out", name + ".pem",
                cwd=folder)
    openssl("x509", "-req", "-in", "file.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "code.ext", "-out", "file.pem",
            cwd=folder)
    openssl("pkcs12", "-export", "-in", "file.pem", "-inkey", "file.key", "-out", "file.p12",
            "-passout", "pass:" + PIN, cwd=folder)
    openssl("pkey", "-in", "file.key", "-aes256", "-out", "file-encrypted.key",
            "-passout", "pass:" + PIN, cwd=folder)
    make_time_stamping_authority(folder)
    openssl("x509", "-in", "signer.pem", "-outform", "DER", "-out", "signer.der", cwd=folder)
    tool(*p11, "--write-object", os.path.join(folder, "signer.der"), "--type", "cert",
         "--id", "01", "--label", "signkey", env=env)
    return {"SOFTHSM2_CONF": conf}


def release_env(out, settings, signer_path):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("VARNOKE_") and k not in (
               "SOURCE_DATE_EPOCH", "MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
    env.update(RELEASE_DIR=out, RELEASE_BUILD_DIR=out + "-build", VARNOKE_SUPPORT_EMAIL=EMAIL)
    if signer_path:
        env["PATH"] = signer_path + os.pathsep + env["PATH"]
    env.update(settings)
    return env


def run_release(out, settings, signer_path=None, secret_fd=None, command=None):
    """The release (or `command`) with the signing settings; with
    `secret_fd`, that text comes through descriptor 3, a pipe."""
    env = release_env(out, settings, signer_path)
    command = command or ["/usr/bin/python3", "-m", "scripts.release"]
    if secret_fd is None:
        return subprocess.run(command, env=env, capture_output=True, text=True, cwd=SOURCE)
    read_end, write_end = os.pipe()
    os.write(write_end, secret_fd.encode())
    os.close(write_end)
    try:
        return subprocess.run(command, env=env, capture_output=True, text=True, cwd=SOURCE,
                              pass_fds=(3,), preexec_fn=lambda: os.dup2(read_end, 3))
    finally:
        os.close(read_end)


def sign_settings(token_env, product=None, **signing):
    settings = dict(token_env, **({"PRODUCT": product} if product else {}))
    settings.update({"VARNOKE_SIGN_" + k.upper(): v for k, v in signing.items()})
    return settings


class TokenSigning(unittest.TestCase):
    """The signing paths, run against the installed osslsigncode; the class
    below runs them against Debian 12's."""
    signer_path = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(dir=WORK, prefix="token-")
        cls.certs = os.path.join(cls.work, "certs")
        os.makedirs(cls.certs)
        cls.token_env = make_token(cls.certs)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def cert(self, name):
        return os.path.join(self.certs, name)

    def release(self, name, secret_fd=None, **signing):
        out = os.path.join(self.work, name)
        run = run_release(out, sign_settings(self.token_env, **signing),
                          self.signer_path, secret_fd)
        return out, run

    def verify(self, exe, *extra):
        result = subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert("ca.pem"),
                                 *extra, "-in", exe], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Signature verification: ok", result.stdout)
        return result.stdout

    def signed_on_token(self):
        """One release signed on the token with the certificate as a file,
        shared by the tests that look at it."""
        if "_on_token" not in type(self).__dict__:
            type(self)._on_token = self.release(
                "token-cert-file", pkcs11_module=MODULE, key=KEY, cert=self.cert("signer.pem"),
                password=PIN)
        return type(self)._on_token

    def test_the_installed_or_debian12_osslsigncode_signs(self):
        out, run = self.signed_on_token()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        version = "2.5" if self.signer_path else ""
        self.assertRegex(run.stdout, r"==> signing with Authenticode, SHA-256, commercial "
                                     r"purpose, osslsigncode " + (version or r"\d"))

    def test_token_signed_release_verifies_with_its_ca(self):
        out, run = self.signed_on_token()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(release_state(out), ["SHA256SUMS", "Varnoke-setup.buildinfo",
                                              "Varnoke-setup.iso", "Varnoke-setup.zip",
                                              "setup.exe"])
        shown = self.verify(os.path.join(out, "setup.exe"))
        # The certificate names an organisation: the commercial purpose.
        self.assertIn("Microsoft Commercial Code Signing purpose", shown)
        self.assertNotIn("Individual", shown)
        # The signing time is the last commit's, as with a key file.
        epoch = subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=SOURCE,
                               capture_output=True, text=True, check=True).stdout
        self.assertIn(f"Signing time: {openssl_time(int(epoch))} GMT", shown)

    def test_certificate_on_the_token_signs_the_same_bytes(self):
        # RSA PKCS#1 v1.5 signatures are deterministic: with the certificate
        # read from the token the release is the same, byte for byte.
        out, run = self.release("token-cert-uri", secret_fd=PIN, pkcs11_module=MODULE,
                                key=KEY, cert=CERT_ON_TOKEN, password_fd="3")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.verify(os.path.join(out, "setup.exe"))
        first, first_run = self.signed_on_token()
        self.assertEqual(first_run.returncode, 0, first_run.stderr)
        for name in ("setup.exe", "Varnoke-setup.iso", "SHA256SUMS"):
            self.assertEqual(read(os.path.join(out, name)), read(os.path.join(first, name)), name)

    def test_token_signature_is_time_stamped(self):
        with TimeStampServer(self.certs) as server:
            out, run = self.release("token-stamped", pkcs11_module=MODULE, key=KEY,
                                    cert=self.cert("signer.pem"), pin=PIN,
                                    timestamp_url=server.url)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertTrue(server.connections.is_set())
        shown = self.verify(os.path.join(out, "setup.exe"), "-TSA-CAfile", self.cert("ca.pem"))
        self.assertIn("Timestamp Server Signature verification: ok", shown)

    def test_password_protected_key_files_sign(self):
        cases = [("PKCS#12, password through a descriptor", PIN,
                  dict(pkcs12=self.cert("file.p12"), password_fd="3")),
                 ("encrypted PEM key, password in the environment", None,
                  dict(cert=self.cert("file.pem"), key=self.cert("file-encrypted.key"),
                       password=PIN))]
        for name, secret_fd, signing in cases:
            with self.subTest(name):
                out, run = self.release("file-signed", secret_fd=secret_fd, **signing)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertIn("Microsoft Commercial Code Signing purpose",
                              self.verify(os.path.join(out, "setup.exe")))

    def test_purpose_follows_the_certificate_or_the_setting(self):
        # A certificate naming an organisation states the commercial
        # purpose (above); one naming a person the individual one.
        cases = [  # (certificate, VARNOKE_SIGN_PURPOSE, purpose verify shows)
            ("person.pem", None, "Individual"),
            ("person.pem", "commercial", "Commercial"),
        ]
        for cert, purpose, shown in cases:
            with self.subTest(cert=cert, purpose=purpose):
                extra = {"purpose": purpose} if purpose else {}
                out, run = self.release("purpose", pkcs11_module=MODULE, key=KEY,
                                        cert=self.cert(cert), password=PIN, **extra)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertIn(f"Microsoft {shown} Code Signing purpose",
                              self.verify(os.path.join(out, "setup.exe")))

    def test_token_settings_from_a_product_file(self):
        # The token's settings, the descriptor of the PIN and the purpose in
        # a product file; the URIs are kept as they are, not taken for paths
        # from the file's folder.
        product = os.path.join(self.work, "product.toml")
        with open(product, "w") as f:
            f.write(f'sign_pkcs11_module = "{MODULE}"\nsign_key = "{KEY}"\n'
                    f'sign_cert = "{CERT_ON_TOKEN}"\nsign_password_fd = 3\n'
                    'sign_purpose = "individual"\n')
        out, run = self.release("product-file", secret_fd=PIN, product=product)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn(f"token library {MODULE} (product file), signing purpose individual "
                      f"(product file), password from descriptor 3 (product file)", run.stdout)
        self.assertIn("Microsoft Individual Code Signing purpose",
                      self.verify(os.path.join(out, "setup.exe")))


class TokenSigningDebian12(TokenSigning):
    """The same signing paths with Debian 12's own osslsigncode 2.5."""
    signer_path = DEBIAN12_SIGNER
    # The purpose is the same -comm flag in both, and the product file is
    # read before osslsigncode runs; checked once, above.
    test_purpose_follows_the_certificate_or_the_setting = None
    test_token_settings_from_a_product_file = None

    @classmethod
    def setUpClass(cls):
        signer = os.path.join(DEBIAN12_SIGNER, "osslsigncode")
        if not os.access(signer, os.X_OK):
            raise AssertionError(f"{signer} is missing: scripts/install-deps.sh test "
                                 f"BUILD_DIR unpacks Debian 12's osslsigncode there")
        version = subprocess.run([signer, "--version"], capture_output=True, text=True)
        assert version.stdout.startswith("osslsigncode 2.5,"), version.stdout
        super().setUpClass()



class PinWatch(threading.Thread):
    """Reads every process's command line, and the environment of the
    processes in one session, over and over while a run goes on, and notes
    each place the secret shows. `holders` are the processes that were given
    the secret in their environment by the caller (make, the release script
    and its subshells), whose environment is not looked at."""

    def __init__(self, secret, session, holders):
        super().__init__(daemon=True)
        self.secret = secret.encode()
        self.session = session
        self.holders = holders
        self.found = []
        self.seen = set()  # (pid, program) of the session's processes
        self.rounds = 0
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            self.rounds += 1
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        cmdline = f.read()
                    if self.secret in cmdline and ("arguments", pid, cmdline) not in self.found:
                        self.found.append(("arguments", pid, cmdline))
                    if not cmdline or os.getsid(int(pid)) != self.session:
                        continue
                    args = cmdline.split(b"\0")
                    program = b" ".join(args[:3] if args[0].endswith(b"python3") else args[:1])
                    self.seen.add((pid, program.decode(errors="replace").split("\n")[0][:40]))
                    if any(holder(cmdline) for holder in self.holders):
                        continue
                    with open(f"/proc/{pid}/environ", "rb") as f:
                        if (self.secret in f.read() and
                                ("environment", pid, cmdline) not in self.found):
                            self.found.append(("environment", pid, cmdline))
                except OSError:
                    pass
            time.sleep(0.005)  # a short breath, so that the watch leaves the run a core

    def summary(self):
        programs = sorted({os.path.basename(program) for _, program in self.seen})
        return (f"{self.rounds} rounds over /proc, {len(self.seen)} processes of the run "
                f"seen ({', '.join(programs)}); the secret found in {len(self.found)} places")


def is_release_script(cmdline):
    return b"scripts.release" in cmdline


def is_make(cmdline):
    """make itself: it was given the PIN, and hands it to the release
    alone, which it starts with no shell between."""
    return os.path.basename(cmdline.split(b"\0")[0]) == b"make"


class TokenRefusals(unittest.TestCase):
    """Each refusal stops the release before anything is built, in one line
    naming the setting, with the release folder emptied; and the PIN, given
    in the environment or through a descriptor, shows in no process's
    arguments and in no other tool's environment."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(dir=WORK, prefix="token-refusals-")
        cls.certs = os.path.join(cls.work, "certs")
        os.makedirs(cls.certs)
        cls.token_env = make_token(cls.certs)
        # An osslsigncode older than the kit signs with.
        cls.old_signer = os.path.join(cls.work, "old-signer")
        os.makedirs(cls.old_signer)
        with open(os.path.join(cls.old_signer, "osslsigncode"), "w") as f:
            f.write("#!/bin/sh\necho 'osslsigncode 2.4, using:'\n")
        os.chmod(os.path.join(cls.old_signer, "osslsigncode"), 0o755)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def cert(self, name):
        return os.path.join(self.certs, name)

    def product_file(self, text):
        path = os.path.join(self.work, "token.toml")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_bad_token_settings_stop_before_the_build(self):
        token = dict(pkcs11_module=MODULE, key=KEY, cert=self.cert("signer.pem"), password=PIN)

        def but(**changed):
            return {k: v for k, v in {**token, **changed}.items() if v is not None}

        in_a_month = str(int(time.time()) + 30 * 86400)
        cases = [
            # (what, signing settings, other settings, message)
            ("library not found", but(pkcs11_module=self.cert("nowhere.so")), {},
             "VARNOKE_SIGN_PKCS11_MODULE: the PKCS#11 library " + self.cert("nowhere.so") +
             " is not found"),
            ("library that does not load", but(pkcs11_module=self.cert("ca.pem")), {},
             "VARNOKE_SIGN_PKCS11_MODULE: the PKCS#11 library " + self.cert("ca.pem") +
             " does not load"),
            ("no such token", but(key="pkcs11:token=elsewhere;object=signkey"), {},
             "VARNOKE_SIGN_KEY: no token matches 'pkcs11:token=elsewhere;object=signkey' "
             "(tokens the library sees: 'vendor')"),
            ("no such key", but(key="pkcs11:token=vendor;object=nokey"), {},
             "VARNOKE_SIGN_KEY: no private key on the token matches "
             "'pkcs11:token=vendor;object=nokey'"),
            ("the URI names the certificate", but(key=CERT_ON_TOKEN), {},
             f"VARNOKE_SIGN_KEY '{CERT_ON_TOKEN}' names an object of type=cert"),
            ("no such certificate on the token",
             but(cert="pkcs11:token=vendor;object=nocert;type=cert"), {},
             "VARNOKE_SIGN_CERT: no certificate on the token matches"),
            ("wrong PIN", but(password="0000"), {},
             "VARNOKE_SIGN_PASSWORD: wrong PIN for the token 'vendor'"),
            ("wrong PIN given as VARNOKE_SIGN_PIN", but(password=None, pin="0000"), {},
             "VARNOKE_SIGN_PIN: wrong PIN for the token 'vendor'"),
            ("no such key, named in a product file", but(key=None, pkcs11_module=None),
             {"PRODUCT": self.product_file(f'sign_pkcs11_module = "{MODULE}"\n'
                                           'sign_key = "pkcs11:token=vendor;object=nokey"\n')},
             "token.toml: sign_key: no private key on the token matches "
             "'pkcs11:token=vendor;object=nokey'"),
            ("a PIN in the URI's query after a semicolon",
             but(key=KEY + "?module-name=softhsm2;pin-value=" + PIN), {},
             "VARNOKE_SIGN_KEY holds the PIN (pin-value)"),
            ("no PIN", but(password=None), {},
             "VARNOKE_SIGN_PASSWORD: the token 'vendor' needs its PIN"),
            ("PIN in the URI", but(key=KEY + "?pin-value=" + PIN), {},
             "VARNOKE_SIGN_KEY holds the PIN (pin-value)"),
            ("another key's certificate", but(cert=self.cert("file.pem")), {},
             "VARNOKE_SIGN_CERT: the certificate's public key is not the one of the key"),
            ("certificate not for code signing", but(cert=self.cert("web.pem")), {},
             "the certificate is not for code signing (its extended key usage lacks Code "
             "Signing)"),
            ("key asking for the PIN at every use",
             but(key=ASKS_KEY, cert=self.cert("asks.pem")), {},
             f"VARNOKE_SIGN_KEY: the key '{ASKS_KEY}' asks for the PIN again at every use "
             f"(CKA_ALWAYS_AUTHENTICATE)"),
            ("a token URI without the library", but(pkcs11_module=None), {},
             "VARNOKE_SIGN_KEY or VARNOKE_SIGN_CERT is a pkcs11: URI: name the token's "
             "PKCS#11 library in VARNOKE_SIGN_PKCS11_MODULE"),
            ("library without a key", but(key=None), {},
             "VARNOKE_SIGN_PKCS11_MODULE needs VARNOKE_SIGN_KEY"),
            ("a PKCS#12 file as well", but(pkcs12=self.cert("file.p12")), {},
             "name either VARNOKE_SIGN_PKCS12 or a key on a token"),
            ("fixed signing time after the expiry", token, {"SOURCE_DATE_EPOCH": in_a_month},
             "lies after the certificate's expiry on"),
            ("unknown purpose", but(purpose="company"), {},
             "VARNOKE_SIGN_PURPOSE 'company' is none of auto, individual or commercial"),
            ("descriptor not open", but(password=None, password_fd="7"), {},
             "VARNOKE_SIGN_PASSWORD_FD '7' is not a descriptor open for reading"),
            ("descriptor and environment", but(password_fd="3"), {},
             "give the password either in the environment (VARNOKE_SIGN_PASSWORD) or through "
             "VARNOKE_SIGN_PASSWORD_FD, not both"),
            ("PIN under both names", but(pin=PIN), {},
             "give the PIN either in VARNOKE_SIGN_PIN or in VARNOKE_SIGN_PASSWORD, not both"),
            ("osslsigncode too old", token, {"PATH": self.old_signer + os.pathsep +
                                             os.environ["PATH"]},
             "signing with a token (VARNOKE_SIGN_PKCS11_MODULE) needs osslsigncode 2.5 or "
             "newer; this one is 2.4"),
        ]
        for what, signing, other, message in cases:
            with self.subTest(what):
                out = os.path.join(self.work, "refused")
                os.makedirs(out, exist_ok=True)
                shutil.rmtree(out + "-build", ignore_errors=True)
                # Left over from an earlier, good release: must not survive.
                names = ("setup.exe", "SHA256SUMS", "Varnoke-setup.iso")
                for leftover in names:
                    with open(os.path.join(out, leftover), "w") as f:
                        f.write("old")
                kitfolders.mark_release_folder(out, names)
                run = run_release(out, {**sign_settings(self.token_env, **signing), **other})
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(message, run.stderr)
                self.assertNotIn(PIN, run.stdout + run.stderr)
                self.assertRegex(run.stderr, r"\Arelease: [^\n]*\n\Z")  # one line
                self.assertEqual(os.listdir(out), [])
                self.assertNotIn("building setup.exe", run.stdout)
                self.assertFalse(os.path.exists(out + "-build"))

    def test_password_as_make_argument_is_refused(self):
        env = release_env(os.path.join(self.work, "make-refused"), {}, None)
        for target, variable in (("release", "VARNOKE_SIGN_PASSWORD"), ("cd", "VARNOKE_SIGN_PASSWORD"),
                                 ("build", "VARNOKE_SIGN_PASSWORD"), ("release", "VARNOKE_SIGN_PIN")):
            with self.subTest(target=target, variable=variable):
                run = subprocess.run(["make", "-C", SOURCE, target, f"{variable}={PIN}",
                                      "BUILD=" + os.path.join(self.work, "make-refused-build")],
                                     env=env, capture_output=True, text=True)
                self.assertEqual(run.returncode, 2)
                self.assertIn(f"*** {variable} is given as an argument of make, which every "
                              f"local user can read while it runs: give it in the environment "
                              f"(export it, or {variable}=... make release) or through a "
                              f"descriptor (make release VARNOKE_SIGN_PASSWORD_FD=3 3<file).  "
                              f"Stop.", run.stderr)
                self.assertNotIn("==>", run.stdout)  # nothing ran

    def test_pin_shows_in_no_arguments_and_no_other_tools_environment(self):
        # make release, as the README gives it, with the PIN in the
        # environment and through descriptor 3. Besides the watch over /proc,
        # the tools that could see it are wrapped: each notes whether the PIN
        # is among its arguments or in its environment, and that it ran.
        shim = os.path.join(self.work, "pin-shim")
        os.makedirs(shim, exist_ok=True)
        log = os.path.join(self.work, "pin.log")
        # The wrappers look for the PIN as a pattern in a file: as grep's
        # argument it would show in grep's own command line.
        pattern = os.path.join(self.work, "pin.pattern")
        with open(pattern, "w") as f:
            f.write(PIN + "\n")
        tools = ("osslsigncode", "openssl", "cmake", "xorriso", "dirname", "dpkg-query")
        for name in tools:
            real = shutil.which(name)
            with open(os.path.join(shim, name), "w") as f:
                f.write("#!/bin/bash\n"
                        f"grep -qaFf {pattern} /proc/$$/cmdline && echo '{name} arguments' >> {log}\n"
                        f"grep -qaFf {pattern} /proc/$$/environ && echo '{name} environment' >> {log}\n"
                        f"echo '{name} ran' >> {log}\n"
                        f"exec {real} \"$@\"\n")
            os.chmod(os.path.join(shim, name), 0o755)
        for way in ("environment", "descriptor"):
            with self.subTest(way):
                if os.path.exists(log):
                    os.remove(log)
                out = os.path.join(self.work, "watched-" + way)
                settings = sign_settings(self.token_env, pkcs11_module=MODULE, key=KEY,
                                         cert=CERT_ON_TOKEN)
                env = release_env(out, settings, shim)
                pass_fds, holders = (), [is_release_script]
                if way == "environment":
                    env["VARNOKE_SIGN_PASSWORD"] = PIN
                    holders.append(is_make)
                else:
                    read_end, write_end = os.pipe()
                    os.write(write_end, PIN.encode())
                    os.close(write_end)
                    os.dup2(read_end, 3, inheritable=True) if read_end != 3 else None
                    pass_fds = (3,)
                    env["VARNOKE_SIGN_PASSWORD_FD"] = "3"
                command = ["make", "-C", SOURCE, "release", "RELEASE_DIR=" + out,
                           "RELEASE_BUILD_DIR=" + out + "-build"]
                run = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True,
                                       start_new_session=True, pass_fds=pass_fds)
                if pass_fds:
                    os.close(3)
                    if read_end != 3:
                        os.close(read_end)
                watch = PinWatch(PIN, run.pid, holders)
                watch.start()
                stdout, stderr = run.communicate(timeout=300)
                watch.done.set()
                watch.join()
                print(f"\nPIN watch, PIN in the {way}: {watch.summary()}", file=sys.stderr)
                self.assertEqual(run.returncode, 0, stdout[-2000:] + stderr[-2000:])
                result = subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert("ca.pem"),
                                         "-in", os.path.join(out, "setup.exe")],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(watch.found, [], "\n".join(map(str, watch.found)))
                self.assertGreater(len(watch.seen), 10)  # the watch saw the run
                with open(log) as f:
                    lines = f.read().splitlines()
                for name in tools:
                    self.assertIn(f"{name} ran", lines)
                self.assertEqual([line for line in lines if not line.endswith(" ran")], [])
                for folder in (out, out + "-build"):
                    found = subprocess.run(["grep", "-rlaF", PIN, folder],
                                           capture_output=True, text=True)
                    self.assertEqual(found.stdout, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
