#!/usr/bin/python3
"""The vendor's settings: every one known once, in SETTINGS below (its key,
type, default, rule and help), read from a product file, the environment
and make's command line, checked before anything is built, and written
once for the build.

usage (from the repository's root):
  python3 -m tools.settings check [--out JSON] [--release] [--line [--cd-dir]]
                                  [--env0 FILE]
  python3 -m tools.settings check --given-dir DIR --out JSON
  python3 -m tools.settings write JSON OUT_DIR
  python3 -m tools.settings write-default OUT_DIR [NOTICES_FOLDER]
  python3 -m tools.settings line JSON [--cd-dir]
  python3 -m tools.settings get KEY
  python3 -m tools.settings keys

check reads the product file PRODUCT names (a TOML file whose keys are the
settings' names without VARNOKE_, in lower case), then the VARNOKE_*
variables of the environment, each overriding the file; a variable that is
empty counts as not given. SETTINGS_ORIGINS (set by the Makefile) tells a
value of make's command line from one of the environment, for the settings
line. Each refusal is one line on stderr, exit status 1. --out writes the
checked values as JSON (paths absolute), which the build takes as they are;
--env0 writes them as NUL-separated name and value pairs for
scripts/release.sh; --release refuses what only a shipped product must not
have (another product's support address). With --given-dir the values are
the files of DIR, one per VARNOKE_ name (CMake's -D settings), and neither
the environment nor a product file is read.

write takes checked values and writes the files the build compiles:
vendor_settings.h, vendor_resources.rc, setup.manifest, vendor_notices.h
and vendor-settings.json, which the programs that run the built launcher
read. write-default writes vendor_settings.h (and with a folder of notices
vendor_notices.h) for the default product, as the host tests use it.
line prints the settings line of checked values (JSON); get prints one
setting as given, or its default, unchecked (the Makefile
picks the build folder by the architecture); keys prints the table as
Markdown.
"""
import argparse
import difflib
import json
import os
import re
import shlex
import sys
import tomllib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import vendortext  # noqa: E402
from vendortext import Refused  # noqa: E402


class Setting:
    """One row of the table. `kind` is the value's type: text, path (a
    file), folder, choice, number or secret; `rule(value, values)` checks
    a value (all values given so far at hand) and returns it, normalised;
    paths are made absolute before the rule sees them."""

    def __init__(self, key, kind, default, rule, help, choices=()):
        self.key, self.kind, self.default = key, kind, default
        self.rule, self.help, self.choices = rule, help, choices

    @property
    def variable(self):
        return "VARNOKE_" + self.key.upper()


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
        vendortext.check_text("VARNOKE_PRODUCT_NAME", 40, value)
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
    if not os.path.isfile(path):
        raise Refused(f"VARNOKE_ICON: no such file: {path}")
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
        import icontool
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
    vendortext.check_text("VARNOKE_COMPANY", 80, value)
    return value


def check_detail(variable):
    def rule(value, values):
        vendortext.check_text(variable, 120, value)
        return value
    return rule


def check_notices(path, values):
    # The notice-folder reader is tools/vendortext.py's; a line's length is
    # checked with the install file and address filled in.
    vendortext.read_notices(path, values["inf_name"], values["support_email"])
    return path


def check_positive(variable, what):
    def rule(value, values):
        if not re.fullmatch(r"[1-9][0-9]*", str(value)):
            raise Refused(f"{variable} '{value}' is not {what}")
        return str(value)
    return rule


def check_fd(value, values):
    if not re.fullmatch(r"[0-9]+", str(value)) or int(value) < 3:
        raise Refused(f"VARNOKE_SIGN_PASSWORD_FD '{value}' is not a file descriptor for the "
                      "password: a number from 3 up (0 to 2 are make's own streams)")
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
    # Signing: read here, checked against the certificate or token by
    # scripts/release.sh.
    Setting("sign_pkcs12", "path", "", keep,
            "A PKCS#12 (.pfx, .p12) file with the code-signing certificate and key"),
    Setting("sign_cert", "path", "", keep,
            "A PEM certificate (chain), with sign_key; with sign_pkcs11_module also the "
            "pkcs11: URI of the certificate on the token"),
    Setting("sign_key", "path", "", keep,
            "The PEM private key of sign_cert; with sign_pkcs11_module the pkcs11: URI of "
            "the key on the token"),
    Setting("sign_pkcs11_module", "path", "", keep,
            "The PKCS#11 module of a hardware token that holds the key"),
    Setting("sign_password_fd", "number", "", check_fd,
            "A file descriptor the signing password is read from (e.g. 3)"),
    Setting("sign_purpose", "choice", "auto",
            check_choice(lambda: BY_KEY["sign_purpose"],
                         "VARNOKE_SIGN_PURPOSE '{value}' is none of auto, individual or "
                         "commercial"),
            "The signature's purpose: auto, individual or commercial",
            choices=("auto", "individual", "commercial")),
    Setting("signed_exe", "path", "", keep,
            "A setup.exe signed elsewhere, shipped instead of signing here"),
    Setting("sign_ca", "path", "", keep,
            "The certificate authority's certificate the signature is checked against"),
    Setting("sign_timestamp_url", "text", "", keep,
            "An RFC 3161 time-stamp server (optional)"),
    Setting("sign_timestamp_seconds", "number", "60",
            check_positive("VARNOKE_SIGN_TIMESTAMP_SECONDS", "a number of seconds"),
            "How long signing may wait for the time-stamp server"),
    # Secrets are known so that a product file holding one is refused:
    # they reach the signing tools only from the environment or a
    # descriptor, never from a file kept under version control.
    Setting("sign_password", "secret", "", keep,
            "The signing password: only in the environment or through sign_password_fd"),
    Setting("sign_pin", "secret", "", keep,
            "A token's PIN, as sign_password: only in the environment or through "
            "sign_password_fd"),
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


# -- reading --------------------------------------------------------------

TOML_TYPES = {str: "a string", int: "an integer", float: "a number", bool: "true or false",
              list: "an array", dict: "a table"}


def read_product_file(path):
    """{key: (value, folder)} from a product file, each checked for its
    type; relative paths are taken from the file's own folder."""
    try:
        with open(path, "rb") as f:
            data = tomllib.load(f)
    except OSError as error:
        raise Refused(f"{path}: cannot read the product file ({error.strerror})")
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
        if is_path(setting, value):
            value = os.path.normpath(os.path.join(folder, value))
        if value == "" and setting.default == "":
            values[key] = ""
            continue
        try:
            values[key] = setting.rule(value, values)
        except Refused as refusal:
            if origin == "product file":
                raise Refused(f"{product}: {key}: {refusal}")
            raise
    def refused(key, message):
        """A refusal of settings taken together, naming the product file
        and the key when the value that meets the refusal came from it."""
        if given.get(key, (None, None))[1] == "product file":
            return Refused(f"{product}: {key}: {message}")
        return Refused(message)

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
    values["origins"] = {key: given[key][1] for key in given if key in values}
    return values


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


# -- writing --------------------------------------------------------------

def c_string(text):
    """A C string literal's contents: the checked values hold no quote,
    backslash or control character; a question mark is escaped so that no
    pair of them can read as a trigraph."""
    return text.replace("?", "\\?")


def vendor_header(email, product, inf):
    return ("// The vendor's settings, written by the build (tools/settings.py) after\n"
            "// checking each against an allow-list. Generated: do not edit.\n"
            "#ifndef SETUP_VENDOR_SETTINGS_H\n"
            "#define SETUP_VENDOR_SETTINGS_H\n\n"
            f'#define VARNOKE_SUPPORT_EMAIL "{c_string(email)}"\n'
            f'#define VARNOKE_PRODUCT_NAME "{c_string(product)}"\n'
            f'#define VARNOKE_INF_NAME "{c_string(inf)}"\n\n'
            "#endif\n")


def write_text(path, text, encoding="ascii"):
    """Writes `text` unless the file holds it already, so that a new
    configure rebuilds nothing."""
    data = text.encode(encoding)
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    with open(path, "wb") as f:
        f.write(data)


def write_build_files(values, out):
    """The files the launcher's build compiles, and the JSON beside it."""
    os.makedirs(out, exist_ok=True)
    product, email, inf = values["product_name"], values["support_email"], values["inf_name"]
    if values["notices"]:
        # Shown in UTF-16 from vendor_notices.h; the ANSI texts keep ASCII.
        write_text(os.path.join(out, "vendor_notices.h"),
                   vendortext.notices_header(values["notices"], inf, email, product))
    write_text(os.path.join(out, "vendor_settings.h"),
               vendor_header(email, product, inf), "utf-8")
    manifest = ""
    if values["manifest"] != "none":
        level = "requireAdministrator" if values["manifest"] == "admin" else "asInvoker"
        with open(os.path.join(ROOT, "resources", "setup.manifest.in"), encoding="utf-8") as f:
            write_text(os.path.join(out, "setup.manifest"),
                       f.read().replace("@EXECUTION_LEVEL@", level), "utf-8")
        manifest = "setup.manifest"
    write_text(os.path.join(out, "vendor_resources.rc"),
               vendortext.resources_rc(values["version"], values["company"],
                                       values["description"], values["copyright"], product,
                                       manifest))
    write_text(os.path.join(out, "vendor-settings.json"),
               json.dumps({key: values[key] for key in BUILD_KEYS}, ensure_ascii=False) + "\n",
               "utf-8")


def write_default(out, notices=None):
    os.makedirs(out, exist_ok=True)
    write_text(os.path.join(out, "vendor_settings.h"),
               vendor_header(DEFAULT_EMAIL, DEFAULT_PRODUCT, DEFAULT_INF))
    if notices:
        folder = os.path.join(ROOT, notices)
        write_text(os.path.join(out, "vendor_notices.h"),
                   vendortext.notices_header(folder, DEFAULT_INF, DEFAULT_EMAIL,
                                             DEFAULT_PRODUCT))


def read_given_dir(folder):
    """CMake's -D settings: one file per VARNOKE_ name, holding the value."""
    given = {}
    for setting in SETTINGS:
        path = os.path.join(folder, setting.variable)
        if setting.kind != "secret" and os.path.exists(path):
            with open(path, "rb") as f:
                value = vendortext.from_argument(setting.variable, os.fsdecode(f.read()))
            given[setting.key] = (value, "command line", ROOT)
    return given


def table_markdown():
    lines = ["| Setting | Product file key | Default | What it is |", "|---|---|---|---|"]
    for setting in SETTINGS:
        default = f"`{setting.default}`" if setting.default else "(none)"
        if setting.kind == "secret":
            default = "environment only"
        lines.append(f"| `{setting.variable}` | `{setting.key}` | {default} | "
                     f"{setting.help} |")
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(prog="settings")
    commands = parser.add_subparsers(dest="command", required=True)
    check = commands.add_parser("check")
    check.add_argument("--out")
    check.add_argument("--env0")
    check.add_argument("--release", action="store_true")
    check.add_argument("--line", action="store_true")
    check.add_argument("--cd-dir", action="store_true")
    check.add_argument("--given-dir")
    write = commands.add_parser("write")
    write.add_argument("json")
    write.add_argument("out")
    default = commands.add_parser("write-default")
    default.add_argument("out")
    default.add_argument("notices", nargs="?")
    line = commands.add_parser("line")
    line.add_argument("json")
    line.add_argument("--cd-dir", action="store_true")
    get = commands.add_parser("get")
    get.add_argument("key")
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
            if args.env0:
                pairs = [(BY_KEY[key].variable, values[key]) for key in values
                         if key in BY_KEY]
                with open(args.env0, "wb") as f:
                    for name, value in pairs:
                        f.write(os.fsencode(name) + b"\0" + os.fsencode(value) + b"\0")
            if args.line:
                print(settings_line(values, args.cd_dir), flush=True)
        elif args.command == "write":
            with open(args.json, encoding="utf-8") as f:
                write_build_files(json.load(f), args.out)
        elif args.command == "line":
            with open(args.json, encoding="utf-8") as f:
                print(settings_line(json.load(f), args.cd_dir), flush=True)
        elif args.command == "write-default":
            write_default(args.out, args.notices)
        elif args.command == "get":
            given = read_given(os.environ)
            sys.stdout.write(given.get(args.key, (BY_KEY[args.key].default,))[0])
        elif args.command == "keys":
            sys.stdout.write(table_markdown())
    except Refused as refusal:
        print(refusal, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
