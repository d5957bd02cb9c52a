#!/usr/bin/python3
"""The files the launcher's build compiles, written from checked settings:
vendor_settings.h (the product's name, install file and address),
vendor_notices.h (the notices in the user's language, as UTF-16 texts),
vendor_resources.rc (the version details and the manifest, when asked
for), setup.manifest, and vendor-settings.json, which the programs that
run the built launcher read.

usage (from the repository's root; CMake runs it):
  python3 -m tools.buildfiles write JSON OUT_DIR
  python3 -m tools.buildfiles write-default OUT_DIR [NOTICES_FOLDER]

write takes the checked values (tools/settings.py check --out) and writes
every file; write-default writes vendor_settings.h (and with a folder of
notices vendor_notices.h) for the default product, as the host tests use
it. Every text goes into C++ and the resource script as \\x escapes or
checked ASCII, so that no byte of a value can break the source.
"""
import argparse
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)
from tools import languages, settings  # noqa: E402
from tools.kitfiles import Refused, write_text  # noqa: E402


def utf16_literal(text):
    """A char16_t literal that spells every UTF-16 unit as a four-digit \\x
    escape (a character beyond the basic plane as its surrogate pair), so
    that the source stays ASCII and no byte of a text can end the literal."""
    data = text.encode("utf-16-le", "surrogatepass")
    units = [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]
    return 'u"' + "".join(f"\\x{u:04X}" for u in units) + '"'


def notices_header(folder, inf, email, product):
    notices = languages.read_notices(folder, inf, email)
    out = ["// The notice in each language the vendor wrote, and its caption, in",
           "// UTF-16. Written by the build (tools/buildfiles.py) from the files of",
           "// VARNOKE_NOTICES: do not edit. The first is the English one, shown",
           "// when the user's language has none.",
           "#ifndef SETUP_VENDOR_NOTICES_H",
           "#define SETUP_VENDOR_NOTICES_H",
           "",
           '#include "launcher/notice.h"',
           "",
           "constexpr char16_t LocalNoticeCaption[] =",
           f"    {utf16_literal(settings.caption(product))};",
           "",
           "constexpr LocalNotice LocalNotices[] = {"]
    for notice in notices:
        caption = ("LocalNoticeCaption" if notice.caption is None
                   else utf16_literal(notice.caption))
        direction = "true" if notice.right_to_left else "false"
        out.append(f"    // {notice.name}: {languages.TAGS[notice.tag][1]}"
                   + (", right to left" if notice.right_to_left else ""))
        out.append(f"    {{0x{notice.language:04X}, {direction}, {caption},")
        out.append(f"     {utf16_literal(notice.text)}}},")
    out += ["};", "", "#endif", ""]
    return "\n".join(out)


def rc_literal(text):
    """A wide string of the resource script that spells every UTF-16 unit
    as a \\x escape: ASCII whatever the text, read the same in any code
    page, and no quote or backslash of the text can end it."""
    return "L" + utf16_literal(text)[1:]


def resources_rc(version, company, description, copyright, product, manifest):
    """The part of the resource script the settings add: the version details
    when `version` is given, the manifest resource when `manifest` names
    its file. Empty of resources otherwise."""
    out = ["// Resources from the vendor's settings. Generated: do not edit."]
    if version or manifest:
        out.append("LANGUAGE 0x09, 0x01 // English (United States)")
    if version:
        numbers = [str(int(n)) for n in version.split(".")]
        fixed = ",".join(numbers + ["0"] * (4 - len(numbers)))
        strings = [("CompanyName", company),
                   ("FileDescription", description or settings.caption(product)),
                   ("FileVersion", version), ("InternalName", "setup"),
                   ("LegalCopyright", copyright), ("OriginalFilename", "setup.exe"),
                   ("ProductName", product), ("ProductVersion", version)]
        out += ["1 VERSIONINFO",
                f"FILEVERSION {fixed}",
                f"PRODUCTVERSION {fixed}",
                "FILEFLAGSMASK 0x3F",
                "FILEFLAGS 0x0",
                "FILEOS 0x40004 // VOS_NT_WINDOWS32",
                "FILETYPE 0x1 // VFT_APP",
                "FILESUBTYPE 0x0",
                "BEGIN",
                '  BLOCK "StringFileInfo"',
                "  BEGIN",
                "    // US English, UTF-16",
                '    BLOCK "040904B0"',
                "    BEGIN"]
        for key, value in strings:
            if value:
                out.append(f'      VALUE "{key}", {rc_literal(value)}')
        out += ["    END",
                "  END",
                '  BLOCK "VarFileInfo"',
                "  BEGIN",
                '    VALUE "Translation", 0x409, 1200',
                "  END",
                "END"]
    if manifest:
        out += ["// CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST",
                f'1 24 "{manifest}"']
    return "\n".join(out) + "\n"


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


def write_build_files(values, out):
    """The files the launcher's build compiles, and the JSON beside it."""
    os.makedirs(out, exist_ok=True)
    product, email, inf = values["product_name"], values["support_email"], values["inf_name"]
    if values["notices"]:
        # Shown in UTF-16 from vendor_notices.h; the ANSI texts keep ASCII.
        write_text(os.path.join(out, "vendor_notices.h"),
                   notices_header(values["notices"], inf, email, product))
    write_text(os.path.join(out, "vendor_settings.h"),
               vendor_header(email, product, inf), "utf-8")
    manifest = ""
    if values["manifest"] != "none":
        level = "requireAdministrator" if values["manifest"] == "admin" else "asInvoker"
        with open(os.path.join(settings.ROOT, "resources", "setup.manifest.in"), encoding="utf-8") as f:
            write_text(os.path.join(out, "setup.manifest"),
                       f.read().replace("@EXECUTION_LEVEL@", level), "utf-8")
        manifest = "setup.manifest"
    write_text(os.path.join(out, "vendor_resources.rc"),
               resources_rc(values["version"], values["company"],
                                       values["description"], values["copyright"], product,
                                       manifest))
    write_text(os.path.join(out, "vendor-settings.json"),
               json.dumps({key: values[key] for key in settings.BUILD_KEYS}, ensure_ascii=False) + "\n",
               "utf-8")


def write_default(out, notices=None):
    os.makedirs(out, exist_ok=True)
    write_text(os.path.join(out, "vendor_settings.h"),
               vendor_header(settings.DEFAULT_EMAIL, settings.DEFAULT_PRODUCT,
                             settings.DEFAULT_INF))
    if notices:
        folder = os.path.join(settings.ROOT, notices)
        write_text(os.path.join(out, "vendor_notices.h"),
                   notices_header(folder, settings.DEFAULT_INF, settings.DEFAULT_EMAIL,
                                  settings.DEFAULT_PRODUCT))


def main(argv=None):
    parser = argparse.ArgumentParser(prog="buildfiles")
    commands = parser.add_subparsers(dest="command", required=True)
    write = commands.add_parser("write")
    write.add_argument("json")
    write.add_argument("out")
    default = commands.add_parser("write-default")
    default.add_argument("out")
    default.add_argument("notices", nargs="?")
    args = parser.parse_args(argv)
    try:
        if args.command == "write":
            with open(args.json, encoding="utf-8") as f:
                write_build_files(json.load(f), args.out)
        else:
            write_default(args.out, args.notices)
    except Refused as refusal:
        print(refusal, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
