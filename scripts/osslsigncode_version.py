#!/usr/bin/python3
"""The version of the osslsigncode on PATH, and a refusal when it is older
than what a release asks of it.

usage (from the repository's root):
  python3 -m scripts.osslsigncode_version [FEATURE ...]

Prints the version ("2.5") when every named feature is there; otherwise the
one-line message naming the version needed goes to stdout and the exit
status is 1. Features are keys of NEEDS.
"""
import re
import shutil
import subprocess
import sys

# What the kit asks of osslsigncode, and the first version that has it.
# 2.5 is Debian 12's own; the kit reads the password from a descriptor
# (-readpass /dev/stdin), which every version from 2.5 on accepts, and
# loads OpenSSL's "pkcs11" engine by its name, without -pkcs11engine, which
# 2.5 cannot load by path.
NEEDS = {
    "sign": ((2, 5), "signing"),
    "pkcs11": ((2, 5), "signing with a token (VARNOKE_SIGN_PKCS11_MODULE)"),
    "check": ((2, 5), "checking a setup.exe signed elsewhere (VARNOKE_SIGNED_EXE)"),
}


def version():
    """The version as a tuple of numbers, or None without osslsigncode."""
    if not shutil.which("osslsigncode"):
        return None
    result = subprocess.run(["osslsigncode", "--version"], capture_output=True, text=True)
    match = re.search(r"osslsigncode (\d+)\.(\d+)", result.stdout + result.stderr)
    return (int(match.group(1)), int(match.group(2))) if match else (0, 0)


def main():
    have = version()
    if have is None:
        print("osslsigncode is not installed: scripts/install-deps.sh release installs it")
        return 1
    shown = ".".join(map(str, have))
    for feature in sys.argv[1:]:
        needed, what = NEEDS[feature]
        if have < needed:
            print(f"{what} needs osslsigncode {'.'.join(map(str, needed))} or newer; "
                  f"this one is {shown}")
            return 1
    print(shown)
    return 0


if __name__ == "__main__":
    sys.exit(main())
