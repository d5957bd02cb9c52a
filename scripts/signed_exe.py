#!/usr/bin/python3
"""Checks a setup.exe that was signed elsewhere before a release ships it.

usage (from the repository's root):
  python3 -m scripts.signed_exe signature FILE --name SHOWN [--ca CA.pem]
  python3 -m scripts.signed_exe build FILE FRESH.exe VENDOR_SETTINGS_JSON --name SHOWN
      --work DIR

"signature": FILE is signed as Windows would trust it. Its certificate
table holds one Authenticode signature and, after it, nothing but zeros up
to the 8-byte alignment (what Windows accepts with its padding check on),
and ends the file; its signatures carry no unauthenticated attribute but
time stamps and nested signatures; each signature, the primary and every
nested one, is for the file's digest and made by its signer's key, and with
--ca, chains to CA.pem; the PE checksum is the file's. The structure is
read here; osslsigncode judges each signature alone (it accepts a file when
any one of its signatures verifies).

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
import array
import json
import os
import re
import stat
import struct
import subprocess
import sys
import tempfile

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


# What an Authenticode signature is made of, by object identifier.
SIGNED_DATA = "1.2.840.113549.1.7.2"
INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
# The unauthenticated attributes a signature may carry besides its nested
# signatures: a time stamp, as Authenticode's counter-signature or RFC 3161.
TIME_STAMPS = {"1.2.840.113549.1.9.6", "1.3.6.1.4.1.311.3.3.1"}
CERT_REVISION_2_0, CERT_TYPE_PKCS_SIGNED_DATA = 0x0200, 0x0002
SECURITY_DIRECTORY = 4


class Malformed(Exception):
    """Bytes that do not read as ASN.1; the text says where they fail."""


def element(data, pos, end):
    """(tag, start, content start, content end, next) of the ASN.1 element
    at pos, which must end by end. Lengths are DER's or BER's indefinite
    form (read up to its end-of-contents)."""
    if pos + 2 > end:
        raise Malformed("an element cut short at byte %d" % pos)
    tag, first = data[pos], data[pos + 1]
    if tag & 0x1F == 0x1F:
        raise Malformed("a tag in the long form at byte %d" % pos)
    content = pos + 2
    if first == 0x80:
        if not tag & 0x20:
            raise Malformed("an indefinite length on a primitive at byte %d" % pos)
        inner = content
        while inner + 2 > end or data[inner:inner + 2] != b"\0\0":
            if inner + 2 > end:
                raise Malformed("no end-of-contents for the element at byte %d" % pos)
            inner = element(data, inner, end)[4]
        return tag, pos, content, inner, inner + 2
    length = first
    if first > 0x80:
        size = first & 0x7F
        if size > 4 or content + size > end:
            raise Malformed("a length of %d bytes at byte %d" % (size, pos))
        length = int.from_bytes(data[content:content + size], "big")
        content += size
    if content + length > end:
        raise Malformed("an element of %d bytes at byte %d running past its end at %d"
                        % (length, pos, end))
    return tag, pos, content, content + length, content + length


def elements(data, start, end):
    """The elements that fill data[start:end] exactly."""
    found = []
    while start < end:
        found.append(element(data, start, end))
        start = found[-1][4]
    return found


def expect(data, item, tag, what):
    if item[0] != tag:
        raise Malformed("%s: tag 0x%02X, not 0x%02X" % (what, item[0], tag))
    return elements(data, item[2], item[3])


def object_id(data, item):
    if item[0] != 0x06 or item[2] == item[3]:
        raise Malformed("no object identifier at byte %d" % item[1])
    if data[item[3] - 1] & 0x80:
        raise Malformed("an object identifier cut short at byte %d" % item[1])
    arcs, value = [], 0
    for byte in data[item[2]:item[3]]:
        value = value << 7 | byte & 0x7F
        if not byte & 0x80:
            arcs.append(value)
            value = 0
    top = min(arcs[0] // 40, 2)
    return ".".join(map(str, [top, arcs[0] - 40 * top] + arcs[1:]))


def encode(tag, content):
    if len(content) < 0x80:
        return bytes([tag, len(content)]) + content
    size = len(content).to_bytes((len(content).bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + content


def raw(data, item):
    return data[item[1]:item[4]]


def signatures(data, label, shown, found):
    """Adds to found (label, DER) for the signature data holds and for each
    signature nested in it, in the order osslsigncode numbers them, each
    encoded alone (without the signatures nested in it), so that each one
    can be verified on its own. Refuses any other unauthenticated
    attribute."""
    info = expect(data, element(data, 0, len(data)), 0x30, "the ContentInfo")
    if len(info) != 2 or object_id(data, info[0]) != SIGNED_DATA:
        raise Malformed("a ContentInfo that is not PKCS#7 signed data")
    explicit = expect(data, info[1], 0xA0, "the signed data's wrapper")
    if len(explicit) != 1:
        raise Malformed("%d elements in the signed data's wrapper" % len(explicit))
    signed = expect(data, explicit[0], 0x30, "the signed data")
    if len(signed) < 4:
        raise Malformed("signed data of %d elements" % len(signed))
    content = expect(data, signed[2], 0x30, "the signed content")
    if not content:
        raise Malformed("empty signed content")
    if object_id(data, content[0]) != INDIRECT_DATA:
        raise Malformed("signed content that is not Authenticode's (%s)"
                        % object_id(data, content[0]))
    signers = expect(data, signed[-1], 0x31, "the signer infos")
    if len(signers) != 1:
        raise Refused("%s has %d signers in its %s, where Authenticode has one "
                      "(VARNOKE_SIGNED_EXE)" % (shown, len(signers), label))
    signer = expect(data, signers[0], 0x30, "the signer info")
    if len(signer) < 5:
        raise Malformed("a signer info of %d elements" % len(signer))
    kept, nested = [], []
    if signer[-1][0] == 0xA1:
        for attribute in elements(data, signer[-1][2], signer[-1][3]):
            parts = expect(data, attribute, 0x30, "an unauthenticated attribute")
            if len(parts) != 2:
                raise Malformed("an unauthenticated attribute of %d elements" % len(parts))
            kind = object_id(data, parts[0])
            if kind == NESTED_SIGNATURE:
                nested += [raw(data, value) for value in
                           expect(data, parts[1], 0x31, "the nested signatures")]
            elif kind in TIME_STAMPS:
                kept.append(raw(data, attribute))
            else:
                raise Refused("%s carries an unauthenticated attribute in its %s that is neither "
                              "a time stamp nor a nested signature (VARNOKE_SIGNED_EXE): "
                              "%s, %d bytes" % (shown, label, kind,
                                                attribute[4] - attribute[1]))
        signer = signer[:-1]
    # The signature alone: its signer info without the nested signatures
    # (which no signature covers), and the signed data and ContentInfo
    # around it encoded anew; every other element keeps its bytes.
    unauthenticated = encode(0xA1, b"".join(kept)) if kept else b""
    signer_info = encode(0x30, b"".join(raw(data, item) for item in signer) + unauthenticated)
    signed_data = encode(0x30, b"".join(raw(data, item) for item in signed[:-1]) +
                         encode(0x31, signer_info))
    found.append((label, encode(0x30, raw(data, info[0]) + encode(0xA0, signed_data))))
    for value in nested:
        signatures(value, "nested signature %d" % len(found), shown, found)


def security_entry(data):
    """The file offset of the PE image's certificate table entry (in its
    data directories), or None when the image has none."""
    pe, = struct.unpack_from("<I", data, 0x3C)
    magic, count = struct.unpack_from("<H", data, pe + 24)[0], 0
    directories = pe + 24 + {0x10B: 92, 0x20B: 108}.get(magic, 0)
    if directories > pe + 24 and directories + 4 <= len(data):
        count, = struct.unpack_from("<I", data, directories)
    entry = directories + 4 + 8 * SECURITY_DIRECTORY
    return entry if count > SECURITY_DIRECTORY and entry + 8 <= len(data) else None


def pe_checksum(data, field):
    """The PE checksum of data, its checksum field (at offset field) taken
    as zero: the 16-bit words summed with their carries folded back in,
    plus the file's length."""
    data = bytearray(data[:field]) + bytes(4) + data[field + 4:]
    words = array.array("H", bytes(data + b"\0" * (len(data) & 1)))
    if sys.byteorder != "little":
        words.byteswap()
    total = sum(words)
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def certificate_table(data, shown):
    """(file offset, DER of the one signature) of a PE image whose
    certificate table holds exactly one signature entry, at the end of the
    file, with nothing beside it but zeros up to the next 8-byte boundary,
    as Windows accepts it even with its padding check on; refuses
    anything else."""
    _, layout, checksum = pe_layout(data)
    if checksum is None:
        raise Refused("%s is not a Windows program (VARNOKE_SIGNED_EXE): it has no PE header"
                      % shown)
    entry = security_entry(data)
    offset, size = struct.unpack_from("<II", data, entry) if entry else (0, 0)
    if not size:
        raise Refused("%s carries no Authenticode signature (VARNOKE_SIGNED_EXE): sign it "
                      "first, or name the signing key instead" % shown)
    prefix = "%s has more than its signature in its certificate table (VARNOKE_SIGNED_EXE): " \
        % shown
    end = offset + size
    if offset % 8 or end > len(data):
        raise Refused(prefix + "the table (0x%X, %d bytes) is %s" % (
            offset, size, "not on an 8-byte boundary" if offset % 8 else
            "not inside the file of %d bytes" % len(data)))
    for name, start, length in layout:
        if length and offset < start + length:
            raise Refused(prefix + "the table at 0x%X overlaps %s" % (offset, name))
    if end != len(data):
        raise Refused("%s has data that no signature covers (VARNOKE_SIGNED_EXE): %d bytes "
                      "after its certificate table, at the end of the file"
                      % (shown, len(data) - end))
    if size < 8:
        raise Refused(prefix + "a table of %d bytes holds no entry" % size)
    length, revision, kind = struct.unpack_from("<IHH", data, offset)
    if revision != CERT_REVISION_2_0 or kind != CERT_TYPE_PKCS_SIGNED_DATA:
        raise Refused(prefix + "an entry of revision 0x%04X and type %d, not an Authenticode "
                      "signature (revision 0x0200, type 2)" % (revision, kind))
    if length < 8 or offset + length > end:
        raise Refused(prefix + "its entry says %d bytes, the table holds %d" % (length, size))
    try:
        der_end = element(data, offset + 8, offset + length)[4]
    except (Malformed, RecursionError) as e:
        raise Refused("%s carries a malformed signature (VARNOKE_SIGNED_EXE): %s"
                      % (shown, e if isinstance(e, Malformed) else "nested too deep"))
    signature = data[offset + 8:der_end]
    aligned = offset + 8 + (len(signature) + 7) // 8 * 8
    if offset + length > aligned:
        raise Refused(prefix + "its entry is %d bytes, %d more than its signature of %d "
                      "bytes and the alignment" % (length, offset + length - aligned,
                                                   len(signature)))
    if end > aligned:
        what = (": a second entry, which Windows does not read"
                if end - aligned >= 8 and struct.unpack_from("<HH", data, aligned + 4) ==
                (CERT_REVISION_2_0, CERT_TYPE_PKCS_SIGNED_DATA) else "")
        raise Refused(prefix + "%d bytes after its entry%s" % (end - aligned, what))
    if data[der_end:end].strip(b"\0"):
        raise Refused(prefix + "bytes other than zeros in the %d bytes of alignment after "
                      "its signature" % (end - der_end))
    return offset, signature


def single_signed(data, offset, signature):
    """The image data with signature as its only one."""
    padded = signature + bytes(-len(signature) % 8)
    image = bytearray(data[:offset]) + struct.pack(
        "<IHH", 8 + len(padded), CERT_REVISION_2_0, CERT_TYPE_PKCS_SIGNED_DATA) + padded
    _, _, checksum = pe_layout(data)
    struct.pack_into("<II", image, security_entry(data), offset, 8 + len(padded))
    struct.pack_into("<I", image, checksum, pe_checksum(image, checksum))
    return bytes(image)


def verify_one(path, shown, ca, label):
    """osslsigncode's verdict on a file holding one signature: its digest
    the file's, made by its signer's key, and with ca, chained to it.
    osslsigncode verify fails whenever the chain does and has no mode that
    checks the digest alone, so its digest lines are read whatever it
    returns."""
    result = osslsigncode("verify", *(["-CAfile", ca] if ca else []), "-in", path)
    text = (result.stdout + result.stderr).replace(path, shown)
    current = re.findall(r"^Current message digest\s*:\s*([0-9A-Fa-f]+)", text, re.M)
    calculated = re.findall(r"^Calculated message digest\s*:\s*([0-9A-Fa-f]+)", text, re.M)
    if len(current) != 1 or len(calculated) != 1:
        last = [line for line in text.splitlines() if line.strip()]
        raise Refused("%s is not a signed program osslsigncode can read (VARNOKE_SIGNED_EXE): "
                      "%s%s" % (shown, "" if label == "signature" else "its %s: " % label,
                                last[0] if last else "no output"))
    if current[0].upper() != calculated[0].upper():
        raise Refused("%s was changed after it was signed (VARNOKE_SIGNED_EXE): its %s is for "
                      "the digest %s, the file's is %s"
                      % (shown, label, current[0], calculated[0]))
    # A signature the signer's own key did not make (bytes changed in the
    # signature itself) fails whatever the chain.
    if re.search(r"signature failure|PKCS7_signatureVerify", text):
        raise Refused("%s carries a broken signature (VARNOKE_SIGNED_EXE): the signer's "
                      "certificate of its %s does not verify it" % (shown, label))
    if ca and result.returncode != 0:
        reason = re.search(r"Verify error: *(.+)", text) or re.search(r"Error: *(.+)", text)
        raise Refused("the %s of %s does not verify against %s (VARNOKE_SIGN_CA): %s"
                      % (label, shown, ca, reason.group(1).strip() if reason else
                         text.strip().splitlines()[-1]))


def check_signature(path, shown, ca):
    """Refuses (Refused, one line naming shown and what was found) a file
    Windows would not trust as signed, in this order: not a regular file;
    a certificate table holding more than one signature entry and its
    alignment; an unauthenticated attribute other than a time stamp or a
    nested signature; then any signature, the primary or a nested one, not
    for the file's digest, not made by its signer's key, or with ca, not
    chained to ca; and a wrong PE checksum. osslsigncode accepts a file
    when any one of its signatures verifies, so each is handed to it alone,
    in a copy of the file whose certificate table holds that one only."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except FileNotFoundError:
        raise Refused("signed file not found: %s (VARNOKE_SIGNED_EXE)" % shown)
    except OSError as e:
        raise Refused("cannot read %s (VARNOKE_SIGNED_EXE): %s" % (shown, e.strerror))
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise Refused("not a regular file: %s (VARNOKE_SIGNED_EXE)" % shown)
    with open(fd, "rb") as f:
        data = f.read()
    offset, signature = certificate_table(data, shown)
    found = []
    try:
        signatures(signature, "signature", shown, found)
    except (Malformed, RecursionError) as e:
        raise Refused("%s carries a malformed signature (VARNOKE_SIGNED_EXE): %s"
                      % (shown, e if isinstance(e, Malformed) else "nested too deep"))
    with tempfile.TemporaryDirectory(prefix="signed-exe-") as work:
        for index, (label, der) in enumerate(found):
            alone = os.path.join(work, "signature-%d.exe" % index)
            with open(alone, "wb") as f:
                f.write(single_signed(data, offset, der))
            verify_one(alone, shown, ca, label)
    # Last, as a changed byte changes the checksum too, and its digest
    # names what happened.
    _, _, field = pe_layout(data)
    stated, = struct.unpack_from("<I", data, field)
    if stated != pe_checksum(data, field):
        raise Refused("%s has a wrong checksum in its PE header (VARNOKE_SIGNED_EXE): "
                      "0x%08X, where the file's is 0x%08X"
                      % (shown, stated, pe_checksum(data, field)))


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
