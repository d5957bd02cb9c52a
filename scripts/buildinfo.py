#!/usr/bin/python3
"""The build-information file of a release: what a second party needs to
rebuild setup.exe and get the same bytes before signing.

usage (from the repository's root):
  python3 -m scripts.buildinfo --commit COMMIT --epoch SECONDS [--arch x86|x64]
                               [--product FILE] [--setting KEY=VALUE ...]

Prints the file's text. build_info() returns the same text for a program.

The text names the Debian release (/etc/os-release), the exact installed
versions (dpkg-query) of the packages that shape the image's bytes (the
mingw-w64 compiler, its headers and import libraries, binutils with its
resource compiler, osslsigncode, xorriso, and Python, which draws the icon
and finishes the image), the settings' source (the product file's SHA-256,
and the values given besides it as sorted key=value lines), the build time
(SOURCE_DATE_EPOCH) and the commit. The signing settings are left out, the
secrets among them: the signature is the one part a rebuild does not make
again. A setting that names a file or folder is written as the SHA-256 of
its content, which is what the build reads, rather than a path of the
builder's machine.

The same inputs on the same machine give the same text: UTF-8, LF line
ends, the fields in a fixed order, in the form of Debian's .buildinfo files.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys

from tools import settings as settings_table

FORMAT = "1"
# The packages that shape the bytes, by the architecture of setup.exe.
TOOLCHAIN = {
    "x86": ["binutils-mingw-w64-i686", "g++-mingw-w64-i686-win32",
            "gcc-mingw-w64-i686-win32", "mingw-w64-i686-dev"],
    "x64": ["binutils-mingw-w64-x86-64", "g++-mingw-w64-x86-64-win32",
            "gcc-mingw-w64-x86-64-win32", "mingw-w64-x86-64-dev"],
}
COMMON = ["gcc-mingw-w64-base", "mingw-w64-common", "osslsigncode", "python3", "xorriso"]
NOT_INSTALLED = "not installed"


def packages(arch):
    """The names of the packages that shape a build for `arch`, sorted."""
    if arch not in TOOLCHAIN:
        raise ValueError(f"architecture '{arch}' is none of {', '.join(TOOLCHAIN)}")
    return sorted(TOOLCHAIN[arch] + COMMON)


def installed_versions(names):
    """{name: version} of the named packages as dpkg-query reports them;
    NOT_INSTALLED for one that is not installed."""
    versions = dict.fromkeys(names, NOT_INSTALLED)
    # One query for all; it names the ones it does not know on stderr.
    result = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Package}\t${db:Status-Abbrev}\t${Version}\n", *names],
        capture_output=True, text=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    for line in result.stdout.splitlines():
        name, status, version = (line.split("\t") + ["", ""])[:3]
        if name in versions and status.startswith("ii") and version:
            versions[name] = version
    return versions


def build_architecture():
    result = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True)
    return result.stdout.strip() or "unknown"


def os_release(path="/etc/os-release"):
    """The release's name (PRETTY_NAME, else NAME and VERSION), or "unknown"."""
    fields = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                key, equals, value = line.strip().partition("=")
                if equals:
                    fields[key] = value.strip().strip("\"'")
    except OSError:
        return "unknown"
    return (fields.get("PRETTY_NAME") or
            " ".join(v for v in (fields.get("NAME"), fields.get("VERSION")) if v) or "unknown")


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def folder_sha256(path):
    """One SHA-256 for a folder's files: of the sorted lines "relative
    path<TAB>SHA-256" of every file under it."""
    lines = []
    for folder, subfolders, files in os.walk(path):
        subfolders.sort()
        for name in files:
            full = os.path.join(folder, name)
            relative = os.path.relpath(full, path).replace(os.sep, "/")
            lines.append(f"{relative}\t{file_sha256(full)}\n")
    return hashlib.sha256("".join(sorted(lines)).encode("utf-8")).hexdigest()


def escaped(value):
    """A value on one line: backslash and control characters escaped."""
    out = []
    for ch in value:
        if ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\x{ord(ch):02x}")
        else:
            out.append(ch)
    return "".join(out)


def is_signing(key):
    return key.startswith("sign_") or key == "signed_exe"


def setting_lines(values):
    """The sorted key=value lines of the given settings that shape the
    build: files and folders by their content's SHA-256; signing settings
    and secrets left out."""
    lines = []
    for key in sorted(values):
        setting = settings_table.BY_KEY.get(key)
        if setting is None:
            raise ValueError(f"'{key}' is not a setting")
        if setting.kind == "secret" or is_signing(key):
            continue
        value = str(values[key])
        if setting.kind in ("path", "folder") and value:
            if os.path.isdir(value):
                value = "sha256:" + folder_sha256(value)
            elif os.path.isfile(value):
                value = "sha256:" + file_sha256(value)
            else:
                raise ValueError(f"{key}: '{value}' is no file or folder")
        lines.append(f"{key}={escaped(value)}")
    return lines


def build_info(commit, source_date_epoch, arch="x86", product_file=None, settings=None,
               os_release_path="/etc/os-release", versions=installed_versions,
               machine=build_architecture):
    """The build-information text. `commit`: the built commit's full
    hexadecimal name; `source_date_epoch`: the build's fixed time, in
    seconds; `arch`: setup.exe's architecture; `product_file`: the product
    file the settings came from, if any; `settings`: {key: value} of the
    settings given besides it (or all of them)."""
    # Outside a git checkout there is no commit to name.
    commit = "unknown (not built from a git checkout)" if commit is None else str(commit)
    if not commit.startswith("unknown") and not re.fullmatch(r"[0-9a-f]{40}|[0-9a-f]{64}",
                                                             commit):
        raise ValueError(f"commit '{commit}' is not a full hexadecimal commit name")
    epoch = str(source_date_epoch)
    if not re.fullmatch(r"[0-9]+", epoch):
        raise ValueError(f"SOURCE_DATE_EPOCH '{epoch}' is not a number of seconds")
    names = packages(arch)
    found = versions(names)
    lines = [
        f"Format: {FORMAT}",
        "Source: setup",
        f"Commit: {commit}",
        f"Source-Date-Epoch: {int(epoch)}",
        f"Architecture: {arch}",
        f"Build-Release: {escaped(os_release(os_release_path))}",
        f"Build-Architecture: {machine()}",
    ]
    if product_file is not None:
        lines.append(f"Settings-Product-File-SHA256: {file_sha256(product_file)}")
    given = setting_lines(settings or {})
    if given:
        lines.append("Settings:")
        lines += [" " + line for line in given]
    elif product_file is None:
        lines.append("Settings: defaults")
    lines.append("Installed-Build-Depends:")
    for i, name in enumerate(names):
        version = found[name]
        entry = f"{name} ({NOT_INSTALLED})" if version == NOT_INSTALLED \
            else f"{name} (= {version})"
        lines.append(" " + entry + ("," if i < len(names) - 1 else ""))
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--commit", required=True)
    parser.add_argument("--epoch", required=True)
    parser.add_argument("--arch", default="x86", choices=sorted(TOOLCHAIN))
    parser.add_argument("--product")
    parser.add_argument("--setting", action="append", default=[], metavar="KEY=VALUE")
    args = parser.parse_args(argv)
    values = {}
    for item in args.setting:
        key, equals, value = item.partition("=")
        if not equals:
            parser.error(f"--setting '{item}' is not KEY=VALUE")
        values[key] = value
    try:
        text = build_info(args.commit, args.epoch, args.arch, args.product, values)
    except (ValueError, OSError) as error:
        print(f"buildinfo: {error}", file=sys.stderr)
        return 1
    sys.stdout.buffer.write(text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
