#!/usr/bin/python3
"""The vendor's settings: every one known once, in SETTINGS below (its key,
type, default, rule and help), read from a product file, the environment
and make's command line, checked before anything is built, and written
once for the build.

usage (from the repository's root):
  python3 -m tools.settings check [--out JSON] [--release] [--line [--cd-dir]]
  python3 -m tools.settings check --given-dir DIR --out JSON
  python3 -m tools.settings line JSON [--cd-dir]
  python3 -m tools.settings get KEY
  python3 -m tools.settings arch-build [ARCH]
  python3 -m tools.settings keys

check reads the product file PRODUCT names (a TOML file whose keys are the
settings' names without VARNOKE_, in lower case), then the VARNOKE_*
variables of the environment, each overriding the file; a variable that is
empty counts as not given. SETTINGS_ORIGINS (set by the Makefile) tells a
value of make's command line from one of the environment, for the settings
line. Each refusal is one line on stderr, exit status 1. --out writes the
checked values as JSON (paths absolute), which the build takes as they are;
--release also checks what only a release needs (the signing files and how
they go together) and refuses what only a shipped product must not have
(another product's support address); scripts/release.py imports this
module and takes the checked values as they are. With --given-dir the
values are the files of DIR, one per VARNOKE_ name (CMake's -D settings),
and neither the environment nor a product file is read. tools/buildfiles.py
writes the files the build compiles from the checked values.

line prints the settings line of checked values (JSON); get prints one
setting as given, or its default, unchecked; arch-build prints the build
folder and toolchain file of the architecture given (the Makefile picks them
so); keys prints the table as Markdown.
"""
import argparse
import difflib
import fcntl
import json
import os
import re
import select
import shlex
import subprocess
import sys
import time
import tomllib
import unicodedata
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)
from tools import kitfiles, kitfolders, languages  # noqa: E402
from tools.kitfiles import Refused, write_text  # noqa: E402


class Setting:
    """One row of the table. `kind` is the value's type: text, path (a
    file), folder, choice, number or secret; `rule(value, values)` checks
    a value (all values given so far at hand) and returns it, normalised;
    paths are made absolute before the rule sees them."""

    def __init__(self, key, kind, default, rule, help, choices=(), variable=None,
                 in_file=True, release_only=False):
        self.key, self.kind, self.default = key, kind, default
        self.rule, self.help, self.choices = rule, help, choices
        # The environment's name, VARNOKE_<KEY> unless a convention of its
        # own names it (SOURCE_DATE_EPOCH); in_file: whether a product file
        # may hold it; release_only: the rule runs for a release alone (a
        # signing key need not be on every machine that builds).
        self.variable = variable or "VARNOKE_" + key.upper()
        self.in_file, self.release_only = in_file, release_only


# -- the rules ------------------------------------------------------------

DEFAULT_EMAIL = "support@varnoke.com"
DEFAULT_PRODUCT = "Varnoke"
DEFAULT_INF = "VARNOKE.INF"
EMAIL_CHARACTERS = re.compile(r"[A-Za-z0-9.!#$%&'*+/=?^_`{|}~@-]+")
ASCII_NAME = re.compile(r"[ !#-\[\]-~]+")
INF_NAME = re.compile(r"([A-Z0-9_-]{1,8})\.INF")
DEVICES = re.compile(r"(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])")
VERSION = re.compile(r"[0-9]+(\.[0-9]+){0,3}")
ICON_TYPES = re.compile(r".*\.(txt|ico)", re.I | re.S)


def check_support_email(value, values):
    if value == "":
        raise Refused("VARNOKE_SUPPORT_EMAIL is empty: set it to the customer-support "
                      "e-mail address, e.g. help@example.com")
    # Letters, digits and the characters an address may hold unquoted; no
    # blank, quote, backslash, semicolon or line break.
    if not EMAIL_CHARACTERS.fullmatch(value):
        raise Refused(f"VARNOKE_SUPPORT_EMAIL '{value}' holds a character an e-mail address "
                      "cannot: use only letters, digits, @ and . ! # $ % & ' * + / = ? ^ _ ` "
                      "{ | } ~ -")
    if value.count("@") != 1 or value.startswith("@") or value.endswith("@"):
        raise Refused(f"VARNOKE_SUPPORT_EMAIL '{value}' is not an e-mail address: it needs "
                      "exactly one '@' with text on both sides")
    return value


def check_product_name(value, values):
    if value == "":
        raise Refused("VARNOKE_PRODUCT_NAME is empty: set it to the product's name, e.g. Acme")
    if values.get("notices"):
        # With notices in several languages the name is shown in UTF-16
        # and may hold any printable text.
        languages.check_text("VARNOKE_PRODUCT_NAME", 40, value)
        if '"' in value or "\\" in value:
            raise Refused(f"VARNOKE_PRODUCT_NAME '{value}' may hold no double quote or "
                          "backslash")
        return value
    if len(value) > 40:
        raise Refused(f"VARNOKE_PRODUCT_NAME '{value}' is {len(value)} characters long: "
                      "at most 40")
    # Printable ASCII (blank to tilde) but the double quote and the backslash.
    if not ASCII_NAME.fullmatch(value):
        raise Refused(f"VARNOKE_PRODUCT_NAME '{value}' may hold only printable ASCII "
                      "characters, and no double quote or backslash (a name beyond ASCII "
                      "needs the notices in UTF-16: VARNOKE_NOTICES)")
    return value


def check_inf_name(value, values):
    name = INF_NAME.fullmatch(value)
    if not name:
        raise Refused(f"VARNOKE_INF_NAME '{value}' is not an 8.3 install-file name: 1 to 8 "
                      "upper-case letters, digits, _ or -, then .INF (the path is built from "
                      "short names, so the file's own name must be short too)")
    # Windows takes these names, whatever the extension, for devices: the
    # shell would open the device, not a file in the setup folder.
    base = name.group(1)
    if DEVICES.fullmatch(base):
        raise Refused(f"VARNOKE_INF_NAME '{value}' is a Windows device name: {base} with any "
                      "extension names a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9), "
                      "not a file; choose another name")
    return value


def check_icon(path, values):
    if path == "":
        raise Refused("VARNOKE_ICON is empty: name a drawn icon (.txt) or an .ico file")
    problem = kitfiles.file_problem(path)
    if problem:
        raise Refused(f"VARNOKE_ICON: {problem}")
    picture = None if path.lower().endswith(".txt") else picture_kind(path)
    if picture:
        # The sizes Explorer shows; the largest as a PNG of the one kind
        # Windows loads (RGBA, 8 bits a channel), the others as bitmaps.
        stem, extension = os.path.splitext(path)
        ico = stem + ("-icon.ico" if extension.lower() == ".ico" else ".ico")
        raise Refused(f"VARNOKE_ICON: {path} is a {picture} picture, not an .ico file: make "
                      f"an icon of it with ImageMagick, convert {shlex.quote(path)} "
                      "-define icon:auto-resize=256,48,32,16 -define png:color-type=6 "
                      f"-define png:bit-depth=8 {shlex.quote(ico)}, then name that .ico "
                      "file instead")
    if not ICON_TYPES.fullmatch(path):
        raise Refused(f"VARNOKE_ICON: {path} is neither a drawn icon (.txt) nor an .ico file")
    if path.lower().endswith(".ico"):
        from tools import icontool
        try:
            with open(path, "rb") as f:
                problem = icontool.ico_problem(f.read())
        except OSError as error:
            problem = f"cannot read it: {error.strerror}"
        if problem:
            raise Refused(f"VARNOKE_ICON: {path}: {problem}")
    return path


# Pictures an icon is often drawn as, by their first bytes.
PICTURE_SIGNATURES = [(b"\x89PNG\r\n\x1a\n", "PNG"), (b"\xff\xd8\xff", "JPEG"),
                      (b"GIF8", "GIF"), (b"BM", "BMP")]


def picture_kind(path):
    """PNG, JPEG, GIF or BMP when the file is such a picture (whatever its
    extension, a renamed .ico included), else None."""
    try:
        with open(path, "rb") as f:
            head = f.read(8)
    except OSError:
        return None
    for signature, kind in PICTURE_SIGNATURES:
        if head.startswith(signature):
            return kind
    return None


def check_choice(setting, message):
    def rule(value, values):
        if value not in setting().choices:
            raise Refused(message.format(value=value))
        return value
    return rule


def check_version(value, values):
    if not VERSION.fullmatch(value):
        raise Refused(f"VARNOKE_VERSION '{value}' is not a version: 1 to 4 numbers separated "
                      "by dots, e.g. 2.1.0.0")
    for part in value.split("."):
        if len(part.lstrip("0")) > 5 or int(part) > 65535:
            raise Refused(f"VARNOKE_VERSION '{value}': {part} is over 65535, the largest "
                          "number a version part can hold")
    # Written without leading zeros, so that the texts say what the fixed
    # numbers hold (01.0002 is version 1.2 to Windows).
    return ".".join(str(int(part)) for part in value.split("."))


def check_company(value, values):
    languages.check_text("VARNOKE_COMPANY", 80, value)
    return value


def check_detail(variable):
    def rule(value, values):
        languages.check_text(variable, 120, value)
        return value
    return rule


def check_notices(path, values):
    # The notice-folder reader is tools/languages.py's; a line's length is
    # checked with the install file and address filled in.
    languages.read_notices(path, values["inf_name"], values["support_email"])
    return path


def check_positive(variable, what):
    def rule(value, values):
        if not re.fullmatch(r"[1-9][0-9]*", str(value)):
            raise Refused(f"{variable} '{value}' is not {what}")
        return str(value)
    return rule


def check_fd(value, values):
    if not re.fullmatch(r"[0-9]{1,6}", str(value)) or int(value) < 3:
        raise Refused(f"VARNOKE_SIGN_PASSWORD_FD '{value}' is not a file descriptor for the "
                      "password: a number from 3 up (0 to 2 are make's own streams)")
    return str(int(value))


def check_fd_open(value):
    """That the descriptor is open for reading, before a byte is read from
    it (its number is the setting's rule)."""
    try:
        flags = fcntl.fcntl(int(value), fcntl.F_GETFL)
    except OSError:
        flags = None
    if flags is None or flags & os.O_ACCMODE == os.O_WRONLY:
        raise Refused(f"VARNOKE_SIGN_PASSWORD_FD '{value}' is not a descriptor open for "
                      f"reading (e.g. VARNOKE_SIGN_PASSWORD_FD=3 with 3<passwordfile or "
                      f"3<<<\"$SECRET\")")
    return value


def check_file(variable, what):
    """A file setting's rule: a regular file (or a link to one), refused in
    one line naming the setting and the path otherwise, without reading it;
    `what` is the message for a file that is not there."""
    def rule(path, values):
        problem = kitfiles.file_problem(path)
        if problem:
            if problem.startswith("no such file"):
                raise Refused(what.format(path=path))
            raise Refused(f"{variable}: {problem}")
        return path
    return rule


# The attributes of a pkcs11: URI that carry the PIN (RFC 7512).
PIN_ATTRIBUTES = ("pin-value", "pin-source")


def check_token_object(variable, what):
    """sign_key and sign_cert: a file, or a token's pkcs11: URI, which
    never holds the PIN wherever it stands."""
    file_rule = check_file(variable, what)

    def rule(value, values):
        if not value.startswith("pkcs11:"):
            return file_rule(value, values)
        # Path and query, separated by ; & or ?, each name percent-decoded:
        # pkcs11:object=k?pin-value=1, pkcs11:object=k;pin-value=1 and
        # pkcs11:object=k?x=y;pin%2Dvalue=1 are all refused.
        for part in re.split(r"[;&?]", value[len("pkcs11:"):]):
            name = urllib.parse.unquote(part.partition("=")[0]).strip().lower()
            if name in PIN_ATTRIBUTES:
                raise Refused(f"{variable} holds the PIN ({name}): a URI is part of the "
                              "signing tool's command line, which every local user can read; "
                              "give the PIN in the environment (VARNOKE_SIGN_PIN or "
                              "VARNOKE_SIGN_PASSWORD) or through a descriptor "
                              "(VARNOKE_SIGN_PASSWORD_FD)")
        return value
    return rule


def check_module(path, values):
    variable = "VARNOKE_SIGN_PKCS11_MODULE"
    problem = kitfiles.file_problem(path)
    if problem and problem.startswith("no such file"):
        raise Refused(f"{variable}: the PKCS#11 library {path} is not found")
    if problem:
        raise Refused(f"{variable}: {problem}")
    return path


def check_timestamp_url(value, values):
    url = urllib.parse.urlsplit(value)
    if url.scheme not in ("http", "https") or not url.hostname or " " in value:
        raise Refused(f"VARNOKE_SIGN_TIMESTAMP_URL '{value}' is not an http or https URL of "
                      "a time-stamp server, e.g. http://timestamp.example.com")
    return value


# How long a signing may wait for its time-stamp server, at most: an hour.
MAX_TIMESTAMP_SECONDS = 3600


def check_timestamp_seconds(value, values):
    value = check_positive("VARNOKE_SIGN_TIMESTAMP_SECONDS", "a number of seconds")(
        value, values)
    if int(value) > MAX_TIMESTAMP_SECONDS:
        raise Refused(f"VARNOKE_SIGN_TIMESTAMP_SECONDS '{value}' is over "
                      f"{MAX_TIMESTAMP_SECONDS}: an hour is the longest signing may wait")
    return value


def check_folder_setting(variable):
    """RELEASE_DIR and RELEASE_BUILD_DIR: a folder, a link to one, or
    nothing yet; what they may hold is the release's to check when it
    takes them (tools/kitfolders.py)."""
    def rule(value, values):
        if value in ("", "/"):
            raise Refused(f"{variable} '{value}' names no folder of its own")
        real = os.path.realpath(value)
        if real == os.path.realpath(ROOT) or os.path.realpath(ROOT).startswith(real + "/"):
            raise Refused(f"{variable}: {value} is the checkout or a folder that holds it: "
                          "name a folder of its own")
        kitfolders.resolve_folder(value, variable)
        if variable == "RELEASE_BUILD_DIR":
            for folder, named in ((value, f"{variable}: {value}"), (ROOT, "the checkout")):
                found = set(CMAKE_UNSAFE) & set(os.path.realpath(folder))
                if found:
                    raise Refused(f"{named} holds {' and '.join(sorted(found))}, which CMake's "
                                  "build cannot carry in a folder's name: use a folder "
                                  "without them")
        return value
    return rule


# What CMake's generated makefiles cannot carry in a source or build
# folder's name (beside a quote, it passes names to the shell in double
# quotes): blanks, single quotes and letters beyond ASCII are fine.
CMAKE_UNSAFE = '"$`'


# The date every file of a build carries when there is no commit to take it
# from: 1980-01-01, the first a ZIP file or a FAT volume can hold.
DATE_FALLBACK = 315532800


def default_epoch():
    """The time of the last commit, or DATE_FALLBACK outside a checkout."""
    try:
        found = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"],
                               capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        found = ""
    return found if re.fullmatch(r"[0-9]+", found) else str(DATE_FALLBACK)


def check_epoch(value, values):
    if not re.fullmatch(r"[0-9]{1,11}", value):
        raise Refused(f"SOURCE_DATE_EPOCH '{value}' is not a number of seconds")
    return str(int(value))


def keep(value, values):
    return value


SETTINGS = [
    Setting("product_name", "text", DEFAULT_PRODUCT, check_product_name,
            "Product name: the notice's caption is '<name> Setup'"),
    Setting("inf_name", "text", DEFAULT_INF, check_inf_name,
            "Install file named to the shell: an upper-case 8.3 name ending in .INF"),
    Setting("support_email", "text", DEFAULT_EMAIL, check_support_email,
            "Customer-support e-mail address shown in the failure notice"),
    Setting("icon", "path", "resources/mainicon.txt", check_icon,
            "The application icon: a drawn text icon (.txt) or an .ico file"),
    Setting("arch", "choice", "x86",
            check_choice(lambda: BY_KEY["arch"],
                         "VARNOKE_ARCH '{value}' is not an architecture the launcher is built "
                         "for: x86 (a 32-bit program, the default, for every Windows) or x64 "
                         "(a 64-bit program, for 64-bit Windows only)"),
            "The launcher's architecture: x86 (a 32-bit program) or x64 (a 64-bit one)",
            choices=("x86", "x64")),
    Setting("cd_dir", "folder", "examples/Varnoke Sample CD", keep,
            "The setup folder the CD holds beside SETUP.EXE"),
    Setting("version", "text", "", check_version,
            "Version of the product: 1 to 4 dot-separated numbers of 0 to 65535; gives "
            "setup.exe version details"),
    Setting("company", "text", "", check_company,
            "Company name in the version details (needs version)"),
    Setting("description", "text", "", check_detail("VARNOKE_DESCRIPTION"),
            "File description in the version details (default '<product> Setup'; needs "
            "version)"),
    Setting("copyright", "text", "", check_detail("VARNOKE_COPYRIGHT"),
            "Copyright line in the version details (needs version)"),
    Setting("manifest", "choice", "none",
            check_choice(lambda: BY_KEY["manifest"],
                         "VARNOKE_MANIFEST '{value}' is none of none, user or admin"),
            "Application manifest: none, user (asInvoker) or admin (requireAdministrator)",
            choices=("none", "user", "admin")),
    Setting("notices", "folder", "", check_notices,
            "Folder of notices by language (en.txt, de.txt, ...), shown in the user's "
            "language"),
    # Signing: each file is a regular file, each URI free of the PIN, and
    # the settings together name one way of signing (check_signing); what
    # the certificate and key are is the release's to check.
    Setting("sign_pkcs12", "path", "",
            check_file("VARNOKE_SIGN_PKCS12", "certificate file not found: {path}"),
            "A PKCS#12 (.pfx, .p12) file with the code-signing certificate and key",
            release_only=True),
    Setting("sign_cert", "path", "",
            check_token_object("VARNOKE_SIGN_CERT", "certificate file not found: {path}"),
            "A PEM certificate (chain), with sign_key; with sign_pkcs11_module also the "
            "pkcs11: URI of the certificate on the token", release_only=True),
    Setting("sign_key", "path", "",
            check_token_object("VARNOKE_SIGN_KEY", "key file not found: {path}"),
            "The PEM private key of sign_cert; with sign_pkcs11_module the pkcs11: URI of "
            "the key on the token", release_only=True),
    Setting("sign_pkcs11_module", "path", "", check_module,
            "The PKCS#11 module of a hardware token that holds the key", release_only=True),
    Setting("sign_password_fd", "number", "", check_fd,
            "A file descriptor the signing password is read from (e.g. 3)"),
    Setting("sign_purpose", "choice", "auto",
            check_choice(lambda: BY_KEY["sign_purpose"],
                         "VARNOKE_SIGN_PURPOSE '{value}' is none of auto, individual or "
                         "commercial"),
            "The signature's purpose: auto, individual or commercial",
            choices=("auto", "individual", "commercial")),
    Setting("signed_exe", "path", "",
            check_file("VARNOKE_SIGNED_EXE",
                       "signed file not found: {path} (VARNOKE_SIGNED_EXE)"),
            "A setup.exe signed elsewhere, shipped instead of signing here",
            release_only=True),
    Setting("sign_ca", "path", "",
            check_file("VARNOKE_SIGN_CA", "CA file not found: {path} (VARNOKE_SIGN_CA)"),
            "The certificate authority's certificate the signature is checked against",
            release_only=True),
    Setting("sign_timestamp_url", "text", "", check_timestamp_url,
            "An RFC 3161 time-stamp server, an http or https URL (optional)"),
    Setting("sign_timestamp_seconds", "number", "60", check_timestamp_seconds,
            "How long signing may wait for the time-stamp server: 1 to 3600 seconds"),
    # Secrets are known so that a product file holding one is refused:
    # they reach the signing tools only from the environment or a
    # descriptor, never from a file kept under version control.
    Setting("sign_password", "secret", "", keep,
            "The signing password: only in the environment or through sign_password_fd"),
    Setting("sign_pin", "secret", "", keep,
            "A token's PIN, as sign_password: only in the environment or through "
            "sign_password_fd"),
    # Where a release goes and builds, and the time its files carry: the
    # environment's only.
    Setting("release_dir", "folder", "release", check_folder_setting("RELEASE_DIR"),
            "Where make release and make cd put the files to ship; a folder of the "
            "release's own (it is replaced whole)", variable="RELEASE_DIR", in_file=False, release_only=True),
    Setting("release_build_dir", "folder", "build/release",
            check_folder_setting("RELEASE_BUILD_DIR"),
            "The release's build folder: new, empty or an earlier release's (it is emptied)",
            variable="RELEASE_BUILD_DIR", in_file=False, release_only=True),
    Setting("source_date_epoch", "number", "", check_epoch,
            "The time every date of the image and the signature is set to, in seconds since "
            "1970 (default: the last commit's time)", variable="SOURCE_DATE_EPOCH",
            in_file=False, release_only=True),
]
BY_KEY = {setting.key: setting for setting in SETTINGS}
# The order values are checked in: a rule may look at those before it.
# The notices' lines are measured with the install file and address filled
# in; the product name's rule depends on whether notices are given.
FIRST = ["inf_name", "support_email", "notices"]
CHECK_ORDER = FIRST + [s.key for s in SETTINGS if s.key not in FIRST]
# The version details belong together.
DETAILS = ("company", "description", "copyright")
# What the settings line shows: the build's settings always, the rest
# when given.
LINE = [("product_name", "product"), ("inf_name", "install file"),
        ("support_email", "support address"), ("icon", "icon"), ("arch", "architecture")]
LINE_WHEN_GIVEN = [("version", "version"), ("company", "company"),
                   ("description", "description"), ("copyright", "copyright"),
                   ("manifest", "manifest"), ("notices", "notices")]
# The release's line (the one with the setup folder) names the signature
# settings that change what it ships or how it signs, when given.
RELEASE_LINE_WHEN_GIVEN = [("signed_exe", "signed elsewhere"), ("sign_ca", "signing CA"),
                           ("sign_pkcs11_module", "token library"),
                           ("sign_purpose", "signing purpose"),
                           ("sign_password_fd", "password from descriptor")]
# The keys the launcher's build writes into vendor-settings.json.
BUILD_KEYS = ["support_email", "product_name", "inf_name", "icon", "arch", "version",
              "company", "description", "copyright", "manifest", "notices"]
# The make commands that use each setting (the reference lists them):
# the build's settings every command that builds setup.exe, the signing and
# the release's folders the release and the disc, and what the tries need
# to find the image or download and start it.
BUILDS = ("make", "build", "preview", "test", "cd", "release")
RELEASES = ("cd", "release")
USED_BY = {key: BUILDS for key in BUILD_KEYS}
USED_BY.update({key: BUILDS + ("try-cd", "try-zip") for key in ("product_name", "arch")})
USED_BY.update({s.key: RELEASES for s in SETTINGS if s.key.startswith("sign")})
USED_BY.update(cd_dir=("make", "cd", "release", "try-cd"),
               release_dir=RELEASES + ("try-cd", "try-zip"),
               release_build_dir=RELEASES, source_date_epoch=RELEASES)


# -- reading --------------------------------------------------------------

# A product file's size, read no further: a few dozen lines of settings.
MAX_PRODUCT_FILE = 65536
TOML_TYPES = {str: "a string", int: "an integer", float: "a number", bool: "true or false",
              list: "an array", dict: "a table"}


def read_product_file(path):
    """{key: (value, folder)} from a product file, each checked for its
    type; relative paths are taken from the file's own folder. Anything
    but a regular file (a FIFO, a device, a folder, a dangling link) is
    refused without being read."""
    try:
        if not os.path.lexists(path):
            raise FileNotFoundError(2, "No such file or directory")
        data = tomllib.loads(kitfiles.read_file(path, MAX_PRODUCT_FILE, "PRODUCT")
                             .decode("utf-8"))
    except OSError as error:
        raise Refused(f"{path}: cannot read the product file ({error.strerror})")
    except UnicodeDecodeError as error:
        raise Refused(f"{path}: not UTF-8 (byte 0x{error.object[error.start]:02X} at byte "
                      f"{error.start + 1}): save the product file as UTF-8")
    except tomllib.TOMLDecodeError as error:
        raise Refused(f"{path}: not TOML: {error}")
    folder = os.path.dirname(os.path.abspath(path))
    values = {}
    for key, value in data.items():
        setting = BY_KEY.get(key)
        if setting is None:
            # The variable's name is a common slip: VARNOKE_ARCH for arch.
            near = difflib.get_close_matches(key.lower().removeprefix("varnoke_"), BY_KEY,
                                             n=1, cutoff=0.6)
            hint = f" (did you mean {near[0]}?)" if near else ""
            raise Refused(f"{path}: {key}: not a known setting{hint}")
        if not setting.in_file:
            raise Refused(f"{path}: {key}: given in the environment only "
                          f"({setting.variable}=...), not in a product file")
        if setting.kind == "secret":
            raise Refused(f"{path}: {key}: a secret never goes into a product file, which is "
                          f"kept under version control: give it in the environment "
                          f"({setting.variable}) or by a file descriptor "
                          "(VARNOKE_SIGN_PASSWORD_FD=3)")
        allowed = (int,) if setting.kind == "number" else (str,)
        if isinstance(value, bool) or not isinstance(value, allowed):
            wanted = "an integer" if setting.kind == "number" else "a string"
            quote = f' (in quotes: {key} = "{value}")' if isinstance(value, (int, float)) \
                and not isinstance(value, bool) and wanted == "a string" else ""
            raise Refused(f"{path}: {key}: {wanted} is needed, not "
                          f"{TOML_TYPES.get(type(value), type(value).__name__)}{quote}")
        values[key] = (str(value), folder)
    return values


def read_given(environ, origins_text=""):
    """{key: (value, origin, folder)} of the settings given, the product
    file's overridden by the environment's and the command line's."""
    given = {}
    product = environ.get("PRODUCT", "")
    if product:
        for key, (value, folder) in read_product_file(product).items():
            given[key] = (value, "product file", folder)
    origins = dict(item.split("=", 1) for item in origins_text.split() if "=" in item)
    for setting in SETTINGS:
        if setting.kind == "secret":
            continue
        value = environ.get(setting.variable, "")
        if value:
            origin = origins.get(setting.variable, "environment").replace("_", " ")
            if origin != "command line":
                origin = "environment"
            given[setting.key] = (value, origin, ROOT)
    return given


def warn(message):
    print(f"warning: {message}", file=sys.stderr)


def is_path(setting, value):
    """Whether the value is a path to make absolute: a key or certificate on
    a token is named by a pkcs11: URI instead, kept as it is."""
    return (setting.kind in ("path", "folder") and value != "" and
            not (setting.key in ("sign_key", "sign_cert") and value.startswith("pkcs11:")))


def given_values(environ=os.environ):
    """{key: value} of the settings given (product file, environment),
    paths absolute, unchecked: for the programs that run what a build made
    (the demo, try-cd), which build nothing themselves."""
    values = {}
    for key, (value, origin, folder) in read_given(environ).items():
        if is_path(BY_KEY[key], value):
            value = os.path.normpath(os.path.join(folder, value))
        values[key] = value
    return values


def resolve(given, release=False, warn=warn, product=None):
    """The checked values of every setting, defaults filled in, paths
    absolute; raises Refused with the message of the first refusal. Values
    from the product file (`product` names it) are refused with its name
    and the key."""
    values = {}
    for key in CHECK_ORDER:
        setting = BY_KEY[key]
        if setting.kind == "secret":
            continue
        value, origin, folder = given.get(key, (setting.default, "default", ROOT))
        try:
            # No setting's value holds a control character: a line break
            # or NUL would let one value pass for several wherever values
            # are listed one per line or NUL-separated.
            refuse_control(setting.variable, value)
            if is_path(setting, value):
                value = os.path.normpath(os.path.join(folder, value))
            if value == "" and setting.default == "":
                values[key] = ""
                continue
            if setting.release_only and not release:
                values[key] = value
                continue
            values[key] = setting.rule(value, values)
        except Refused as refusal:
            if origin == "product file":
                raise about(Refused(f"{product}: {key}: {refusal}"), key)
            raise about(refusal, key)

    def refused(key, message):
        """A refusal of settings taken together, naming the product file
        and the key when the value that meets the refusal came from it."""
        if given.get(key, (None, None))[1] == "product file":
            return about(Refused(f"{product}: {key}: {message}"), key)
        return about(Refused(message), key)

    if values["version"] == "":
        for key in DETAILS:
            if values[key]:
                variable = BY_KEY[key].variable
                raise refused(key, f"{variable} is given without VARNOKE_VERSION: the version "
                              "details are made only with a version, so set VARNOKE_VERSION "
                              f"too (e.g. 1.0) or leave {variable} out")
    elif values["company"] == "":
        raise refused("version", "VARNOKE_COMPANY is empty: version details (VARNOKE_VERSION) "
                      "name the company, e.g. VARNOKE_COMPANY='Acme Ltd'")
    if values["product_name"] != DEFAULT_PRODUCT and values["support_email"] == DEFAULT_EMAIL \
            and "support_email" not in given:
        if release:
            raise refused("product_name",
                          f"VARNOKE_PRODUCT_NAME is '{values['product_name']}' but "
                          f"VARNOKE_SUPPORT_EMAIL is not set: the default address, "
                          f"{DEFAULT_EMAIL}, is {DEFAULT_PRODUCT}'s support desk; name the "
                          f"address of {values['product_name']}")
        warn(f"VARNOKE_PRODUCT_NAME is '{values['product_name']}' but the notice still names "
             f"{DEFAULT_EMAIL}, the default product's support desk: set "
             "VARNOKE_SUPPORT_EMAIL (make release refuses to ship it)")
    if release:
        check_signing(values, refused)
        if values["source_date_epoch"] == "":
            values["source_date_epoch"] = default_epoch()
    values["origins"] = {key: given[key][1] for key in given if key in values}
    return values


def about(refusal, key):
    """A refusal marked with the setting it is about (its key), for callers
    that word it by the kind of setting."""
    refusal.key = key
    return refusal


def check_one(key, environ):
    """One setting of the environment's only (RELEASE_DIR, ...), checked
    alone, path absolute: what a release needs before the others."""
    setting = BY_KEY[key]
    value = environ.get(setting.variable, "") or setting.default
    refuse_control(setting.variable, value)
    if is_path(setting, value):
        value = os.path.normpath(os.path.join(ROOT, value))
    return setting.rule(value, {})


def release_folders(environ):
    """RELEASE_DIR and RELEASE_BUILD_DIR, each checked, and apart: a
    release empties its build folder and replaces its release folder, so
    neither may hold the other."""
    release_dir = check_one("release_dir", environ)
    build_dir = check_one("release_build_dir", environ)
    real_release, real_build = os.path.realpath(release_dir), os.path.realpath(build_dir)
    if os.path.commonpath([real_release, real_build]) in (real_release, real_build):
        raise Refused(f"RELEASE_DIR ({release_dir}) and RELEASE_BUILD_DIR ({build_dir}) "
                      "overlap: a release empties its build folder and replaces its release "
                      "folder whole; name two folders apart")
    return release_dir, build_dir


def check_signing(values, refused):
    """The signing settings taken together name one way of signing: a
    PKCS#12 file, a PEM certificate and key, a key on a token, or a file
    signed elsewhere; VARNOKE_SIGN_CA asks that the signature chain to it."""
    pkcs12, cert, key = values["sign_pkcs12"], values["sign_cert"], values["sign_key"]
    module = values["sign_pkcs11_module"]
    if module:
        if pkcs12:
            raise refused("sign_pkcs12", "name either VARNOKE_SIGN_PKCS12 or a key on a token "
                          "(VARNOKE_SIGN_PKCS11_MODULE), not both")
        if not key or not cert:
            raise refused("sign_pkcs11_module",
                          "VARNOKE_SIGN_PKCS11_MODULE needs VARNOKE_SIGN_KEY, the key's "
                          "pkcs11: URI, and VARNOKE_SIGN_CERT, its certificate (a PEM file "
                          "or a pkcs11: URI)")
        if not key.startswith("pkcs11:"):
            raise refused("sign_key", f"VARNOKE_SIGN_KEY '{key}' is not a pkcs11: URI, which "
                          "names a key or certificate on the token when "
                          "VARNOKE_SIGN_PKCS11_MODULE is given")
    elif key.startswith("pkcs11:") or cert.startswith("pkcs11:"):
        raise refused("sign_key" if key.startswith("pkcs11:") else "sign_cert",
                      "VARNOKE_SIGN_KEY or VARNOKE_SIGN_CERT is a pkcs11: URI: name the "
                      "token's PKCS#11 library in VARNOKE_SIGN_PKCS11_MODULE")
    elif pkcs12 and (cert or key):
        raise refused("sign_pkcs12", "name either VARNOKE_SIGN_PKCS12 or VARNOKE_SIGN_CERT "
                      "and VARNOKE_SIGN_KEY, not both")
    elif bool(cert) != bool(key):
        raise refused("sign_cert" if cert else "sign_key",
                      "VARNOKE_SIGN_CERT and VARNOKE_SIGN_KEY go together")
    signing = bool(pkcs12 or cert or key or module)
    if values["signed_exe"] and signing:
        raise refused("signed_exe", "name either VARNOKE_SIGNED_EXE (a setup.exe signed "
                      "elsewhere) or a key to sign with here, not both")
    if values["sign_ca"] and not signing and not values["signed_exe"]:
        raise refused("sign_ca", "VARNOKE_SIGN_CA is given but nothing is signed: name the "
                      "signing key, or VARNOKE_SIGNED_EXE")


def control_character(text):
    """The first control character of `text` as (position, U+XXXX), or None."""
    for position, character in enumerate(text, 1):
        if unicodedata.category(character) == "Cc":
            return position, f"U+{ord(character):04X}"
    return None


def refuse_control(variable, value):
    found = control_character(value)
    if found:
        raise Refused(f"{variable} holds a control character ({found[1]} at character "
                      f"{found[0]}): a setting is one line of printable text")


# -- secrets -----------------------------------------------------------------

# How long the password's descriptor may stay silent, and how much of it is
# read: a password or PIN is a line, not a file.
SECRET_SECONDS = 30
MAX_SECRET = 4096


class Secret:
    """The signing password or PIN (bytes; None when none was given) and the
    name of the setting that gave it, for the messages. Its bytes are
    never part of a message."""

    def __init__(self, value, name):
        self.value, self.name = value, name


def take_secret(environ):
    """Takes the password or PIN out of `environ` (os.environ: the
    environment every child process inherits), so that no program started
    afterwards has it. Returns {variable: bytes} of those given."""
    taken = {}
    for variable in ("VARNOKE_SIGN_PASSWORD", "VARNOKE_SIGN_PIN"):
        value = environ.pop(variable, None)
        if value:
            taken[variable] = os.fsencode(value)
    return taken


def read_secret(taken, values, product=None, seconds=SECRET_SECONDS):
    """The Secret of a release: from the environment (`taken`, by
    take_secret) or from the checked descriptor, read whole with a bound
    of `seconds` and closed at once, one line end taken off."""
    if len(taken) > 1:
        raise Refused("give the PIN either in VARNOKE_SIGN_PIN or in VARNOKE_SIGN_PASSWORD, "
                      "not both")
    fd = values.get("sign_password_fd", "")
    if fd and taken:
        raise Refused("give the password either in the environment (VARNOKE_SIGN_PASSWORD) "
                      "or through VARNOKE_SIGN_PASSWORD_FD, not both")
    if taken:
        name, value = next(iter(taken.items()))
    elif fd:
        from_file = values.get("origins", {}).get("sign_password_fd") == "product file"
        name = f"{product}: sign_password_fd" if from_file else "VARNOKE_SIGN_PASSWORD_FD"
        try:
            check_fd_open(fd)
        except Refused as refusal:
            raise Refused(f"{product}: sign_password_fd: {refusal}" if from_file else
                          str(refusal))
        value = read_descriptor(int(fd), name, seconds)
        if value.endswith(b"\r\n"):
            value = value[:-2]
        elif value.endswith(b"\n"):
            value = value[:-1]  # the line's end a here-string or a file adds
    else:
        return Secret(None, "VARNOKE_SIGN_PASSWORD")
    if b"\n" in value or b"\r" in value:
        raise Refused(f"{name} holds a line break: openssl, which checks the certificate, "
                      "reads a password only up to the first one; give the file a password "
                      "on one line")
    for position, byte in enumerate(value, 1):
        if byte < 0x20 or byte == 0x7F:
            raise Refused(f"{name} holds a control character at character {position}: a "
                          "password or PIN is one line of printable text")
    return Secret(value, name)


def read_descriptor(fd, name, seconds):
    """All a descriptor gives until its end, at most MAX_SECRET bytes and
    within `seconds`; the descriptor is closed on every way out."""
    data = b""
    deadline = time.monotonic() + seconds
    try:
        while True:
            left = deadline - time.monotonic()
            ready = select.select([fd], [], [], max(left, 0))[0] if left > 0 else []
            if not ready:
                raise Refused(f"{name}: nothing came through descriptor {fd} within "
                              f"{seconds} s: give it a file or a here-string "
                              f"({fd}<passwordfile or {fd}<<<\"$SECRET\"), whose end "
                              "comes with it")
            chunk = os.read(fd, MAX_SECRET + 1 - len(data))
            if not chunk:
                return data
            data += chunk
            if len(data) > MAX_SECRET:
                raise Refused(f"{name}: descriptor {fd} gives more than {MAX_SECRET} "
                              "bytes: a password or PIN is one line")
    finally:
        os.close(fd)


# -- names made from the settings ---------------------------------------------

def caption(product):
    """The notice's caption, and the name the signature shows."""
    return f"{product} Setup"


def file_stem(product):
    """The product's name as the release's files carry it: every byte of its
    UTF-8 but letters, digits, dot, dash and underscore made an underscore.
    It may start with a dash: give it after "--" or as a path."""
    kept = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-"
    return "".join(chr(b) if b in kept else "_" for b in product.encode("utf-8"))


def image_name(product):
    """The CD image's file name."""
    return file_stem(product) + "-setup.iso"


def download_name(product):
    """The download's file name."""
    return file_stem(product) + "-setup.zip"


def buildinfo_name(product):
    """The build-information file's name."""
    return file_stem(product) + "-setup.buildinfo"


def download_folder(product):
    """The download's one top folder: the caption, with the characters no
    Windows name holds made underscores and its end's dots and blanks
    dropped."""
    name = "".join("_" if c in '<>:"/\\|?*' else c for c in caption(product))
    return name.rstrip(". ") or "Setup"


class Architecture:
    """What an architecture's build needs: its build folder's name (under
    the build folder), its CMake toolchain file, its Wine prefix's
    architecture and the demo's prefix folder."""

    def __init__(self, name, folder, toolchain, wine_arch, prefix):
        self.name, self.folder, self.toolchain = name, folder, toolchain
        self.wine_arch, self.prefix = wine_arch, prefix


ARCHITECTURES = {
    "x86": Architecture("x86", "win", "cmake/mingw-i686.cmake", "win32", "wine-prefix"),
    "x64": Architecture("x64", "win64", "cmake/mingw-x86_64.cmake", "win64", "wine-prefix64"),
}


def architecture(arch):
    return ARCHITECTURES.get(arch, ARCHITECTURES[BY_KEY["arch"].default])


def shown(value):
    """A path inside the repository relative to it, as the README names it."""
    if os.path.isabs(value) and os.path.commonpath([ROOT, value]) == ROOT:
        return os.path.relpath(value, ROOT)
    return value


def settings_line(values, cd_dir=False):
    """The one line every build prints: each setting's value and where it
    came from (product file, environment, command line or default)."""
    origins = values.get("origins", {})
    parts = []
    for key, label in LINE + ([("cd_dir", "setup folder")] if cd_dir else []):
        parts.append(f"{label} {shown(values[key])} ({origins.get(key, 'default')})")
    for key, label in LINE_WHEN_GIVEN + (RELEASE_LINE_WHEN_GIVEN if cd_dir else []):
        if key in origins and values[key]:
            parts.append(f"{label} {shown(values[key])} ({origins[key]})")
    return "==> settings: " + ", ".join(parts)


def read_given_dir(folder):
    """CMake's -D settings: one file per VARNOKE_ name, holding the value."""
    given = {}
    for setting in SETTINGS:
        path = os.path.join(folder, setting.variable)
        if setting.kind != "secret" and os.path.exists(path):
            with open(path, "rb") as f:
                value = languages.from_argument(setting.variable, os.fsdecode(f.read()))
            given[setting.key] = (value, "command line", ROOT)
    return given


def table_markdown():
    lines = ["| Setting | Product file key | Default | What it is |", "|---|---|---|---|"]
    for setting in SETTINGS:
        default = f"`{setting.default}`" if setting.default else "(none)"
        if setting.kind == "secret":
            default = "environment only"
        key = f"`{setting.key}`" if setting.in_file else "(environment only)"
        if setting.key == "source_date_epoch":
            default = "the last commit's time"
        lines.append(f"| `{setting.variable}` | {key} | {default} | "
                     f"{setting.help} |")
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(prog="settings")
    commands = parser.add_subparsers(dest="command", required=True)
    check = commands.add_parser("check")
    check.add_argument("--out")
    check.add_argument("--release", action="store_true")
    check.add_argument("--line", action="store_true")
    check.add_argument("--cd-dir", action="store_true")
    check.add_argument("--given-dir")
    line = commands.add_parser("line")
    line.add_argument("json")
    line.add_argument("--cd-dir", action="store_true")
    get = commands.add_parser("get")
    get.add_argument("key")
    arch_build = commands.add_parser("arch-build")
    arch_build.add_argument("arch", nargs="?")
    commands.add_parser("keys")
    args = parser.parse_args(argv)
    try:
        if args.command == "check":
            if args.given_dir:
                given = read_given_dir(args.given_dir)
            else:
                given = read_given(os.environ, os.environ.get("SETTINGS_ORIGINS", ""))
            values = resolve(given, release=args.release,
                             product=os.environ.get("PRODUCT"))
            if args.out:
                write_text(args.out, json.dumps(values, ensure_ascii=False) + "\n", "utf-8")
            if args.line:
                print(settings_line(values, args.cd_dir), flush=True)
        elif args.command == "line":
            with open(args.json, encoding="utf-8") as f:
                print(settings_line(json.load(f), args.cd_dir), flush=True)
        elif args.command == "get":
            given = read_given(os.environ)
            value = given.get(args.key, (BY_KEY[args.key].default,))[0]
            if args.key == "source_date_epoch" and value == "":
                value = default_epoch()
            sys.stdout.write(value)
        elif args.command == "arch-build":
            # The build folder and toolchain of the architecture given
            # (unchecked: the build's own check refuses a wrong one).
            if args.arch:
                arch = architecture(args.arch)
            else:
                given = read_given(os.environ)
                arch = architecture(given.get("arch", (BY_KEY["arch"].default,))[0])
            sys.stdout.write(f"{arch.folder} {arch.toolchain}")
        elif args.command == "keys":
            sys.stdout.write(table_markdown())
    except Refused as refusal:
        print(refusal, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
