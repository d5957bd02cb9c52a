#!/usr/bin/python3
"""What the signing certificate says about the signature: the purpose it
states, and whether the fixed signing time fits the certificate.

usage (from the repository's root):
  python3 -m scripts.cert_check CERT_PEM --purpose auto|individual|commercial
                                --epoch SECONDS [--timestamped]

Prints the purpose to state, "individual" or "commercial", on its first
line, and a note on the next when the fixed signing time lies before the
certificate's validity. On a refusal the one-line message goes to stdout and
the exit status is 1.

"auto" states the commercial purpose when the certificate's subject names an
organisation (O=), the individual one otherwise. Without a time stamp the
signature carries the build's fixed time: one after the certificate's expiry
would date the signature where the certificate no longer vouches for it, so
it is refused. One before the validity starts is harmless on Windows, which
checks a signature without a time stamp against the present time.
"""
import argparse
import datetime
import sys

from cryptography import x509

PURPOSES = ("auto", "individual", "commercial")


def when(moment):
    return moment.strftime("%Y-%m-%d %H:%M:%S UTC")


def validity(cert):
    """The certificate's first and last valid moments, as aware UTC times.
    cryptography 42 and later have the _utc properties and warn on the naive
    ones; older releases (Debian 12 has 38) have only the naive ones, in UTC."""
    if hasattr(cert, "not_valid_after_utc"):
        return cert.not_valid_before_utc, cert.not_valid_after_utc
    return (cert.not_valid_before.replace(tzinfo=datetime.timezone.utc),
            cert.not_valid_after.replace(tzinfo=datetime.timezone.utc))


def check(cert_pem, purpose, epoch, timestamped):
    if purpose not in PURPOSES:
        return 1, (f"VARNOKE_SIGN_PURPOSE '{purpose}' is not auto (the default: commercial "
                   f"when the certificate names an organisation), individual or commercial")
    with open(cert_pem, "rb") as f:
        cert = x509.load_pem_x509_certificate(f.read())
    if purpose == "auto":
        named = cert.subject.get_attributes_for_oid(x509.NameOID.ORGANIZATION_NAME)
        purpose = "commercial" if named else "individual"
    lines = [purpose]
    if not timestamped:
        signing_time = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
        not_before, not_after = validity(cert)
        if signing_time > not_after:
            return 1, (f"the fixed signing time {when(signing_time)} (SOURCE_DATE_EPOCH, by "
                       f"default the last commit's time) lies after the certificate's expiry "
                       f"on {when(not_after)}; sign at a time the certificate is valid, or "
                       f"have the signature time-stamped (VARNOKE_SIGN_TIMESTAMP_URL)")
        if signing_time < not_before:
            lines.append(f"the fixed signing time {when(signing_time)} lies before the "
                         f"certificate's validity starts ({when(not_before)}); Windows checks "
                         f"a signature without a time stamp against the present time, so it "
                         f"still verifies")
    return 0, "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cert_pem")
    parser.add_argument("--purpose", default="auto")
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--timestamped", action="store_true")
    args = parser.parse_args()
    status, output = check(args.cert_pem, args.purpose, args.epoch, args.timestamped)
    print(output)
    return status


if __name__ == "__main__":
    sys.exit(main())
