#!/usr/bin/python3
"""Checks, before anything is built, that a key on a token or HSM can sign
for the release: the PKCS#11 library loads, the URI finds one token and one
private key on it, the PIN opens it, the key may sign without asking for the
PIN again, and the certificate's public key is the key's.

usage (from the repository's root; the PIN, possibly empty, on stdin):
  python3 -m scripts.token_check MODULE KEY_URI CERT CERT_PEM [--names JSON]

KEY_URI is an RFC 7512 pkcs11: URI. CERT is either a pkcs11: URI of the
certificate on a token, whose certificate is then written to CERT_PEM, or
anything else, and CERT_PEM already holds the certificate. On a refusal the
one-line message goes to stdout and the exit status is 1.

The PIN comes through a pipe only, as the signing tools get it: it is never
an argument or part of this program's environment.
"""
import ctypes
import hashlib
import json
import os
import sys
import urllib.parse

MODULE_SETTING = "VARNOKE_SIGN_PKCS11_MODULE"
KEY_SETTING = "VARNOKE_SIGN_KEY"
CERT_SETTING = "VARNOKE_SIGN_CERT"
PIN_SETTING = "VARNOKE_SIGN_PASSWORD"

# The attributes of a pkcs11: URI's path that name a token, as they are
# kept in its CK_TOKEN_INFO (blank-padded there).
TOKEN_ATTRIBUTES = {"token": "label", "manufacturer": "manufacturerID",
                    "serial": "serialNumber", "model": "model"}
KNOWN_PATH = set(TOKEN_ATTRIBUTES) | {
    "object", "id", "type", "slot-id", "slot-description", "slot-manufacturer",
    "library-manufacturer", "library-description", "library-version"}


class Refusal(Exception):
    pass


def parse_uri(uri, setting):
    """The path attributes of a pkcs11: URI, percent-decoded to bytes."""
    if not uri.startswith("pkcs11:"):
        raise Refusal(f"{setting} '{uri}' is not a pkcs11: URI, which names a key or "
                      f"certificate on the token when {MODULE_SETTING} is given")
    path, _, query = uri[len("pkcs11:"):].partition("?")
    for part in filter(None, query.split("&")):
        name = part.partition("=")[0]
        if name in ("pin-value", "pin-source"):
            # The URI is an argument of the signing tool, seen by every
            # local user; the PIN has its own ways in.
            raise Refusal(f"{setting} holds the PIN ({name}): a URI is part of the signing "
                          f"tool's command line, which every local user can read; give the "
                          f"PIN in the environment ({PIN_SETTING}) or through a descriptor "
                          f"(VARNOKE_SIGN_PASSWORD_FD)")
    attributes = {}
    for part in filter(None, path.split(";")):
        name, equals, value = part.partition("=")
        if not equals or name not in KNOWN_PATH:
            raise Refusal(f"{setting} '{uri}': '{part}' is not an attribute of a pkcs11: URI "
                          f"(RFC 7512)")
        attributes[name] = urllib.parse.unquote_to_bytes(value)
    return attributes


def text(value):
    return value.decode("utf-8", "replace")


def load(module):
    import PyKCS11
    if not os.path.isfile(module):
        raise Refusal(f"{MODULE_SETTING}: the PKCS#11 library {module} is not found")
    try:
        ctypes.CDLL(module)
    except OSError as e:  # the loader's own words: wrong architecture, not ELF
        raise Refusal(f"{MODULE_SETTING}: the PKCS#11 library {module} does not load ({e})")
    lib = PyKCS11.PyKCS11Lib()
    try:
        lib.load(module)
    except PyKCS11.PyKCS11Error as e:
        raise Refusal(f"{MODULE_SETTING}: the PKCS#11 library {module} does not load ({e})")
    return lib


def find_token(lib, attributes, uri, setting):
    """The one slot whose token matches the URI's token attributes."""
    import PyKCS11
    found, names = [], []
    for slot in lib.getSlotList(tokenPresent=True):
        info = lib.getTokenInfo(slot)
        if not info.flags & PyKCS11.CKF_TOKEN_INITIALIZED:
            continue
        names.append("'" + info.label.strip() + "'")
        if "slot-id" in attributes and text(attributes["slot-id"]) != str(slot):
            continue
        if all(getattr(info, field).strip() == text(attributes[name])
               for name, field in TOKEN_ATTRIBUTES.items() if name in attributes):
            found.append((slot, info))
    if not found:
        there = ", ".join(names) if names else "none"
        raise Refusal(f"{setting}: no token matches '{uri}' (tokens the library sees: {there})")
    if len(found) > 1:
        raise Refusal(f"{setting}: {len(found)} tokens match '{uri}'; name one, e.g. by its "
                      f"serial= attribute")
    return found[0]


def login(lib, slot, info, pin):
    import PyKCS11
    session = lib.openSession(slot)
    label = info.label.strip()
    if info.flags & PyKCS11.CKF_USER_PIN_LOCKED:
        raise Refusal(f"{PIN_SETTING}: the token '{label}' is locked after too many wrong PINs; "
                      f"unlock it with its security officer's PIN first")
    if not pin:
        if info.flags & PyKCS11.CKF_LOGIN_REQUIRED:
            raise Refusal(f"{PIN_SETTING}: the token '{label}' needs its PIN; give it in the "
                          f"environment or through a descriptor (VARNOKE_SIGN_PASSWORD_FD)")
        return session
    try:
        session.login(pin)
    except PyKCS11.PyKCS11Error as e:
        if e.value in (PyKCS11.CKR_PIN_INCORRECT, PyKCS11.CKR_PIN_LEN_RANGE,
                       PyKCS11.CKR_PIN_INVALID):
            raise Refusal(f"{PIN_SETTING}: wrong PIN for the token '{label}'"
                          f"{tries_left(lib, slot)}")
        if e.value == PyKCS11.CKR_PIN_LOCKED:
            raise Refusal(f"{PIN_SETTING}: the token '{label}' is locked after too many wrong "
                          f"PINs; unlock it with its security officer's PIN first")
        if e.value != PyKCS11.CKR_USER_ALREADY_LOGGED_IN:
            raise Refusal(f"{PIN_SETTING}: cannot log in to the token '{label}' ({e})")
    return session


def tries_left(lib, slot):
    """What the token says of the PIN tries left after a wrong one: PKCS#11
    gives no count, only that the count is low or that one try is left."""
    import PyKCS11
    try:
        flags = lib.getTokenInfo(slot).flags
    except PyKCS11.PyKCS11Error:
        return ""
    if flags & PyKCS11.CKF_USER_PIN_FINAL_TRY:
        return "; the token says one try is left: the next wrong PIN locks it"
    if flags & PyKCS11.CKF_USER_PIN_COUNT_LOW:
        return "; the token says few tries are left before it locks"
    return ""


def find_object(session, attributes, object_class, uri, setting, what):
    import PyKCS11
    template = [(PyKCS11.CKA_CLASS, object_class)]
    if "object" in attributes:
        template.append((PyKCS11.CKA_LABEL, text(attributes["object"])))
    if "id" in attributes:
        template.append((PyKCS11.CKA_ID, tuple(attributes["id"])))
    found = session.findObjects(template)
    if not found:
        raise Refusal(f"{setting}: no {what} on the token matches '{uri}'")
    if len(found) > 1:
        raise Refusal(f"{setting}: {len(found)} {what}s on the token match '{uri}'; name one "
                      f"by its object= and id= attributes")
    return found[0]


def check_type(attributes, wanted, uri, setting):
    kind = text(attributes.get("type", wanted.encode()))
    if kind != wanted:
        raise Refusal(f"{setting} '{uri}' names an object of type={kind}; it must name the "
                      f"{'private key' if wanted == 'private' else 'certificate'} "
                      f"(type={wanted})")


def certificate_from_token(lib, cert_uri, key_slot, key_session, cert_pem):
    import PyKCS11
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization
    attributes = parse_uri(cert_uri, CERT_SETTING)
    check_type(attributes, "cert", cert_uri, CERT_SETTING)
    slot, _ = find_token(lib, attributes, cert_uri, CERT_SETTING)
    session = key_session if slot == key_slot else lib.openSession(slot)
    handle = find_object(session, attributes, PyKCS11.CKO_CERTIFICATE, cert_uri, CERT_SETTING,
                         "certificate")
    der = bytes(session.getAttributeValue(handle, [PyKCS11.CKA_VALUE])[0])
    try:
        cert = x509.load_der_x509_certificate(der)
    except ValueError as e:
        raise Refusal(f"{CERT_SETTING}: the object '{cert_uri}' is not an X.509 certificate "
                      f"({e})")
    with open(cert_pem, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    return cert


def check_key(session, key, public_key, key_uri):
    """Refuses a key that cannot sign unattended, and one that is not the
    certificate's: it signs a test message, which the certificate's public
    key must verify."""
    import PyKCS11
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils
    always, can_sign, key_type = session.getAttributeValue(
        key, [PyKCS11.CKA_ALWAYS_AUTHENTICATE, PyKCS11.CKA_SIGN, PyKCS11.CKA_KEY_TYPE])
    if always:
        raise Refusal(
            f"{KEY_SETTING}: the key '{key_uri}' asks for the PIN again at every use "
            f"(CKA_ALWAYS_AUTHENTICATE), which the signing tool cannot answer unattended "
            f"(osslsigncode fails with \"UI_process: processing error\"); sign with a key that "
            f"asks for the PIN once per session (on a YubiKey PIV: a key made with "
            f"--pin-policy ONCE, or the one in slot 9a instead of 9c)")
    if not can_sign:
        raise Refusal(f"{KEY_SETTING}: the key '{key_uri}' is not allowed to sign (CKA_SIGN "
                      f"is false)")
    message = b"varnoke release: does this key belong to the certificate?"
    try:
        if key_type == PyKCS11.CKK_RSA:
            mechanism = PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS, None)
            signature = bytes(session.sign(key, message, mechanism))
        elif key_type == PyKCS11.CKK_EC:
            mechanism = PyKCS11.Mechanism(PyKCS11.CKM_ECDSA, None)
            raw = bytes(session.sign(key, hashlib.sha256(message).digest(), mechanism))
            half = len(raw) // 2
            signature = utils.encode_dss_signature(int.from_bytes(raw[:half], "big"),
                                                   int.from_bytes(raw[half:], "big"))
        else:
            raise Refusal(f"{KEY_SETTING}: the key '{key_uri}' is neither RSA nor ECDSA, the "
                          f"kinds Authenticode signs with")
    except PyKCS11.PyKCS11Error as e:
        raise Refusal(f"{KEY_SETTING}: the key '{key_uri}' does not sign ({e})")
    try:
        if isinstance(public_key, rsa.RSAPublicKey) and key_type == PyKCS11.CKK_RSA:
            public_key.verify(signature, message, padding.PKCS1v15(), hashes.SHA256())
        elif isinstance(public_key, ec.EllipticCurvePublicKey) and key_type == PyKCS11.CKK_EC:
            public_key.verify(signature, message, ec.ECDSA(hashes.SHA256()))
        else:
            raise InvalidSignature
    except InvalidSignature:
        raise Refusal(f"{CERT_SETTING}: the certificate's public key is not the one of the key "
                      f"'{key_uri}' on the token")


def check(module, key_uri, cert, cert_pem, pin):
    import PyKCS11
    from cryptography import x509
    key_attributes = parse_uri(key_uri, KEY_SETTING)
    check_type(key_attributes, "private", key_uri, KEY_SETTING)
    cert_is_uri = cert.startswith("pkcs11:")
    if cert_is_uri:
        parse_uri(cert, CERT_SETTING)  # refused before the library runs
    lib = load(module)
    slot, info = find_token(lib, key_attributes, key_uri, KEY_SETTING)
    session = login(lib, slot, info, pin)
    key = find_object(session, key_attributes, PyKCS11.CKO_PRIVATE_KEY, key_uri, KEY_SETTING,
                      "private key")
    if cert_is_uri:
        certificate = certificate_from_token(lib, cert, slot, session, cert_pem)
    else:
        with open(cert_pem, "rb") as f:
            certificate = x509.load_pem_x509_certificate(f.read())
    check_key(session, key, certificate.public_key(), key_uri)


def main():
    global MODULE_SETTING, KEY_SETTING, CERT_SETTING, PIN_SETTING
    args = sys.argv[1:]
    if len(args) == 6 and args[4] == "--names":
        # The settings as the vendor gave them (a product file's key, or
        # VARNOKE_SIGN_PIN rather than VARNOKE_SIGN_PASSWORD), for the
        # messages.
        names = json.loads(args[5])
        MODULE_SETTING, KEY_SETTING = names["module"], names["key"]
        CERT_SETTING, PIN_SETTING = names["cert"], names["pin"]
        args = args[:4]
    if len(args) != 4:
        print(__doc__.strip().splitlines()[5], file=sys.stderr)
        return 2
    module, key_uri, cert, cert_pem = args
    # The PIN as the bytes it was given in: a token takes bytes, and a PIN
    # that is not UTF-8 is no reason to refuse it (or to show a byte of it).
    pin = sys.stdin.buffer.read()
    if pin.endswith(b"\n"):  # the line's end, as openssl is given it
        pin = pin[:-1]
    # What the PKCS#11 library prints goes to stderr; stdout carries the
    # refusal alone.
    out = os.fdopen(os.dup(1), "w")
    os.dup2(2, 1)
    try:
        check(module, key_uri, cert, cert_pem, pin)
    except Refusal as refusal:
        print(refusal, file=out)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
