#!/usr/bin/python3
"""Checks a setup.exe that was signed elsewhere before a release ships it.

usage (from the repository's root):
  python3 -m scripts.signed_exe signature FILE --name SHOWN [--ca CA.pem]
  python3 -m scripts.signed_exe build FILE FRESH.exe VENDOR_SETTINGS_JSON --name SHOWN
      --work DIR

"signature": FILE carries an Authenticode signature whose digest is the
file's own, and which its signer's certificate verifies; with --ca, the
certificate chains to CA.pem too. osslsigncode verify fails whenever the
chain does, and has no mode that checks the digest alone, so its digest
lines are read whatever it returns.

"build": FILE without its signature (osslsigncode remove-signature, into
DIR) is, byte for byte, FRESH.exe, the unsigned setup.exe just built with
the same settings. When it is not, the refusal names what differs where it
can tell: the architecture, the product's texts (VENDOR_SETTINGS_JSON holds
those of this build), or the first changed byte and where it lies.

SHOWN is the file's name as the vendor gave it (VARNOKE_SIGNED_EXE), for the
messages. Exit status 0 when the file passes, 1 with one line on standard
error when it does not. The osslsigncode program is the one on PATH, as for
the release's signing.
"""
import argparse
import json
import os
import re
import struct
import subprocess
import sys

MACHINES = {0x14C: "x86", 0x8664: "x64"}
# The settings whose texts the launcher carries, as the build names them.
TEXTS = [("product_name", "product name"), ("support_email", "support address"),
         ("inf_name", "install file"), ("company", "company"),
         ("description", "description"), ("copyright", "copyright"),
         ("version", "version")]


class Refused(Exception):
    pass


def osslsigncode(*args):
    program = "osslsigncode"
    try:
        return subprocess.run([program, *args], capture_output=True, text=True,
                              errors="replace")
    except OSError as e:
        raise Refused("cannot run %s: %s (Debian package osslsigncode)"
                      % (program, e.strerror))


def check_signature(path, shown, ca):
    result = osslsigncode("verify", *(["-CAfile", ca] if ca else []), "-in", path)
    text = result.stdout + result.stderr
    current = re.findall(r"^Current message digest\s*:\s*([0-9A-Fa-f]+)", text, re.M)
    calculated = re.findall(r"^Calculated message digest\s*:\s*([0-9A-Fa-f]+)", text, re.M)
    if "No signature found" in text:
        raise Refused("%s carries no Authenticode signature (VARNOKE_SIGNED_EXE): sign it "
                      "first, or name the signing key instead" % shown)
    if not current or len(current) != len(calculated):
        last = [line for line in text.splitlines() if line.strip()]
        raise Refused("%s is not a signed program osslsigncode can read (VARNOKE_SIGNED_EXE): %s"
                      % (shown, last[0] if last else "no output"))
    for index, (signed, actual) in enumerate(zip(current, calculated)):
        if signed.upper() != actual.upper():
            raise Refused("%s was changed after it was signed (VARNOKE_SIGNED_EXE): its "
                          "signature%s is for the digest %s, the file's is %s"
                          % (shown, " %d" % index if index else "", signed, actual))
    # A signature the signer's own key did not make (bytes changed in the
    # signature itself) fails whatever the chain.
    if re.search(r"signature failure|PKCS7_signatureVerify", text):
        raise Refused("%s carries a broken signature (VARNOKE_SIGNED_EXE): its signer's "
                      "certificate does not verify it" % shown)
    if ca and result.returncode != 0:
        reason = re.search(r"Verify error: *(.+)", text) or re.search(r"Error: *(.+)", text)
        raise Refused("the signature of %s does not verify against %s (VARNOKE_SIGN_CA): %s"
                      % (shown, ca, reason.group(1).strip() if reason else
                         text.strip().splitlines()[-1]))


def pe_layout(data):
    """(machine, [(name, file offset, size)] of the headers and sections,
    the file offset of the checksum), or (None, [], None) when data is no PE
    image."""
    try:
        pe, = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            return None, [], None
        machine, sections = struct.unpack_from("<HH", data, pe + 4)
        optional_size, = struct.unpack_from("<H", data, pe + 20)
        headers, = struct.unpack_from("<I", data, pe + 24 + 60)
        layout = [("the headers", 0, headers)]
        table = pe + 24 + optional_size
        for i in range(sections):
            entry = table + 40 * i
            name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
            raw_size, raw_offset = struct.unpack_from("<II", data, entry + 16)
            layout.append(("section " + name, raw_offset, raw_size))
        return machine, layout, pe + 24 + 64
    except struct.error:
        return None, [], None


def encodings(text):
    """The forms a text may take in the image: its bytes in the ANSI and
    UTF-8 forms, and UTF-16 as the resources and wide notices hold it."""
    forms = set()
    for codec in ("cp1252", "utf-8", "utf-16-le"):
        try:
            forms.add(text.encode(codec))
        except UnicodeEncodeError:
            pass
    return forms


def where(layout, offset):
    for name, start, size in reversed(layout):
        if start <= offset < start + size:
            return name
    return "past the sections"


def compare_build(path, fresh, settings_json, shown, work):
    stripped = os.path.join(work, "signature-removed.exe")
    if os.path.exists(stripped):  # osslsigncode 2.5 writes no file that exists
        os.remove(stripped)
    result = osslsigncode("remove-signature", "-in", path, "-out", stripped)
    if result.returncode != 0 or not os.path.isfile(stripped):
        raise Refused("cannot remove the signature of %s to compare it with this build "
                      "(VARNOKE_SIGNED_EXE): %s"
                      % (shown, " ".join((result.stdout + result.stderr).split()[-12:])))
    with open(stripped, "rb") as f:
        theirs = f.read()
    with open(fresh, "rb") as f:
        ours = f.read()
    if theirs == ours:
        return
    prefix = "%s is not this build (VARNOKE_SIGNED_EXE): " % shown
    their_machine, _, _ = pe_layout(theirs)
    our_machine, layout, checksum = pe_layout(ours)
    if their_machine != our_machine:
        raise Refused(prefix + "it is a program for another architecture (%s; this build is "
                      "%s, VARNOKE_ARCH)" % (MACHINES.get(their_machine, "unknown"),
                                             MACHINES.get(our_machine, "unknown")))
    with open(settings_json) as f:
        settings = json.load(f)
    missing = []
    for key, label in TEXTS:
        value = settings.get(key) or ""
        forms = [form for form in encodings(value) if form in ours]
        if value and forms and not any(form in theirs for form in forms):
            missing.append("%s '%s'" % (label, value))
    if missing:
        raise Refused(prefix + "it holds another product's texts (it lacks this build's %s); "
                      "build and sign it with the same settings" % ", ".join(missing))
    # The checksum follows every other byte, so a changed byte is named
    # where it lies, and the checksum only when nothing else differs.
    differ = [i for i, (a, b) in enumerate(zip(theirs, ours)) if a != b]
    changed = [i for i in differ if checksum is None or not checksum <= i < checksum + 4]
    if len(theirs) != len(ours) and not changed:
        raise Refused(prefix + "it is %d bytes without its signature, this build %d bytes"
                      % (len(theirs), len(ours)))
    first, count = (changed or differ)[0], len(changed or differ)
    raise Refused(prefix + "a changed byte at offset 0x%X, in %s (0x%02X; this build has "
                  "0x%02X)%s" % (first, where(layout, first), theirs[first], ours[first],
                                 "" if count == 1 else ", and %d more bytes differ"
                                 % (count - 1)))


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    signature = commands.add_parser("signature")
    signature.add_argument("file")
    signature.add_argument("--name", required=True)
    signature.add_argument("--ca")
    build = commands.add_parser("build")
    build.add_argument("file")
    build.add_argument("fresh")
    build.add_argument("settings_json")
    build.add_argument("--name", required=True)
    build.add_argument("--work", required=True)
    args = parser.parse_args()
    try:
        if args.command == "signature":
            check_signature(args.file, args.name, args.ca)
        else:
            compare_build(args.file, args.fresh, args.settings_json, args.name, args.work)
    except Refused as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
