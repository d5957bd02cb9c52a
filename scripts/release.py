#!/usr/bin/python3
"""Builds what vendors ship: a clean release build of setup.exe, signed with
Authenticode (SHA-256) when a code-signing key is named, the CD image and
the download (a ZIP file) that hold it, and a SHA256SUMS file beside them,
in RELEASE_DIR.

usage (from anywhere; make release and make cd run it):
  python3 -m scripts.release [cd] [--install-deps]

"cd" makes the CD image alone. --install-deps first installs the Debian
packages a release needs (scripts/install-deps.sh release), after the
password has left the environment.

The settings are tools/settings.py's: it reads the product file (PRODUCT),
the environment and make's command line, checks every value (the signing
files, how they go together, RELEASE_DIR, RELEASE_BUILD_DIR,
SOURCE_DATE_EPOCH among them) and hands them over checked. This program
checks what the settings cannot: the signing material itself (that the key
opens with the password and belongs to the certificate, the certificate's
purpose and validity, the token), a file signed elsewhere, and the setup
folder; then it builds, signs and publishes.

The folders (tools/kitfolders.py has the rules): the release creates,
replaces and removes only what it made and marked. The build folder is
used only when new, empty or marked as a release's build folder. The
release folder holds only the files a release wrote, listed in its mark; it
is emptied as soon as the run starts, so that a refused or interrupted run
leaves nothing that could pass for its result, and the whole new set takes
its place by renames at the end. A release folder that is a link stays a
link; the release goes into the folder it names.

Secrets: the password or PIN is taken out of the environment before any
other program starts; it reaches openssl, the token check and osslsigncode
through pipes only, never as an argument, a file or part of a message.

Exit status 0 with the release in place; 1 with one line on stderr
("release: ...") and an empty release folder.
"""
import json
import os
import shutil
import signal
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)
from scripts import buildinfo, cert_check, download  # noqa: E402
from tools import kitfolders, settings  # noqa: E402
from tools.kitfiles import Refused  # noqa: E402

PYTHON = "/usr/bin/python3"


def say(message):
    print("==> " + message, flush=True)


class Interrupted(Exception):
    def __init__(self, status):
        super().__init__(status)
        self.status = status


def on_signal(number, frame):
    raise Interrupted(128 + number)


def run(args, secret=None, **kwargs):
    """A program run to its end, its output captured (bytes); `secret`
    goes to its standard input, never to its arguments."""
    return subprocess.run(args, input=secret if secret is not None else b"",
                          capture_output=True, cwd=ROOT, **kwargs)


def last_lines(data, count):
    text = data.decode("utf-8", "replace").strip().splitlines()
    return " ".join(line.strip() for line in text[-count:])


# -- the signing material ------------------------------------------------------

class Signer:
    """The signing material, checked against what osslsigncode will need of
    it; `arguments` are osslsigncode's to sign with it."""

    def __init__(self, values, secret, stage):
        self.values, self.secret, self.stage = values, secret, stage
        self.cert_pem = os.path.join(stage, "cert.pem")
        self.arguments = []

    def name(self, key):
        """The setting as the vendor gave it: the product file and its key,
        or the variable."""
        if self.values["origins"].get(key) == "product file":
            return f"{os.environ.get('PRODUCT')}: {key}"
        return settings.BY_KEY[key].variable

    def password_line(self):
        """The password as openssl reads it from its standard input."""
        return (self.secret.value or b"") + b"\n"

    def check(self):
        values = self.values
        feature = "pkcs11" if values["sign_pkcs11_module"] else "sign"
        self.version = osslsigncode_version(feature)
        if values["sign_pkcs11_module"]:
            key_public = self.check_token()
        elif values["sign_pkcs12"]:
            key_public = self.check_pkcs12()
        else:
            key_public = self.check_pem()
        # osslsigncode reads the password, whole, from its standard input,
        # named as a file: osslsigncode 2.5 takes no "-" for it. An empty
        # password is no password at all to it.
        if self.secret.value:
            self.arguments += ["-readpass", "/dev/stdin"]
        cert_public = run(["openssl", "x509", "-in", self.cert_pem, "-noout", "-pubkey"])
        if cert_public.stdout != key_public:
            raise Refused(f"{self.key_name}: the private key does not belong to the "
                          "certificate")
        if run(["openssl", "x509", "-in", self.cert_pem, "-noout", "-checkend", "0"]).returncode:
            raise Refused(f"{self.cert_name}: the certificate has expired")
        usage = run(["openssl", "x509", "-in", self.cert_pem, "-noout", "-ext",
                     "extendedKeyUsage,keyUsage"]).stdout.decode("utf-8", "replace")
        if "Extended Key Usage" in usage and "Code Signing" not in usage:
            raise Refused(f"{self.cert_name}: the certificate is not for code signing (its "
                          "extended key usage lacks Code Signing)")
        if "X509v3 Key Usage" in usage and "Digital Signature" not in usage:
            raise Refused(f"{self.cert_name}: the certificate is not for code signing (its key "
                          "usage lacks Digital Signature)")
        # The purpose the signature states, and the fixed signing time
        # checked against the certificate's validity.
        timestamp = values["sign_timestamp_url"]
        status, output = cert_check.check(self.cert_pem, values["sign_purpose"],
                                          int(values["source_date_epoch"]), bool(timestamp))
        if status:
            raise Refused(f"{self.cert_name}: {output}")
        self.purpose, _, note = output.partition("\n")
        if note:
            say("note: " + note)
        if self.purpose != "individual":
            self.arguments.append("-comm")
        # Without a time-stamp server the signature carries the build's
        # fixed time, so that two signed builds of the same sources are
        # identical too.
        if timestamp:
            self.arguments += ["-ts", timestamp]
        else:
            self.arguments += ["-time", values["source_date_epoch"]]

    def pkcs12_read(self, *args):
        """openssl pkcs12 on the file with the password; older Windows
        exports (RC2-40 and 3DES) need OpenSSL's legacy provider."""
        base = ["openssl", "pkcs12", "-in", self.values["sign_pkcs12"], "-passin", "stdin"]
        result = run(base + list(args), self.password_line())
        if result.returncode:
            legacy = run(base[:2] + ["-legacy"] + base[2:] + list(args), self.password_line())
            if legacy.returncode == 0:
                return legacy
        return result

    def check_pkcs12(self):
        pkcs12 = self.values["sign_pkcs12"]
        self.cert_name = self.key_name = self.name("sign_pkcs12")
        result = self.pkcs12_read("-nokeys", "-clcerts", "-out", self.cert_pem)
        if result.returncode:
            log = result.stderr.decode("utf-8", "replace")
            if "invalid password" in log or "mac verify" in log:
                raise Refused(f"{self.cert_name}: cannot open {pkcs12}: wrong password "
                              f"({self.secret.name})")
            if "unsupported" in log.lower():
                raise Refused(f"{self.cert_name}: cannot open {pkcs12}: it is encrypted with "
                              "an algorithm this OpenSSL cannot read")
            raise Refused(f"{self.cert_name}: cannot open {pkcs12}: not a PKCS#12 file")
        # The key's public half, by pipe: the decrypted key is never a file.
        key = self.pkcs12_read("-nocerts", "-nodes")
        public = run(["openssl", "pkey", "-pubout"], key.stdout) if key.returncode == 0 else None
        if not public or public.returncode or not public.stdout:
            raise Refused(f"{self.cert_name}: no private key in {pkcs12}")
        self.arguments = ["-pkcs12", pkcs12]
        return public.stdout

    def check_pem(self):
        cert, key = self.values["sign_cert"], self.values["sign_key"]
        self.cert_name, self.key_name = self.name("sign_cert"), self.name("sign_key")
        if run(["openssl", "x509", "-in", cert, "-out", self.cert_pem]).returncode:
            raise Refused(f"{self.cert_name}: not a PEM certificate: {cert}")
        public = run(["openssl", "pkey", "-in", key, "-passin", "stdin", "-pubout"],
                     self.password_line())
        if public.returncode:
            raise Refused(f"{self.key_name}: cannot read the key {key}: wrong password "
                          f"({self.secret.name}) or not a PEM key")
        self.arguments = ["-certs", cert, "-key", key]
        return public.stdout

    def check_token(self):
        """A key on a token: the token check loads the library, finds the
        key, logs in with the PIN and has the key sign a test message,
        which the certificate's public key must verify."""
        values = self.values
        module, key, cert = (values["sign_pkcs11_module"], values["sign_key"],
                             values["sign_cert"])
        self.cert_name, self.key_name = self.name("sign_cert"), self.name("sign_key")
        if not cert.startswith("pkcs11:"):
            if run(["openssl", "x509", "-in", cert, "-out", self.cert_pem]).returncode:
                raise Refused(f"{self.cert_name}: not a PEM certificate: {cert}")
        names = {"module": self.name("sign_pkcs11_module"), "key": self.name("sign_key"),
                 "cert": self.cert_name, "pin": self.secret.name}
        result = run([PYTHON, "-m", "scripts.token_check", module, key, cert, self.cert_pem,
                      "--names", json.dumps(names)], self.secret.value or b"")
        if result.returncode:
            refusal = result.stdout.decode("utf-8", "replace").strip()
            raise Refused(refusal or "the token check failed: " + last_lines(result.stderr, 3))
        public = run(["openssl", "x509", "-in", self.cert_pem, "-noout", "-pubkey"])
        self.arguments = ["-pkcs11module", module, "-key", key]
        self.arguments += (["-pkcs11cert", cert] if cert.startswith("pkcs11:")
                           else ["-certs", cert])
        return public.stdout

    def sign(self, exe, signed, product):
        """osslsigncode waits for a time-stamp server without limit: it
        runs bounded, and dies with this program should it be killed
        outright (setpriv's parent-death signal)."""
        seconds = int(self.values["sign_timestamp_seconds"])
        timestamp = self.values["sign_timestamp_url"]
        process = subprocess.Popen(
            ["setpriv", "--pdeathsig", "KILL", "osslsigncode", "sign", *self.arguments,
             "-h", "sha256", "-n", settings.caption(product), "-in", exe, "-out", signed],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=ROOT)
        try:
            output, _ = process.communicate(self.secret.value or b"", timeout=seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            if timestamp:
                raise Refused(f"the time-stamp server {timestamp} did not answer within "
                              f"{seconds} s (VARNOKE_SIGN_TIMESTAMP_URL, "
                              "VARNOKE_SIGN_TIMESTAMP_SECONDS)")
            raise Refused(f"signing did not finish within {seconds} s")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        if process.returncode:
            where = f" (time-stamp server {timestamp})" if timestamp else ""
            raise Refused(f"signing failed{where}: {last_lines(output, 3)}")


def osslsigncode_version(feature):
    result = run([PYTHON, "-m", "scripts.osslsigncode_version", feature])
    text = result.stdout.decode("utf-8", "replace").strip()
    if result.returncode:
        raise Refused(text)
    return text


def signed_exe_check(*args):
    result = run([PYTHON, "-m", "scripts.signed_exe", *args])
    if result.returncode:
        raise Refused(last_lines(result.stdout + result.stderr, 1))


def check_ca(values):
    ca = values["sign_ca"]
    if ca and run(["openssl", "x509", "-in", ca, "-noout"]).returncode:
        raise Refused(f"not a PEM certificate: {ca} (VARNOKE_SIGN_CA)")


# -- the release -------------------------------------------------------------

def cd_image(*args):
    result = run([os.path.join(ROOT, "scripts", "cd_image.sh"), *args])
    if result.returncode:
        raise Refused(last_lines(result.stderr, 1).removeprefix("cd: "))


def build(values, build_dir, stage):
    """The clean build of setup.exe in the build folder; its path."""
    say("building setup.exe for release")
    folder = kitfolders.prepare_build_folder(build_dir)
    checked = os.path.join(folder, "checked-settings.json")
    with open(checked, "w", encoding="utf-8") as f:
        f.write(json.dumps(values, ensure_ascii=False) + "\n")
    arch = settings.architecture(values["arch"])
    configure = run(["cmake", "-S", ROOT, "-B", folder,
                     "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, arch.toolchain),
                     "-DVENDOR_SETTINGS_FILE=" + checked])
    if configure.returncode:
        raise Refused("the build was not configured: " + cmake_refusal(configure.stderr))
    print(settings.settings_line(values, cd_dir=True), flush=True)
    built = run(["cmake", "--build", folder, "--target", "setup"])
    if built.returncode:
        raise Refused("the build failed: " + last_lines(built.stdout + built.stderr, 20))
    exe = os.path.join(stage, "setup.exe")
    shutil.copyfile(os.path.join(folder, "setup.exe"), exe)
    return exe


def cmake_refusal(stderr):
    """CMake's refusal, whole and without its call stack: the lines between
    "CMake Error at ..." and "Call Stack", joined."""
    lines, on = [], False
    for line in stderr.decode("utf-8", "replace").splitlines():
        if line.startswith("CMake Error"):
            on = True
        elif line.startswith("Call Stack"):
            break
        elif on:
            lines.append(line.strip())
    return " ".join(filter(None, lines)) or last_lines(stderr, 3)


def build_information(values):
    """The build-information file's text: the toolchain's packages, the
    settings' source (the product file's SHA-256 and the values given
    besides it), SOURCE_DATE_EPOCH and the commit."""
    head = run(["git", "-C", ROOT, "rev-parse", "HEAD"])
    commit = head.stdout.decode().strip() if head.returncode == 0 else None
    origins = values["origins"]
    product = os.environ.get("PRODUCT") or None
    given = {key: values[key] for key in settings.BUILD_KEYS + ["cd_dir"]
             if origins.get(key) in ("environment", "command line")}
    return buildinfo.build_info(commit, values["source_date_epoch"], values["arch"],
                                product_file=product, settings=given)


def release(mode, taken, folder):
    """The release into `folder` (a kitfolders.ReleaseFolder, emptied)."""
    try:
        values = settings.resolve(settings.read_given(os.environ,
                                                      os.environ.get("SETTINGS_ORIGINS", "")),
                                  release=True, product=os.environ.get("PRODUCT"))
    except Refused as refusal:
        # The signing settings are the release's own, refused as they are;
        # the others are the build's.
        key = getattr(refusal, "key", None)
        if key in settings.BY_KEY and settings.BY_KEY[key].release_only:
            raise
        raise Refused(f"the build settings were refused: {refusal}")
    os.environ["SOURCE_DATE_EPOCH"] = values["source_date_epoch"]
    secret = settings.read_secret(taken, values, os.environ.get("PRODUCT"))
    product, inf, cd_dir = values["product_name"], values["inf_name"], values["cd_dir"]
    stage = folder.stage

    # Everything is checked before anything is built: the setup folder, the
    # signing material, a file signed elsewhere.
    cd_image("check", cd_dir, inf)
    signer = None
    if values["sign_pkcs12"] or values["sign_cert"] or values["sign_pkcs11_module"]:
        signer = Signer(values, secret, stage)
        signer.check()
    check_ca(values)
    signed_exe = values["signed_exe"]
    ca = ["--ca", values["sign_ca"]] if values["sign_ca"] else []
    if signed_exe:
        osslsigncode_version("check")
        # What is checked is what ships, whatever happens to the vendor's
        # file meanwhile.
        copy = os.path.join(stage, "signed-elsewhere.exe")
        shutil.copyfile(signed_exe, copy)
        signed_exe_check("signature", copy, "--name", signed_exe, *ca)

    exe = build(values, values["release_build_dir"], stage)
    if signed_exe:
        say(f"checking {signed_exe} against this build (VARNOKE_SIGNED_EXE)")
        checked = os.path.join(stage, "settings.json")
        with open(checked, "w", encoding="utf-8") as f:
            f.write(json.dumps(values, ensure_ascii=False) + "\n")
        signed_exe_check("build", copy, exe, checked, "--work", stage, "--name", signed_exe)
        os.replace(copy, exe)
        chain = " and chain" if ca else ""
        say(f"setup.exe is {signed_exe}: this build, signed elsewhere, its signature's "
            f"digest{chain} checked")
    elif signer:
        timestamp = values["sign_timestamp_url"]
        say(f"signing with Authenticode, SHA-256, {signer.purpose} purpose, osslsigncode "
            f"{signer.version}" + (f", time-stamped by {timestamp}" if timestamp else ""))
        signed = os.path.join(stage, "signed.exe")
        signer.sign(exe, signed, product)
        os.replace(signed, exe)
        if ca:
            signed_exe_check("signature", exe, "--name", "the signed setup.exe", *ca)
    else:
        say("no certificate named (VARNOKE_SIGN_PKCS12 or VARNOKE_SIGN_CERT): setup.exe is "
            "NOT signed")

    say(f"making the CD image from {cd_dir}")
    image = settings.image_name(product)
    cd_image("make", exe, cd_dir, inf, product, os.path.join(stage, image))

    shipped = [image] if mode == "cd" else ["setup.exe", image]
    if mode != "cd":
        zip_name = settings.download_name(product)
        say(f"making the download {zip_name} from {cd_dir}")
        download.make(exe, cd_dir, settings.download_folder(product),
                      os.path.join(stage, zip_name), values["source_date_epoch"])
        shipped.append(zip_name)
    # What a second party needs to rebuild the same bytes.
    info = settings.buildinfo_name(product)
    with open(os.path.join(stage, info), "w", encoding="utf-8", newline="\n") as f:
        f.write(build_information(values))
    shipped.append(info)
    for name in shipped:
        os.replace(os.path.join(stage, name), os.path.join(folder.set_folder, name))
    sums = [(buildinfo.file_sha256(os.path.join(folder.set_folder, name)), name)
            for name in shipped]
    with open(os.path.join(folder.set_folder, "SHA256SUMS"), "w", encoding="utf-8") as f:
        f.writelines(f"{digest}  {name}\n" for digest, name in sums)
    folder.publish(shipped + ["SHA256SUMS"])
    for digest, name in sums:
        size = os.path.getsize(os.path.join(folder.path, name))
        say(f"{os.path.join(folder.given, name)}: {size} bytes, sha256 {digest}")
    say(f"checksums in {os.path.join(folder.given, 'SHA256SUMS')}")


def main(argv):
    # The password first leaves the environment every program started from
    # here inherits; make's own flags would carry it too when it was given
    # on make's command line.
    taken = settings.take_secret(os.environ)
    for name in ("MAKEFLAGS", "MFLAGS", "MAKEOVERRIDES", "MAKELEVEL"):
        os.environ.pop(name, None)
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, on_signal)
    args = [arg for arg in argv if arg != "--install-deps"]
    mode = args[0] if args else "all"
    if mode not in ("all", "cd") or len(args) > 1:
        print("usage: python3 -m scripts.release [cd] [--install-deps]", file=sys.stderr)
        return 2
    if "--install-deps" in argv:
        if subprocess.run([os.path.join(ROOT, "scripts", "install-deps.sh"), "release"],
                          cwd=ROOT).returncode:
            return 1
    os.chdir(ROOT)
    folder = None
    try:
        release_dir, build_dir = settings.release_folders(os.environ)
        with kitfolders.ReleaseFolder(release_dir, say) as folder:
            # The build folder is shared by every release and `make cd` that
            # name it, whatever their release folders: one run at a time
            # builds in it, and holds it until its set is made.
            build_lock = kitfolders.lock_beside(
                build_dir, f"waiting for another release that builds in "
                f"{os.environ.get('RELEASE_BUILD_DIR') or build_dir} to finish", say)
            try:
                kitfolders.check_build_folder(build_dir)
                # Whatever was there goes now: a refused or interrupted run
                # leaves nothing that could pass for its result.
                folder.empty()
                release(mode, taken, folder)
            finally:
                os.close(build_lock)
    except Refused as refusal:
        print(f"release: {refusal}", file=sys.stderr)
        return 1
    except Interrupted as interrupted:
        print("release: interrupted; the release folder is left empty", file=sys.stderr)
        return interrupted.status
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
