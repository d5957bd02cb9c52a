#!/usr/bin/python3
"""The download: a ZIP file of the product's setup, made so that two
releases of the same sources give the same bytes, and checked after it is
written.

The archive holds one top folder named for the product's setup ("Varnoke
Setup/"), and in it setup.exe (the release's, byte for byte) and the setup
folder's files as the CD holds them (links inside the folder become copies
of what they name). What makes it reproducible: the entries sorted by
name, folders before what they hold; every date the release's fixed time
(SOURCE_DATE_EPOCH, no earlier than 1980, the first a ZIP can hold, and
to the even second, as ZIP stores it); the same host system (MS-DOS) and
attributes for every entry; no extra fields; each file stored, not
compressed, so that no compressor's version changes a byte. Names beyond
ASCII are stored in UTF-8 and flagged so, which Explorer reads since
Windows 7.

A name Windows cannot create is refused before anything is written:
a reserved device name (CON, NUL, COM1, ... with any extension), a name
ending in a dot or a blank, a character Windows forbids, two names that
differ only in case, and a path longer than Windows' 260 characters once
extracted into a typical Downloads folder (C:\\Users\\<a 20-character
name>\\Downloads\\<the ZIP's name>\\).
"""
import os
import re
import stat
import time
import zipfile

from tools.kitfiles import Refused

# The folder "Extract all" proposes, under a user's Downloads folder with a
# long user name: the paths in the archive must fit Windows' limit there.
DOWNLOADS = "C:\\Users\\" + "u" * 20 + "\\Downloads\\"
MAX_PATH = 259  # 260 with the terminating zero
FIRST_ZIP_TIME = 315532800  # 1980-01-01, the earliest date a ZIP entry holds
RESERVED = re.compile(r"(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\..*)?", re.I)
FORBIDDEN = set('<>:"/\\|?*')


def date_time(epoch):
    """The ZIP date of the release's fixed time: UTC, whole even seconds."""
    moment = time.gmtime(max(int(epoch), FIRST_ZIP_TIME))
    return moment[:5] + (moment.tm_sec - moment.tm_sec % 2,)


def setup_files(folder):
    """[(path in the folder, with /, real path)] of every file and folder
    under `folder`, links followed (the setup folder's check has made
    sure they stay inside it), sorted."""
    found = []
    for root, folders, files in os.walk(folder, followlinks=True):
        folders.sort()
        for name in folders + files:
            full = os.path.join(root, name)
            relative = os.path.relpath(full, folder).replace(os.sep, "/")
            found.append((relative + ("/" if name in folders else ""), full))
    return sorted(found)


def windows_problem(name, top, zip_name):
    """Why Windows cannot create `name` (a path in the archive under `top`)
    when extracted beside `zip_name`, or None."""
    for part in name.rstrip("/").split("/"):
        if RESERVED.fullmatch(part):
            return f"{part} is a name Windows keeps for a device"
        if part.endswith((".", " ")):
            return f"'{part}' ends in a dot or a blank, which Windows drops"
        bad = [c for c in part if c in FORBIDDEN or ord(c) < 32]
        if bad:
            return f"{part} holds {bad[0]!r}, which Windows does not allow in a name"
    extracted = (DOWNLOADS + os.path.splitext(zip_name)[0] + "\\" + top + "\\" +
                 name.rstrip("/").replace("/", "\\"))
    if len(extracted) > MAX_PATH:
        return (f"extracted into a Downloads folder its path is {len(extracted)} characters "
                f"long ({extracted}), over Windows' {MAX_PATH}")
    return None


def check_names(names, top, zip_name):
    """Refuses the first name Windows could not create, and two names that
    only differ in case, naming them."""
    seen = {}
    for name in names:
        problem = windows_problem(name, top, zip_name)
        if problem:
            raise Refused(f"the download cannot hold {name}: {problem}")
        folded = name.rstrip("/").casefold()
        if folded in seen and seen[folded] != name:
            raise Refused(f"the download cannot hold both {seen[folded]} and {name}: Windows "
                          "takes names that differ only in case for one")
        seen[folded] = name


def entry(name, epoch, folder):
    info = zipfile.ZipInfo(name, date_time(epoch))
    info.create_system = 0  # MS-DOS: attributes as Windows reads them
    info.external_attr = 0x10 if folder else 0x20  # directory / archive
    info.compress_type = zipfile.ZIP_STORED
    info.extra = b""
    return info


def make(setup_exe, cd_dir, top, out, epoch):
    """Writes the download to `out` (through a temporary file beside it),
    then checks it against what it should hold."""
    contents = [("setup.exe", setup_exe)] + [
        (name, path) for name, path in setup_files(cd_dir)]
    names = [top + "/"] + [f"{top}/{name}" for name, _ in contents]
    check_names(sorted(names), top, os.path.basename(out))
    temporary = out + ".part"
    with zipfile.ZipFile(temporary, "w") as archive:
        archive.writestr(entry(top + "/", epoch, True), b"")
        for name, path in sorted(contents):
            if name.endswith("/"):
                archive.writestr(entry(f"{top}/{name}", epoch, True), b"")
                continue
            if not stat.S_ISREG(os.stat(path).st_mode):
                raise Refused(f"the download cannot hold {name}: it is not a regular file")
            with open(path, "rb") as f:
                archive.writestr(entry(f"{top}/{name}", epoch, False), f.read())
    check(temporary, top, contents)
    os.replace(temporary, out)


def check(path, top, contents):
    """The written archive, read back, holds exactly `contents` under
    `top`, each file's bytes the same; refused otherwise, naming the first
    difference."""
    expected = {f"{top}/{name}": source for name, source in contents}
    expected[top + "/"] = None
    with zipfile.ZipFile(path) as archive:
        broken = archive.testzip()
        if broken:
            raise Refused(f"the download as written is damaged at {broken}")
        held = {info.filename: info for info in archive.infolist()}
        for name in sorted(set(expected) ^ set(held)):
            where = "holds" if name in held else "lacks"
            raise Refused(f"the download as written {where} {name}")
        for name, source in expected.items():
            if source is None or name.endswith("/"):
                continue
            with open(source, "rb") as f:
                if archive.read(name) != f.read():
                    raise Refused(f"the download as written holds other bytes for {name}")
