#!/usr/bin/python3
"""The release command: clean build, optional Authenticode signature,
SHA256SUMS, and its refusals. Certificates are made here with openssl and
thrown away; the only time-stamp servers are the ones started here, on the
loopback address.

Configured through the environment (CTest sets it): SOURCE_DIR, WORK_DIR,
E2E_PREFIX (the Wine prefix of the end-to-end tests). Each test class
makes what it needs in a folder of its own and CTest runs each as a test of
its own, side by side (python3 -m tests.release.test_release Signing); only
UnderWine uses the prefix.
"""
import hashlib
import http.server
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from tools import kitfolders, winehost

SOURCE = os.environ["SOURCE_DIR"]
WORK = os.environ["WORK_DIR"]
# A vendor's own address, to show that the setting reaches the file.
EMAIL = "help@vendor.example"
PREFIX = os.environ.get("E2E_PREFIX", "")

PASSWORD = "correct horse"
# make would expand the "$", a shell would run the rest; "horse7f3k" marks
# it wherever it turns up.
AWKWARD_PASSWORD = "Pa$sw0rd $(touch pwned) `id` 'horse7f3k\""
MARK = "horse7f3k"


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
    # As vendors have them: exported in the older Windows format (RC2-40,
    # which OpenSSL 3 reads only with its legacy provider), and with an
    # empty password, in both formats.
    common = ["pkcs12", "-export", "-in", "signer.pem", "-inkey", "signer.key"]
    openssl(*common, "-legacy", "-out", "legacy.p12", "-passout", "pass:" + PASSWORD,
            cwd=folder)
    openssl(*common, "-out", "empty.p12", "-passout", "pass:", cwd=folder)
    openssl(*common, "-legacy", "-out", "legacy-empty.p12", "-passout", "pass:", cwd=folder)
    with open(os.path.join(folder, "not.p12"), "w") as f:
        f.write("not a certificate\n")
    # Passwords as vendors choose them: make and shell syntax in one, a line
    # break in the other.
    for name, password in (("dollar.p12", AWKWARD_PASSWORD), ("two-lines.p12", "one\ntwo")):
        subprocess.run(["openssl", *common, "-out", name, "-passout", "env:P12_PASSWORD"],
                       cwd=folder, check=True, env=dict(os.environ, P12_PASSWORD=password),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    make_time_stamping_authority(folder)


def make_time_stamping_authority(folder):
    """A time-stamping authority's certificate, issued by the CA in `folder`
    (ca.pem, ca.key), and the configuration TimeStampServer runs it with."""
    with open(os.path.join(folder, "tsa.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=critical,timeStamping\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out", "tsa.csr",
            "-subj", "/CN=Varnoke Test TSA", cwd=folder)
    openssl("x509", "-req", "-in", "tsa.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "tsa.ext", "-out", "tsa.pem",
            cwd=folder)
    with open(os.path.join(folder, "tsa.cnf"), "w") as f:
        f.write(TSA_CONFIG.format(folder=folder))
    with open(os.path.join(folder, "tsa.serial"), "w") as f:
        f.write("01\n")


# An RFC 3161 time-stamping authority as openssl runs one.
TSA_CONFIG = """[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {folder}/tsa.serial
signer_cert = {folder}/tsa.pem
certs = {folder}/ca.pem
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


class TimeStampServer:
    """A time-stamp server on the loopback address: `answer` True replies
    with openssl's time stamps, False accepts requests and never answers.
    `connections` counts requests received; `closed` is set when a client
    that was kept waiting goes away."""

    def __init__(self, certs, answer=True):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                server.connections.set()
                if not answer:
                    # Wait for the client to give up or die: recv returns
                    # b"" once its end of the connection is closed.
                    self.connection.settimeout(120)
                    try:
                        while self.connection.recv(1):
                            pass
                    except OSError:
                        pass
                    server.closed.set()
                    return
                reply = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", os.path.join(certs, "tsa.cnf"),
                     "-queryfile", "/dev/stdin", "-out", "/dev/stdout"],
                    input=query, capture_output=True, check=True).stdout
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.connections = threading.Event()
        self.closed = threading.Event()
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


NO_EMAIL = object()
RELEASE = ["/usr/bin/python3", "-m", "scripts.release"]


def release(out, email=EMAIL, settings=None, mode=None, path=None, **signing):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("VARNOKE_SIGN_") and k not in (
               "VARNOKE_SUPPORT_EMAIL", "VARNOKE_PRODUCT_NAME", "VARNOKE_INF_NAME",
               "VARNOKE_ICON", "VARNOKE_CD_DIR", "VARNOKE_ARCH", "SOURCE_DATE_EPOCH")}
    env.update(RELEASE_DIR=out, RELEASE_BUILD_DIR=out + "-build")
    if email is not NO_EMAIL:
        env["VARNOKE_SUPPORT_EMAIL"] = email
    env.update(settings or {})
    env.update({"VARNOKE_SIGN_" + k.upper(): v for k, v in signing.items()})
    if path:
        env["PATH"] = path + os.pathsep + env["PATH"]
    return subprocess.run(RELEASE + ([mode] if mode else []), env=env, capture_output=True,
                          text=True, cwd=SOURCE)


IMAGE = "Varnoke-setup.iso"
DOWNLOAD = "Varnoke-setup.zip"
BUILDINFO = "Varnoke-setup.buildinfo"


def image_files(iso):
    """The paths in an image, as xorriso lists them."""
    result = subprocess.run(["xorriso", "-indev", iso, "-find", "/", "-type", "f"],
                            capture_output=True, text=True, check=True)
    return sorted(line.strip("'") for line in result.stdout.split())


def extract(iso, folder):
    subprocess.run(["xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", folder],
                   capture_output=True, check=True)
    for root, dirs, files in os.walk(folder):  # extracted read-only
        for name in dirs + files:
            os.chmod(os.path.join(root, name), 0o755)
    os.chmod(folder, 0o755)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def release_state(out):
    """What a release folder holds, checked: the sorted names of its files
    when SHA256SUMS names each of them (and only them) with its right sum,
    [] when the folder is empty or missing; anything else fails."""
    names = sorted(set(os.listdir(out)) - {kitfolders.RELEASE_MARK}) \
        if os.path.exists(out) else []
    if not names:
        return []
    assert "SHA256SUMS" in names, f"{out} holds {names} without SHA256SUMS"
    listed = {}
    with open(os.path.join(out, "SHA256SUMS")) as f:
        for line in f:
            digest, name = line.rstrip("\n").split("  ", 1)
            listed[name] = digest
    assert sorted([*listed, "SHA256SUMS"]) == names, (listed, names)
    for name, digest in listed.items():
        assert hashlib.sha256(read(os.path.join(out, name))).hexdigest() == digest, name
    check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=out,
                           capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    return names


def earlier_release(out, *names):
    """A release folder as an earlier release left it: its files, and the
    mark that lists them."""
    os.makedirs(out, exist_ok=True)
    for name in names:
        with open(os.path.join(out, name), "w") as f:
            f.write("old")
    kitfolders.mark_release_folder(out, names)


def leftovers(out):
    """Hidden working folders a run left beside the release folder."""
    parent, base = os.path.split(out)
    return [name for name in os.listdir(parent) if name.startswith("." + base + ".")]


def start_release(out, **signing):
    """A release run in the background, in a session of its own so that a
    test can send signals to the script alone."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VARNOKE_")}
    env.update(RELEASE_DIR=out, RELEASE_BUILD_DIR=out + "-build",
               VARNOKE_SUPPORT_EMAIL=EMAIL)
    env.update({"VARNOKE_SIGN_" + k.upper(): v for k, v in signing.items()})
    return subprocess.Popen(RELEASE, env=env, cwd=SOURCE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)


def processes_naming(text):
    """The processes whose command line holds `text`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def openssl_time(seconds):
    """A time as OpenSSL prints it: "Jan  1 00:00:00 2026"."""
    t = time.gmtime(seconds)
    return "%s %2d %s" % (time.strftime("%b", t), t.tm_mday, time.strftime("%H:%M:%S %Y", t))


def stage_of(out):
    """The beginning of the hidden working folder's path of a run into
    `out`, as it shows in the command lines of the tools the run starts."""
    parent, base = os.path.split(out)
    return os.path.join(parent, "." + base + ".")


def wait_until(condition, timeout, what):
    deadline = time.time() + timeout
    while not condition():
        if time.time() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.1)


class ReleaseTestCase(unittest.TestCase):
    """Throwaway certificates, an unsigned release and (SIGNED) a signed one,
    made once for each class in a folder of its own: the classes share
    nothing, so that CTest runs them side by side."""
    SIGNED = True

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(dir=WORK)
        cls.certs = os.path.join(cls.work, "certs")
        os.makedirs(cls.certs)
        make_certificates(cls.certs)
        cls.unsigned_dir = os.path.join(cls.work, "unsigned")
        cls.unsigned_run = release(cls.unsigned_dir)
        if cls.SIGNED:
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


class Signing(ReleaseTestCase):
    """Every way of signing, what signing changes, reproducible and
    time-stamped signatures, the password and key kept out of reach, and the
    refused signing material."""

    # -- without a certificate ----------------------------------------
    def test_unsigned_release_says_so_and_sums_match(self):
        self.assertEqual(self.unsigned_run.returncode, 0, self.unsigned_run.stderr)
        self.assertIn("NOT signed", self.unsigned_run.stdout)
        exe = read(os.path.join(self.unsigned_dir, "setup.exe"))
        self.assertIn(b"contact our customer support at\r" + EMAIL.encode() + b"\0", exe)
        image = read(os.path.join(self.unsigned_dir, IMAGE))
        download = read(os.path.join(self.unsigned_dir, DOWNLOAD))
        info = read(os.path.join(self.unsigned_dir, BUILDINFO))
        sums = read(os.path.join(self.unsigned_dir, "SHA256SUMS")).decode()
        self.assertEqual(sums, hashlib.sha256(exe).hexdigest() + "  setup.exe\n" +
                         hashlib.sha256(image).hexdigest() + "  " + IMAGE + "\n" +
                         hashlib.sha256(download).hexdigest() + "  " + DOWNLOAD + "\n" +
                         hashlib.sha256(info).hexdigest() + "  " + BUILDINFO + "\n")
        check = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=self.unsigned_dir,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn(hashlib.sha256(exe).hexdigest(), self.unsigned_run.stdout)
        self.assertNotEqual(self.verify(os.path.join(self.unsigned_dir, "setup.exe")).returncode, 0)

    def test_download_holds_the_release_and_the_setup_folder(self):
        # Signed: the download's setup.exe is the signed one, byte for byte.
        self.assertEqual(self.signed_run.returncode, 0, self.signed_run.stderr)
        self.assertEqual(release_state(self.signed_dir),
                         ["SHA256SUMS", BUILDINFO, IMAGE, DOWNLOAD, "setup.exe"])
        sample = os.path.join(SOURCE, "examples", "Varnoke Sample CD")
        with zipfile.ZipFile(os.path.join(self.signed_dir, DOWNLOAD)) as archive:
            names = archive.namelist()
            self.assertEqual(names, sorted(names))
            expected = {"Varnoke Setup/", "Varnoke Setup/setup.exe"} | {
                "Varnoke Setup/" + name for name in os.listdir(sample)}
            self.assertEqual(set(names), expected)
            self.assertEqual(archive.read("Varnoke Setup/setup.exe"),
                             read(os.path.join(self.signed_dir, "setup.exe")))
            for name in os.listdir(sample):
                self.assertEqual(archive.read("Varnoke Setup/" + name),
                                 read(os.path.join(sample, name)), name)
            for info in archive.infolist():
                self.assertEqual((info.create_system, info.extra, info.compress_type),
                                 (0, b"", zipfile.ZIP_STORED), info.filename)
                self.assertEqual(info.date_time, archive.infolist()[0].date_time)

    # -- signed -------------------------------------------------------
    def test_pkcs12_signature_verifies(self):
        self.assertEqual(self.signed_run.returncode, 0, self.signed_run.stderr)
        exe = os.path.join(self.signed_dir, "setup.exe")
        result = self.verify(exe)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Signature verification: ok", result.stdout)
        self.assertIn("sha256", result.stdout.lower())
        # Without its CA named, a private certificate fails the check, as the
        # vendor guide warns.
        plain = subprocess.run(["osslsigncode", "verify", "-in", exe],
                               capture_output=True, text=True)
        self.assertNotEqual(plain.returncode, 0)
        self.assertRegex(plain.stdout + plain.stderr,
                         "self-signed certificate|unable to get local issuer certificate")
        sums = read(os.path.join(self.signed_dir, "SHA256SUMS")).decode()
        self.assertTrue(sums.startswith(hashlib.sha256(read(exe)).hexdigest() + "  setup.exe\n"))
        # The image carries the signed launcher.
        folder = os.path.join(self.work, "signed-cd")
        extract(os.path.join(self.signed_dir, IMAGE), folder)
        self.assertEqual(read(os.path.join(folder, "SETUP.EXE")), read(exe))

    def test_pfx_files_as_vendors_have_them_sign_and_verify(self):
        cases = [("older Windows format (RC2-40)", "legacy.p12", PASSWORD),
                 ("empty password", "empty.p12", ""),
                 ("older format, empty password", "legacy-empty.p12", "")]
        for name, pfx, password in cases:
            with self.subTest(name):
                out = os.path.join(self.work, "pfx-" + pfx)
                run = release(out, pkcs12=self.cert(pfx), password=password)
                self.assertEqual(run.returncode, 0, run.stderr)
                result = self.verify(os.path.join(out, "setup.exe"))
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_decrypted_key_never_touches_the_disk(self):
        # openssl, wrapped: each call is logged with what its standard
        # output is. A call that prints a private key in the clear must
        # neither name an output file nor write to one.
        shim = os.path.join(self.work, "shim")
        os.makedirs(shim, exist_ok=True)
        log = os.path.join(self.work, "openssl.log")
        with open(os.path.join(shim, "openssl"), "w") as f:
            f.write("#!/bin/bash\n"
                    f"printf '%s\\t%s\\n' \"$(readlink /proc/$$/fd/1)\" \"$*\" >> {log}\n"
                    "exec /usr/bin/openssl \"$@\"\n")
        os.chmod(os.path.join(shim, "openssl"), 0o755)
        for name, key_file, signing in (
                ("PKCS#12", self.cert("legacy.p12"),
                 dict(pkcs12=self.cert("legacy.p12"), password=PASSWORD)),
                ("PEM", self.cert("signer.key"),
                 dict(cert=self.cert("signer.pem"), key=self.cert("signer.key")))):
            with self.subTest(name):
                if os.path.exists(log):
                    os.remove(log)
                run = release(os.path.join(self.work, "shimmed"), path=shim, **signing)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(log) as f:
                    calls = [line.rstrip("\n").split("\t", 1) for line in f]
                clear_key = [(out, args) for out, args in calls
                             if ("-nodes" in args.split() and "-nocerts" in args.split())
                             or (args.split()[:1] == ["pkey"] and "-pubout" not in args.split())]
                # The key was read (the check is not empty) ...
                self.assertTrue([args for _, args in calls if key_file in args], calls)
                # ... and whatever printed it in the clear printed into a pipe.
                for out, args in clear_key:
                    self.assertNotIn("-out", args.split(), args)
                    self.assertTrue(out.startswith("pipe:"), f"{args} wrote to {out}")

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

    # -- signing: reproducible, bounded, secrets kept -----------------
    def test_two_signed_builds_are_identical_and_carry_the_build_time(self):
        commit_time = subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"],
                                     capture_output=True, text=True).stdout.strip()
        fixed = "1767225600"  # 2026-01-01 00:00:00 UTC
        cases = [
            # (what, SOURCE_DATE_EPOCH, signing time osslsigncode shows)
            ("the last commit's time", None, openssl_time(int(commit_time))),
            ("SOURCE_DATE_EPOCH", fixed, "Jan  1 00:00:00 2026"),
        ]
        for what, epoch, shown in cases:
            with self.subTest(what):
                out = os.path.join(self.work, "signed-again")
                run = release(out, settings={"SOURCE_DATE_EPOCH": epoch} if epoch else {},
                              pkcs12=self.cert("signer.p12"), password=PASSWORD)
                self.assertEqual(run.returncode, 0, run.stderr)
                if not epoch:  # the same build as the class's signed one
                    for name in ("setup.exe", IMAGE, "SHA256SUMS"):
                        self.assertEqual(read(os.path.join(out, name)),
                                         read(os.path.join(self.signed_dir, name)), name)
                result = self.verify(os.path.join(out, "setup.exe"))
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(f"Signing time: {shown} GMT", result.stdout)



class SigningTimeStampsAndSecrets(ReleaseTestCase):
    """Time stamps, a signing stopped or killed, the password and the
    refusals of signing material: beside Signing, so that the two halves
    run side by side."""
    SIGNED = False

    def test_time_stamped_release_matches_an_unsigned_one_without_its_signature(self):
        # The check the vendor guide gives for time-stamped releases, which differ
        # from build to build.
        out = os.path.join(self.work, "stamped")
        with TimeStampServer(self.certs) as server:
            run = release(out, pkcs12=self.cert("signer.p12"), password=PASSWORD,
                          timestamp_url=server.url)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertTrue(server.connections.is_set())
        exe = os.path.join(out, "setup.exe")
        result = subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert("ca.pem"),
                                 "-TSA-CAfile", self.cert("ca.pem"), "-in", exe],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Timestamp Server Signature verification: ok", result.stdout)
        stripped = os.path.join(self.work, "stripped.exe")
        subprocess.run(["osslsigncode", "remove-signature", "-in", exe, "-out", stripped],
                       check=True, capture_output=True)
        self.assertEqual(read(stripped), read(os.path.join(self.unsigned_dir, "setup.exe")))

    def test_time_stamp_server_that_never_answers_is_bounded(self):
        out = os.path.join(self.work, "hanging")
        with TimeStampServer(self.certs, answer=False) as server:
            started = time.time()
            run = release(out, pkcs12=self.cert("signer.p12"), password=PASSWORD,
                          timestamp_url=server.url, timestamp_seconds="1")
            self.assertLess(time.time() - started, 60)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn(f"the time-stamp server {server.url} did not answer within 1 s",
                          run.stderr)
            self.assertTrue(server.closed.wait(10), "osslsigncode still holds the connection")
        self.assertEqual(release_state(out), [])
        self.assertEqual(processes_naming(stage_of(out)), [])

    def test_release_killed_while_time_stamping_leaves_no_signer_behind(self):
        out = os.path.join(self.work, "killed")
        with TimeStampServer(self.certs, answer=False) as server:
            run = start_release(out, pkcs12=self.cert("signer.p12"), password=PASSWORD,
                                timestamp_url=server.url, timestamp_seconds="300")
            try:
                self.assertTrue(server.connections.wait(120), "no time-stamp request came")
                os.kill(run.pid, signal.SIGKILL)  # the script alone, no trap runs
                run.communicate(timeout=30)
                self.assertTrue(server.closed.wait(10), "osslsigncode outlived the script")
                wait_until(lambda: not processes_naming(stage_of(out)), 10,
                           "the signer to end")
            finally:
                if run.poll() is None:
                    run.kill()
                    run.communicate()
        self.assertEqual(release_state(out), [])  # emptied when the run started
        self.assertTrue(leftovers(out))  # its working folder, which the next run removes
        self.assertEqual(release(out).returncode, 0)
        self.assertEqual(leftovers(out), [])

    def test_password_reaches_only_the_signing_tools_and_never_the_disk(self):
        # Through the environment, as the README gives it. Each tool the
        # run starts is wrapped: the wrapper notes whether the password is in
        # the tool's environment and, once signing starts, whether any file
        # under the run's folders holds it.
        run_dir = os.path.join(self.work, "secret-run")
        shutil.rmtree(run_dir, ignore_errors=True)
        tmp = os.path.join(run_dir, "tmp")
        os.makedirs(tmp)
        shim = os.path.join(self.work, "secret-shim")
        os.makedirs(shim, exist_ok=True)
        log = os.path.join(self.work, "secret.log")
        if os.path.exists(log):
            os.remove(log)
        for tool in ("cmake", "xorriso", "osslsigncode", "openssl", "dpkg-query"):
            real = shutil.which(tool)
            with open(os.path.join(shim, tool), "w") as f:
                f.write("#!/bin/bash\n"
                        f"grep -qaF {MARK} /proc/$$/environ && echo '{tool} environment' >> {log}\n"
                        f"grep -rlaF {MARK} {run_dir} >> {log} 2>/dev/null\n"
                        f"echo '{tool} ran' >> {log}\n"
                        f"exec {real} \"$@\"\n")
            os.chmod(os.path.join(shim, tool), 0o755)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("VARNOKE_") and k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
        env.update(PATH=shim + os.pathsep + env["PATH"], TMPDIR=tmp,
                   VARNOKE_SIGN_PASSWORD=AWKWARD_PASSWORD)
        out = os.path.join(run_dir, "release")
        result = subprocess.run(
            ["make", "-C", SOURCE, "release", "RELEASE_DIR=" + out,
             "RELEASE_BUILD_DIR=" + os.path.join(run_dir, "build"),
             "VARNOKE_SUPPORT_EMAIL=" + EMAIL, "VARNOKE_SIGN_PKCS12=" + self.cert("dollar.p12")],
            env=env, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-2000:])
        verified = self.verify(os.path.join(out, "setup.exe"))
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        with open(log) as f:
            lines = f.read().splitlines()
        for tool in ("cmake", "xorriso", "osslsigncode", "openssl", "dpkg-query"):
            self.assertIn(f"{tool} ran", lines)  # the check saw every tool
        self.assertEqual([line for line in lines if not line.endswith(" ran")], [])
        self.assertFalse(os.path.exists(os.path.join(SOURCE, "pwned")))

    def test_password_with_a_line_break_is_refused_for_that(self):
        out = os.path.join(self.work, "two-lines")
        run = release(out, pkcs12=self.cert("two-lines.p12"), password="one\ntwo")
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("VARNOKE_SIGN_PASSWORD holds a line break", run.stderr)
        self.assertEqual(release_state(out), [])

    # -- refusals -----------------------------------------------------
    def test_bad_signing_material_stops_with_a_message_and_no_file(self):
        cases = [
            ("missing PKCS#12", dict(pkcs12=self.cert("nowhere.p12"), password=PASSWORD),
             "certificate file not found"),
            ("wrong password", dict(pkcs12=self.cert("signer.p12"), password="wrong"),
             "wrong password"),
            ("wrong password, older format", dict(pkcs12=self.cert("legacy.p12"),
                                                  password="wrong"), "wrong password"),
            ("not a PKCS#12 file", dict(pkcs12=self.cert("not.p12"), password=PASSWORD),
             "not a PKCS#12 file"),
            ("not a code-signing certificate",
             dict(pkcs12=self.cert("webserver.p12"), password=PASSWORD),
             "VARNOKE_SIGN_PKCS12: the certificate is not for code signing"),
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
                earlier_release(out, "setup.exe", "SHA256SUMS", IMAGE)
                run = release(out, **signing)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, run.stderr)
                self.assertEqual(release_state(out), [])


class ImageAndFolder(ReleaseTestCase):
    """The CD image, the support address, the release folder after any
    sequence of runs, the make commands and a refused setting."""
    SIGNED = False

    # -- without a certificate ----------------------------------------
    def test_two_unsigned_builds_are_identical(self):
        again = os.path.join(self.work, "again")
        # Compiled for real, not handed back by the tests' compiler cache.
        run = release(again, settings={"CCACHE_DISABLE": "1"})
        self.assertEqual(run.returncode, 0, run.stderr)
        for name in ("setup.exe", IMAGE, DOWNLOAD, BUILDINFO, "SHA256SUMS"):
            self.assertEqual(read(os.path.join(again, name)),
                             read(os.path.join(self.unsigned_dir, name)), name)
        # The build information names the packages installed here, at
        # their versions, and the commit built.
        info = read(os.path.join(again, BUILDINFO)).decode()
        for package in ("xorriso", "binutils-mingw-w64-i686", "python3"):
            version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package],
                                     capture_output=True, text=True).stdout
            self.assertIn(f" {package} (= {version})", info)
        head = subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"], capture_output=True,
                              text=True)
        if head.returncode == 0:
            self.assertIn("Commit: " + head.stdout.strip(), info)
        self.assertIn("Settings:\n support_email=" + EMAIL + "\n", info)

    # -- the support address ------------------------------------------
    def test_another_product_must_name_its_own_address(self):
        acme = {"VARNOKE_PRODUCT_NAME": "Acme", "VARNOKE_INF_NAME": "ACME.INF"}
        cd = os.path.join(self.work, "acme-cd")
        shutil.copytree(os.path.join(SOURCE, "examples", "Varnoke Sample CD"), cd,
                        dirs_exist_ok=True)
        shutil.copy(os.path.join(cd, "VARNOKE.INF"), os.path.join(cd, "ACME.INF"))
        acme["VARNOKE_CD_DIR"] = cd
        cases = [
            # (what, address, settings, refused)
            ("Acme without an address", NO_EMAIL, acme, True),
            ("Acme naming the default address itself", "support@varnoke.com", acme, False),
            ("Acme with its own address", "help@acme.example", acme, False),
            ("Varnoke without an address", NO_EMAIL, {}, False),
        ]
        for what, email, settings, refused in cases:
            with self.subTest(what):
                out = os.path.join(self.work, "address")
                run = release(out, email=email, settings=settings, mode="cd")
                if refused:
                    self.assertNotEqual(run.returncode, 0)
                    self.assertIn("VARNOKE_SUPPORT_EMAIL is not set", run.stderr)
                    self.assertEqual(release_state(out), [])
                else:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    product = settings.get("VARNOKE_PRODUCT_NAME", "Varnoke")
                    expected = email if email is not NO_EMAIL else "support@varnoke.com"
                    line = [line for line in run.stdout.splitlines()
                            if line.startswith("==> settings: ")]
                    self.assertEqual(len(line), 1, run.stdout)
                    self.assertIn(f"product {product}", line[0])
                    self.assertIn(f"support address {expected}"
                                  + (" (default)" if email is NO_EMAIL else " (environment)"),
                                  line[0])
                    shutil.rmtree(out)

    # -- the CD image -------------------------------------------------
    def test_image_holds_the_launcher_autorun_and_the_setup_folder(self):
        iso = os.path.join(self.unsigned_dir, IMAGE)
        self.assertEqual(image_files(iso), ["/AUTORUN.INF", "/README.TXT", "/SETUP.EXE",
                                            "/VARNOKE.INF"])
        info = subprocess.run(["xorriso", "-indev", iso, "-pvd_info"],
                              capture_output=True, text=True).stdout
        self.assertIn("Volume Id    : VARNOKE\n", info)
        joliet = subprocess.run(["xorriso", "-indev", iso, "-toc"],
                                capture_output=True, text=True)
        self.assertIn("Joliet", joliet.stdout + joliet.stderr)
        folder = os.path.join(self.work, "unsigned-cd")
        extract(iso, folder)
        self.assertEqual(read(os.path.join(folder, "AUTORUN.INF")),
                         b"[autorun]\r\nopen=SETUP.EXE\r\nicon=SETUP.EXE,0\r\n"
                         b"label=Varnoke\r\n")
        self.assertEqual(read(os.path.join(folder, "SETUP.EXE")),
                         read(os.path.join(self.unsigned_dir, "setup.exe")))

    def test_x64_release_ships_the_64_bit_launcher(self):
        out = os.path.join(self.work, "x64")
        result = release(out, settings={"VARNOKE_ARCH": "x64"})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("architecture x64", result.stdout)
        exe = read(os.path.join(out, "setup.exe"))
        pe, = struct.unpack_from("<I", exe, 0x3C)
        machine, = struct.unpack_from("<H", exe, pe + 4)
        magic, = struct.unpack_from("<H", exe, pe + 24)
        self.assertEqual((machine, magic), (0x8664, 0x20B))  # x86-64, PE32+
        self.assertLessEqual(len(exe), 4608)
        folder = os.path.join(self.work, "x64-cd")
        extract(os.path.join(out, IMAGE), folder)
        self.assertEqual(read(os.path.join(folder, "SETUP.EXE")), exe)
        self.assertEqual(read(os.path.join(folder, "AUTORUN.INF")),
                         b"[autorun]\r\nopen=SETUP.EXE\r\nicon=SETUP.EXE,0\r\n"
                         b"label=Varnoke\r\n")
        subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=out, check=True,
                       capture_output=True)

    def test_image_label_and_name_follow_the_product(self):
        cases = [
            # (product, volume label, file name)
            ("Acme", "ACME", "Acme-setup.iso"),
            ("Acme Tools; v2.0 Professional", "ACME_TOOLS__V2_0", "Acme_Tools__v2.0_Professional-setup.iso"),
            # Starts with "-": read as an option by any tool that is handed
            # the name, or the file's name, carelessly.
            ("--help", "__HELP", "--help-setup.iso"),
        ]
        cd = os.path.join(self.work, "label-cd")
        shutil.copytree(os.path.join(SOURCE, "examples", "Varnoke Sample CD"), cd,
                        dirs_exist_ok=True)
        for product, label, name in cases:
            with self.subTest(product):
                out = os.path.join(self.work, "label")
                run = release(out, email="help@acme.example", mode="cd",
                              settings={"VARNOKE_PRODUCT_NAME": product, "VARNOKE_CD_DIR": cd})
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(release_state(out), sorted(
                    [name, name.replace(".iso", ".buildinfo"), "SHA256SUMS"]))
                info = subprocess.run(["xorriso", "-indev", os.path.join(out, name),
                                       "-pvd_info"], capture_output=True, text=True).stdout
                self.assertIn(f"Volume Id    : {label}\n", info)
                folder = os.path.join(self.work, "label-x")
                extract(os.path.join(out, name), folder)
                self.assertIn(f"label={product}\r\n".encode(),
                              read(os.path.join(folder, "AUTORUN.INF")))
                shutil.rmtree(out)
                shutil.rmtree(folder)

    def test_setup_folders_that_cannot_make_a_cd_are_refused(self):
        cases = [
            # (what, file to drop, file to add, message)
            ("no install file", "VARNOKE.INF", None, "holds no VARNOKE.INF"),
            ("its own SETUP.EXE", None, "SETUP.EXE", "holds its own SETUP.EXE"),
            ("its own autorun.inf", None, "autorun.inf", "holds its own autorun.inf"),
        ]
        for what, drop, add, message in cases:
            with self.subTest(what):
                cd = os.path.join(self.work, "bad-cd")
                shutil.rmtree(cd, ignore_errors=True)
                shutil.copytree(os.path.join(SOURCE, "examples", "Varnoke Sample CD"), cd)
                if drop:
                    os.remove(os.path.join(cd, drop))
                if add:
                    with open(os.path.join(cd, add), "w") as f:
                        f.write("in the way\n")
                out = os.path.join(self.work, "bad-image")
                earlier_release(out, IMAGE)
                run = release(out, settings={"VARNOKE_CD_DIR": cd})
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, run.stderr)
                self.assertEqual(release_state(out), [])

    # -- release/ holds one consistent set ----------------------------
    def test_release_folder_is_consistent_after_any_sequence(self):
        acme_cd = os.path.join(self.work, "acme-seq-cd")
        shutil.copytree(os.path.join(SOURCE, "examples", "Varnoke Sample CD"), acme_cd,
                        dirs_exist_ok=True)
        acme = {"VARNOKE_PRODUCT_NAME": "Acme", "VARNOKE_CD_DIR": acme_cd}
        broken_cd = os.path.join(self.work, "no-inf-cd")
        os.makedirs(broken_cd, exist_ok=True)
        signed = dict(pkcs12=self.cert("signer.p12"), password=PASSWORD)
        steps = [
            # (what, mode, settings, signing, files afterwards)
            ("a release", None, {}, {},
             ["SHA256SUMS", BUILDINFO, IMAGE, DOWNLOAD, "setup.exe"]),
            ("then a signed cd", "cd", {}, signed, ["SHA256SUMS", BUILDINFO, IMAGE]),
            ("then another product's release", None, acme, {},
             ["Acme-setup.buildinfo", "Acme-setup.iso", "Acme-setup.zip", "SHA256SUMS",
              "setup.exe"]),
            ("then a refused cd", "cd", {"VARNOKE_CD_DIR": broken_cd}, {}, []),
        ]
        out = os.path.join(self.work, "sequence")
        for what, mode, settings, signing, expected in steps:
            with self.subTest(what):
                release(out, settings=settings, mode=mode, **signing)
                self.assertEqual(release_state(out), expected)
                self.assertEqual(leftovers(out), [])

    def test_interrupted_release_leaves_nothing(self):
        out = os.path.join(self.work, "interrupted")
        shutil.copytree(self.unsigned_dir, out)  # an earlier release
        run = start_release(out)
        # Stopped while it builds, the script alone.
        self.assertEqual(run.stdout.readline(), "==> building setup.exe for release\n")
        os.kill(run.pid, signal.SIGTERM)
        run.communicate(timeout=60)
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(release_state(out), [])
        self.assertEqual(leftovers(out), [])

    # -- the make commands --------------------------------------------
    def test_plain_build_after_a_branded_one_builds_the_defaults(self):
        folder = os.path.join(self.work, "make-build")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("VARNOKE_") and k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
        runs = []
        for settings in (["VARNOKE_PRODUCT_NAME=Acme", "VARNOKE_SUPPORT_EMAIL=help@acme.example"],
                         []):
            result = subprocess.run(["make", "-C", SOURCE, "build", "BUILD=" + folder,
                                     *settings], env=env, capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            runs.append(result)
        branded, plain = runs
        self.assertIn("==> settings: product Acme (command line), install file VARNOKE.INF "
                      "(default), support address help@acme.example (command line), ",
                      branded.stdout)
        self.assertIn("==> settings: product Varnoke (default), install file VARNOKE.INF "
                      "(default), support address support@varnoke.com (default), icon "
                      "resources/mainicon.txt (default), architecture x86 (default)\n",
                      plain.stdout)
        data = read(os.path.join(folder, "win", "setup.exe"))
        self.assertIn(b"Varnoke Setup\0", data)
        self.assertIn(b"\rsupport@varnoke.com\0", data)
        for result in runs:
            self.assertNotIn("CMAKE_TOOLCHAIN_FILE", result.stderr)
            printed = result.stdout + result.stderr
            self.assertEqual(printed.count("setup.exe: 4608 bytes"), 1, printed)
        # Only setup.exe was built, not the test programs beside it.
        self.assertFalse(os.path.exists(os.path.join(folder, "win", "recorder.exe")))

    # -- refusals -----------------------------------------------------
    def test_refused_setting_stops_with_its_whole_message(self):
        out = os.path.join(self.work, "refused-setting")
        result = release(out, settings={"VARNOKE_ARCH": "arm64"})
        self.assertEqual(result.returncode, 1)
        self.assertIn("release: the build settings were refused: VARNOKE_ARCH 'arm64' is not "
                      "an architecture the launcher is built for: x86 (a 32-bit program, the "
                      "default, for every Windows) or x64 (a 64-bit program, for 64-bit "
                      "Windows only)\n", result.stderr)
        self.assertNotIn("Call Stack", result.stderr)
        self.assertEqual(release_state(out), [])


class TryZip(ReleaseTestCase):
    """make try-zip on a release's download, as the vendor guide gives it:
    extracted into the Downloads folder and started by a double-click and
    from the Run box, each installing; setup.exe alone, as Explorer runs it
    from inside the archive, showing the notice. Prefixes of its own."""
    SIGNED = False

    def test_download_installs_and_the_lone_launcher_shows_the_notice(self):
        self.assertEqual(self.unsigned_run.returncode, 0, self.unsigned_run.stderr)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("VARNOKE_") and k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
        env["VARNOKE_SUPPORT_EMAIL"] = EMAIL
        run = subprocess.run(["make", "-C", SOURCE, "try-zip", "RELEASE_DIR=" + self.unsigned_dir,
                              "BUILD=" + os.path.join(self.work, "try")],
                             env=env, capture_output=True, text=True, timeout=400)
        output = run.stdout + run.stderr
        self.assertEqual(run.returncode, 0, output[-3000:])
        for start in ("double-click in the extracted folder", "Run box"):
            self.assertIn(f"==> {start}: installed", output)
        self.assertIn("\\Downloads\\Varnoke-setup – Übung für Ünïcode\\Varnoke Setup\\setup.exe",
                      output)
        self.assertIn("C:\\Program Files\\Varnoke\\README.TXT", output)
        self.assertIn("Temp1_Varnoke-setup.zip\\setup.exe", output)
        self.assertIn("     | Cannot find file VARNOKE.INF\n", output)
        self.assertIn(f"     | {EMAIL}\n", output)


class UnderWine(ReleaseTestCase):
    """The signed file, the disc as AutoPlay starts it and the demo with a
    vendor's setup folder, under Wine in the prefix E2E_PREFIX."""

    def test_signed_file_runs_under_wine(self):
        folder = os.path.join(self.work, "Varnoke Signed CD")
        winehost.copy_setup_folder(os.path.join(SOURCE, "examples", "Varnoke Sample CD"),
                                   folder, os.path.join(self.signed_dir, "setup.exe"))
        with winehost.WineHost(PREFIX, log=lambda m: None) as host:
            run = host.run("setup.exe", folder)
        self.assertEqual(run.status, 0)
        self.assertFalse(run.notice_seen, run.notice_texts())

    def test_cd_runs_as_autoplay_starts_it_under_wine(self):
        # As AutoPlay does: the image's files on a drive Wine takes for a
        # CD-ROM, the program named by open= started with the drive's root
        # as current directory.
        folder = os.path.join(self.work, "autoplay")
        extract(os.path.join(self.unsigned_dir, IMAGE), folder)
        with open(os.path.join(folder, "AUTORUN.INF"), encoding="ascii") as f:
            autorun = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        link = os.path.join(PREFIX, "dosdevices", "r:")
        drives = r"HKLM\Software\Wine\Drives"
        relay = "shell32.ShellExecuteA"
        with winehost.WineHost(PREFIX, log=lambda m: None) as host:
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(folder, link)
            try:
                host.reg(["add", drives, "/v", "r:", "/d", "cdrom", "/f"])
                readme = os.path.join(host.unix_path(r"C:\Program Files"), "Varnoke", "README.TXT")
                if os.path.exists(readme):
                    os.remove(readme)
                run = host.run("R:\\" + autorun["open"], folder, debug="+msgbox,+relay",
                               relay=relay)
                calls = run.relay_calls(relay)
                host.wait_for(lambda: os.path.exists(readme), 60, "the installation")
            finally:
                host.wine(["reg", "delete", drives, "/v", "r:", "/f"])
                os.remove(link)
        self.assertEqual(run.status, 0)
        self.assertFalse(run.notice_seen, run.notice_texts())
        self.assertEqual(len(calls), 1, run.stderr[-2000:])
        self.assertEqual(winehost.relay_text(calls[0][0][2]), "R:\\VARNOKE.INF")
        self.assertGreater(int(calls[0][1], 16), 32)

    def test_demo_installs_from_the_vendors_setup_folder(self):
        # The vendor's own folder, whose install file copies its own file and
        # writes a key of its own and a value into a key that was there: the
        # demo must install from it, not from the sample, and list both.
        cd = os.path.join(self.work, "Northwind Disc")
        os.makedirs(cd, exist_ok=True)
        inf = read(os.path.join(SOURCE, "examples", "Varnoke Sample CD", "VARNOKE.INF"))
        inf = inf.replace(b"Varnoke", b"Northwind").replace(b"README.TXT", b"NW.TXT")
        own_key = b'HKLM,"Software\\Northwind","Installed",0,"1.0"'
        self.assertIn(own_key, inf)
        inf = inf.replace(own_key, own_key + b'\nHKLM,"Software\\Microsoft\\Windows\\'
                          b'CurrentVersion","NorthwindTools",0,"C:\\Program Files\\Northwind"')
        with open(os.path.join(cd, "VARNOKE.INF"), "wb") as f:
            f.write(inf)
        with open(os.path.join(cd, "NW.TXT"), "w") as f:
            f.write("Northwind Tools\r\n")
        # The demo's Wine prefix is the tests' one; its folders are its own.
        build = os.path.join(self.work, "demo-run")
        os.makedirs(build, exist_ok=True)
        prefix_link = os.path.join(build, "wine-prefix")
        if not os.path.lexists(prefix_link):
            os.symlink(PREFIX, prefix_link)
        # Whatever an earlier test run left installed in the prefix goes.
        shutil.rmtree(os.path.join(PREFIX, "drive_c", "Program Files", "Northwind"),
                      ignore_errors=True)
        with winehost.WineHost(PREFIX, log=lambda m: None) as host:
            host.wine(["reg", "delete", r"HKLM\Software\Northwind", "/f"])
            host.wine(["reg", "delete", r"HKLM\Software\Microsoft\Windows\CurrentVersion",
                       "/v", "NorthwindTools", "/f"])
        env = dict(os.environ, VARNOKE_CD_DIR=cd)
        # A second run lists the same again: it starts without what the
        # first one's installation added.
        for run in (1, 2):
            demo = subprocess.run([sys.executable, "-m", "scripts.demo",
                                   os.path.join(self.unsigned_dir + "-build", "setup.exe"),
                                   build],
                                  cwd=SOURCE, env=env, capture_output=True, text=True,
                                  timeout=300)
            self.assertEqual(demo.returncode, 0,
                             f"run {run}: " + demo.stdout[-3000:] + demo.stderr[-3000:])
            self.assertIn("1. running setup.exe in", demo.stdout)
            self.assertIn("Northwind Disc", demo.stdout)
            self.assertIn(r"wrote C:\Program Files\Northwind\NW.TXT (17 bytes)", demo.stdout)
            self.assertIn("==> registry keys added, or given new values: 2\n"
                          "   HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\n"
                          '     NorthwindTools = "C:\\\\Program Files\\\\Northwind"\n'
                          "   HKLM\\Software\\Northwind\n"
                          '     Installed = "1.0"\n', demo.stdout, f"run {run}")
            self.assertIn("Cannot find file VARNOKE.INF", demo.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
