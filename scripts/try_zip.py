#!/usr/bin/python3
"""Tries the download as Windows users meet it: under Wine, headless, each
start in a fresh prefix, with the prefix's own handler for the install
file.

usage (from the repository's root):
  python3 -m scripts.try_zip WORK_DIR [--zip FILE.zip] [--timeout SECONDS]

Without --zip it tries the download `make release` writes for the product
(release/<product>-setup.zip, or in RELEASE_DIR).

1. Extracted, as Explorer's "Extract all" does, into a folder under the
   user's Downloads whose name holds blanks and letters beyond ASCII;
   setup.exe started there by a double-click (the current directory its
   own folder) and from the Run box (the current directory the profile
   folder): each must install, and what the installation added is listed,
   as make try-cd lists it.
2. setup.exe alone in %TEMP%\\Temp1_<zip name>\\, where Explorer puts a
   program started from inside the archive without extracting it: the
   notice the user gets is shown, whole.

What Wine cannot show is not tried here: the Mark of the Web, SmartScreen
and the "Open File - Security Warning" (docs/explanation.md, "What the user of
a download sees").

Exit status: 0 when both starts installed and the lone setup.exe showed
the notice; 1 when one of them did not; 2 when the download cannot be
tried.
"""
import argparse
import fcntl
import os
import shutil
import sys
import time
import zipfile

from scripts import try_cd
from scripts.try_cd import CannotTry, say
from tools import prefix_registry, settings, winehost

ROOT = try_cd.ROOT
# The folder "Extract all" would make, as a user renamed it: blanks and
# letters beyond ASCII.
EXTRACTED = "{stem} – Übung für Ünïcode"


def release_download():
    product = settings.given_values().get("product_name") or settings.DEFAULT_PRODUCT
    release_dir = os.path.join(ROOT, os.environ.get("RELEASE_DIR") or
                               settings.BY_KEY["release_dir"].default)
    path = os.path.join(release_dir, settings.download_name(product))
    if not os.path.isfile(path):
        raise CannotTry("no download at %s: make release makes it" % os.path.relpath(path))
    return path


def profile(host):
    """The Windows and Unix paths of the user's profile folder."""
    result = host.wine(["cmd", "/c", "echo %USERPROFILE%"])
    windows = result.stdout.strip().splitlines()[-1].strip()
    return windows, host.unix_path(windows)


def own_folder(path):
    """A folder of the prefix's own at `path`: Wine links a user's shell
    folders to the home folder's, which a try must not write into."""
    if os.path.islink(path):
        os.unlink(path)
    os.makedirs(path, exist_ok=True)


def installs(host, exe, cwd, caption, timeout, what):
    """Starts `exe` (a Windows path) in `cwd` (a Unix folder) and waits for
    the installation; True when something was added and no notice came."""
    host.stop_server()
    before_files, before_keys = try_cd.snapshot(host.prefix)
    say("%s: starting %s in %s" % (what, exe, host.windows_path(cwd)))
    try:
        run = host.run(exe, cwd, notice_title=caption, timeout=max(60, timeout))
    except winehost.WineError as error:
        print("try-zip: %s: %s" % (what, error), file=sys.stderr)
        return False
    if run.notice_seen or run.notice_texts():
        print("try-zip: %s: the launcher's notice appeared:" % what, file=sys.stderr)
        for text in run.notice_texts():
            for line in text.split("\r"):
                print("     | " + line, file=sys.stderr)
        return False
    deadline = time.time() + timeout
    while [p for p in try_cd.wine_processes(host.prefix) if p not in try_cd.WINE_PROCESSES]:
        if time.time() > deadline:
            print("try-zip: %s: the installation did not finish within %d s"
                  % (what, timeout), file=sys.stderr)
            return False
        time.sleep(0.3)
    host.stop_server()
    after_files, after_keys = try_cd.snapshot(host.prefix)
    added_files = sorted((p for p in after_files if p not in before_files), key=str.lower)
    added_keys = prefix_registry.added(before_keys, after_keys)
    try_cd.report(added_files, after_files, added_keys)
    if not added_files and not added_keys:
        print("try-zip: %s: the installation added nothing" % what, file=sys.stderr)
        return False
    say("%s: installed" % what)
    return True


def try_download(path, work, timeout):
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        tops = {name.split("/")[0] for name in names}
        if len(tops) != 1:
            raise CannotTry("%s holds %d top folders, not one" % (path, len(tops)))
        top = tops.pop()
        exe_name = next((n for n in names if n.lower() == (top + "/setup.exe").lower()), None)
        if exe_name is None:
            raise CannotTry("%s holds no %s/setup.exe" % (path, top))
        launcher = archive.read(exe_name)
        caption = settings.caption(settings.given_values().get("product_name") or
                                   settings.DEFAULT_PRODUCT)
        exe_copy = os.path.join(work, "setup.exe")
        with open(exe_copy, "wb") as f:
            f.write(launcher)
        arch = try_cd.choose_arch(exe_copy, settings.given_values().get("arch", ""))
        wine_arch = settings.architecture(arch).wine_arch
        prefix = os.path.join(work, "prefix-" + wine_arch)
        templates = os.environ.get(winehost.TEMPLATES_VARIABLE) or work
        stem = os.path.splitext(os.path.basename(path))[0]
        results = []
        for what in ("double-click in the extracted folder", "Run box"):
            try_cd.remove_prefix(prefix, wine_arch)
            with winehost.WineHost(prefix, arch=wine_arch, log=say,
                                   templates=templates) as host:
                home_windows, home = profile(host)
                downloads = os.path.join(home, "Downloads")
                own_folder(downloads)
                extracted = os.path.join(downloads, EXTRACTED.format(stem=stem))
                archive.extractall(extracted)
                folder = os.path.join(extracted, top)
                exe = host.windows_path(os.path.join(folder, exe_name.split("/", 1)[1]))
                cwd = folder if what.startswith("double-click") else home
                results.append(installs(host, exe, cwd, caption, timeout, what))

        # Started from inside the archive: Explorer copies the one file out.
        what = "setup.exe run from inside the archive"
        try_cd.remove_prefix(prefix, wine_arch)
        with winehost.WineHost(prefix, arch=wine_arch, log=say, templates=templates) as host:
            temp = host.wine(["cmd", "/c", "echo %TEMP%"]).stdout.strip().splitlines()[-1]
            alone = os.path.join(host.unix_path(temp.strip()),
                                 "Temp1_" + os.path.basename(path))
            os.makedirs(alone, exist_ok=True)
            shutil.copyfile(exe_copy, os.path.join(alone, "setup.exe"))
            screenshot = os.path.join(work, "notice.png")
            if os.path.exists(screenshot):
                os.remove(screenshot)
            exe = host.windows_path(os.path.join(alone, "setup.exe"))
            say("%s: starting %s" % (what, exe))
            run = host.run(exe, alone, notice_title=caption, screenshot=screenshot)
        if run.notice_seen:
            say("%s: the user gets the notice (%s):" % (what, os.path.relpath(screenshot)))
            for text in run.notice_texts():
                for line in text.split("\r"):
                    print("     | " + line)
        else:
            print("try-zip: %s: no notice appeared" % what, file=sys.stderr)
        results.append(run.notice_seen)
    if all(results):
        say("the download installed from its extracted folder, and the lone setup.exe "
            "showed its notice")
        return 0
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("work_dir")
    parser.add_argument("--zip", default=os.environ.get("TRY_ZIP") or None)
    parser.add_argument("--timeout", type=int, default=os.environ.get("TRY_CD_SECONDS") or "120")
    args = parser.parse_args()
    try:
        path = os.path.abspath(args.zip or release_download())
        work = os.path.abspath(args.work_dir)
        os.makedirs(work, exist_ok=True)
        with open(os.path.join(work, "lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            return try_download(path, work, args.timeout)
    except (CannotTry, winehost.WineError, settings.Refused, zipfile.BadZipFile) as e:
        print("try-zip: %s" % e, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
