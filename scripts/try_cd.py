#!/usr/bin/python3
"""Tries a CD image as a user's machine would meet it: under Wine, headless,
in a fresh prefix, the image's files on a CD-ROM drive, the program named by
open= in AUTORUN.INF started from the drive's root as AutoPlay starts it,
with the prefix's own handler for the install file. When the installation
has finished it prints what it did: the files it added under C:\\ and the
registry keys and values it added, found by comparing the prefix before and
after.

usage (from the repository's root):
  python3 -m scripts.try_cd WORK_DIR [--image IMAGE.iso] [--timeout SECONDS]

Without --image it tries the image `make cd` writes for the product named by
VARNOKE_PRODUCT_NAME (release/<product>-setup.iso, or in RELEASE_DIR), and
makes it first (make cd: scripts/release.py cd) when there is none.

WORK_DIR keeps a clean prefix (made once, about 20 seconds), the prefix of
the last try (copied from the clean one each time), the image's files, and
notice.png (the launcher's notice) or screen.png (the screen when the
installation did not finish). The prefix is 64-bit when the program on the
disc is (VARNOKE_ARCH=x64), else 32-bit.

Exit status: 0 when the installation added something and no notice
appeared; 1 when the notice appeared, the disc lacks the program open=
names, nothing was installed, or the installation did not finish; 2 when
the image cannot be tried (no image, no AUTORUN.INF, no open=).
"""
import argparse
import fcntl
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import time

from tools import prefix_registry, settings, winehost

DRIVES_KEY = r"HKLM\Software\Wine\Drives"
# Programs of Wine itself, which start with the prefix or on demand and
# stay; any other Windows program still running belongs to the installation.
WINE_PROCESSES = {"services.exe", "winedevice.exe", "plugplay.exe", "explorer.exe",
                  "svchost.exe", "rpcss.exe", "conhost.exe", "wineboot.exe", "tabtip.exe"}
MACHINES = {0x14C: "x86", 0x8664: "x64"}
# Seconds the program named by open= may take to end, at least. The launcher
# hands the install file to the shell and ends at once (or shows its notice,
# which is closed); the installation that follows has its own bound.
LAUNCH_SECONDS = 60
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class CannotTry(Exception):
    pass


def say(message):
    print("==> " + message, flush=True)


# -- the disc -----------------------------------------------------------
def release_image():
    """The image `make cd` writes for the product, made now if missing. A
    release folder that holds another product's image is never replaced:
    the try names it instead."""
    product = settings.given_values().get("product_name") or settings.DEFAULT_PRODUCT
    release_dir = os.path.join(ROOT, os.environ.get("RELEASE_DIR") or
                               settings.BY_KEY["release_dir"].default)
    image = os.path.join(release_dir, settings.image_name(product))
    if not os.path.exists(image):
        others = sorted(glob.glob(os.path.join(release_dir, "*-setup.iso")))
        if others:
            raise CannotTry(
                "%s holds %s, not the image of %s: give the settings that image was made "
                "with (VARNOKE_PRODUCT_NAME, ...), or TRY_CD_IMAGE=%s; making this "
                "product's image would replace that release"
                % (os.path.relpath(release_dir), os.path.basename(others[0]), product,
                   os.path.relpath(others[0])))
        say("no image at %s yet: making it (make cd)" % os.path.relpath(image))
        if subprocess.run(["/usr/bin/python3", "-m", "scripts.release", "cd"],
                          cwd=ROOT).returncode:
            raise CannotTry("make cd failed")
        if not os.path.exists(image):
            raise CannotTry("make cd wrote no image at %s" % os.path.relpath(image))
        return image
    folder = settings.given_values().get("cd_dir") or os.path.join(
        ROOT, settings.BY_KEY["cd_dir"].default)
    newer = [os.path.join(root, name) for root, _, files in os.walk(folder, followlinks=True)
             for name in files
             if os.path.getmtime(os.path.join(root, name)) > os.path.getmtime(image)]
    if newer:
        say("note: %s changed after the image was made (%s); make cd makes it again"
            % (folder, os.path.relpath(newer[0], folder)))
    return image


def extract_from_release(image, folder):
    """extract(), with the image's release folder held as a release holds
    it (the release locks the parent of the folder it writes, the end of
    RELEASE_DIR's links): a release running
    into that folder replaces or empties it, so the image is read before
    or after such a run, never while it runs."""
    parent = os.path.dirname(os.path.realpath(os.path.dirname(os.path.abspath(image))))
    lock = os.open(parent, os.O_RDONLY)
    try:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            say("waiting for a release into %s to finish"
                % os.path.relpath(os.path.dirname(image)))
            fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isfile(image):
            raise CannotTry("no image at %s any more: the release that ran meanwhile "
                            "made none (make cd makes it)" % image)
        extract(image, folder)
    finally:
        os.close(lock)


def extract(image, folder):
    """The image's files as Windows reads them: its Joliet tree (what
    xorriso loads from an image without Rock Ridge), names in UTF-8."""
    if os.path.exists(folder):
        make_writable(folder)
        shutil.rmtree(folder)
    result = subprocess.run(["xorriso", "-no_rc", "-local_charset", "UTF-8", "-osirrox", "on",
                             "-indev", image, "-extract", "/", folder],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise CannotTry("cannot read %s as a CD image: %s" % (image, result.stderr[-500:]))


def make_writable(folder):
    for root, dirs, _ in os.walk(folder):
        for name in dirs:
            os.chmod(os.path.join(root, name), 0o755)
    os.chmod(folder, 0o755)


def find_name(folder, name):
    """The entry of `folder` called `name` in any case, as Windows finds it."""
    for entry in os.listdir(folder):
        if entry.upper() == name.upper():
            return entry
    return None


def autorun_command(folder):
    """(program, arguments, label): the [autorun] section's open= and
    label= lines."""
    name = find_name(folder, "AUTORUN.INF")
    if not name:
        raise CannotTry("the disc holds no AUTORUN.INF: AutoPlay would start nothing")
    with open(os.path.join(folder, name), "rb") as f:
        text = f.read().decode("cp1252", "replace")
    section = None
    entries = {}
    for line in text.splitlines():
        line = line.strip()
        if line.startswith(";"):  # a comment
            continue
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1].strip().lower()
        elif section == "autorun" and "=" in line:
            key, value = line.split("=", 1)
            entries.setdefault(key.strip().lower(), value.strip())
    command = entries.get("open", "")
    if not command:
        raise CannotTry("AUTORUN.INF names no program to start (no open= in [autorun])")
    if command.startswith('"'):
        program, _, rest = command[1:].partition('"')
    else:
        program, _, rest = command.partition(" ")
    return program.lstrip("\\"), rest.strip(), entries.get("label", "")


def machine(path):
    """x86 or x64 for a Windows executable, None for anything else."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
        pe = struct.unpack_from("<I", head, 0x3C)[0]
        if head[:2] != b"MZ" or head[pe:pe + 4] != b"PE\0\0":
            return None
        return MACHINES.get(struct.unpack_from("<H", head, pe + 4)[0])
    except (OSError, struct.error):
        return None


def choose_arch(program_path, setting):
    """The prefix's architecture: the program's own. VARNOKE_ARCH, when
    given, must agree with it: an image made before the setting changed is
    refused rather than tried in the wrong prefix."""
    found = machine(program_path)
    if setting and found and setting != found:
        raise CannotTry("VARNOKE_ARCH is %s but the disc's %s is an %s program: make the "
                        "image again (make cd)" % (setting, os.path.basename(program_path),
                                                   found))
    return found or setting or settings.BY_KEY["arch"].default


# -- the prefix -----------------------------------------------------------
def remove_prefix(prefix, arch):
    """Takes away the last try's prefix, so that the Wine helper makes the
    next one afresh: a copy of a clean prefix that nothing has run in."""
    if os.path.exists(prefix):
        winehost.stop_server(dict(os.environ, WINEPREFIX=prefix, WINEARCH=arch))
        shutil.rmtree(prefix)


def free_drive(prefix):
    devices = os.path.join(prefix, "dosdevices")
    for letter in "defghijklmnopqrstuvwxy":
        if not os.path.lexists(os.path.join(devices, letter + ":")):
            return letter
    raise CannotTry("no free drive letter in the prefix")


def wine_processes(prefix):
    """The names of the Windows programs running in the prefix (the Wine
    server and loaders, Unix programs, are not among them)."""
    names = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().split(b"\0")[0].decode("utf-8", "replace")
        except OSError:
            continue
        if b"WINEPREFIX=" + os.fsencode(prefix) not in env or not command:
            continue
        name = re.split(r"[\\/]", command)[-1].lower()
        if name.endswith(".exe"):
            names.append(name)
    return names


# -- what the installation did ------------------------------------------
def files_under(root):
    """{relative path: size} of the files below `root`, links not followed
    (the prefix links a user's folders to the home folder)."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                found[os.path.relpath(path, root)] = os.path.getsize(path)
    return found


def snapshot(prefix):
    return files_under(os.path.join(prefix, "drive_c")), prefix_registry.registry(prefix)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("work_dir")
    parser.add_argument("--image", default=os.environ.get("TRY_CD_IMAGE") or None)
    parser.add_argument("--timeout", type=int,
                        default=os.environ.get("TRY_CD_SECONDS") or "120",
                        help="seconds the installation may take (default 120)")
    args = parser.parse_args()
    try:
        image = args.image or release_image()
        return try_image(os.path.abspath(image), os.path.abspath(args.work_dir),
                         args.timeout, from_release=not args.image)
    except (CannotTry, winehost.WineError, settings.Refused) as e:
        print("try-cd: %s" % e, file=sys.stderr)
        return 2


def try_image(image, work, timeout, from_release=False):
    if not os.path.isfile(image):
        raise CannotTry("no image at %s (make cd makes it)" % image)
    os.makedirs(work, exist_ok=True)
    # One try at a time in a work folder: a second would replace the
    # prefix and the disc under the first.
    lock = open(os.path.join(work, "lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        say("another try-cd is using %s: waiting for it" % os.path.relpath(work))
        fcntl.flock(lock, fcntl.LOCK_EX)
    with lock:
        return try_locked(image, work, timeout, from_release)


def try_locked(image, work, timeout, from_release=False):
    disc = os.path.join(work, "disc")
    (extract_from_release if from_release else extract)(image, disc)
    program, arguments, label = autorun_command(disc)
    program_path = disc
    for part in program.split("\\"):
        name = find_name(program_path, part) if os.path.isdir(program_path) else None
        program_path = os.path.join(program_path, name or part)
    if not os.path.isfile(program_path):
        print("try-cd: AUTORUN.INF starts %s (open=), which the disc does not hold: "
              "AutoPlay would start nothing" % program, file=sys.stderr)
        return 1
    arch = choose_arch(program_path, settings.given_values().get("arch", ""))
    wine_arch = settings.architecture(arch).wine_arch
    prefix = os.path.join(work, "prefix-" + wine_arch)
    screenshot = os.path.join(work, "notice.png")
    screen_shot = os.path.join(work, "screen.png")
    for old in (screenshot, screen_shot):
        if os.path.exists(old):
            os.remove(old)
    say("trying %s in a fresh %s-bit Wine prefix (%s)"
        % (os.path.relpath(image), "64" if arch == "x64" else "32", os.path.relpath(prefix)))
    remove_prefix(prefix, wine_arch)

    # The clean prefixes are the tests' when they name theirs, else kept in
    # the work folder, one per architecture, made once.
    templates = os.environ.get(winehost.TEMPLATES_VARIABLE) or work
    with winehost.WineHost(prefix, arch=wine_arch, log=say, templates=templates) as host:
        letter = free_drive(prefix)
        drive = letter.upper() + ":"
        os.symlink(disc, os.path.join(prefix, "dosdevices", letter + ":"))
        host.reg(["add", DRIVES_KEY, "/v", letter + ":", "/d", "cdrom", "/f"])
        # The registry is read from the prefix's files, which the Wine
        # server writes when it stops.
        host.stop_server()
        before_files, before_keys = snapshot(prefix)

        # The product's caption, and those of its notices by language when
        # the settings name them: the locale chooses which one shows.
        given = settings.given_values()
        caption = [settings.caption(label or settings.DEFAULT_PRODUCT)] + \
            winehost.notice_captions(dict(winehost.DEFAULT_SETTINGS, **given))[1:]
        say("AUTORUN.INF: open=%s%s; starting %s\\%s from %s\\ as AutoPlay does"
            % (program, " " + arguments if arguments else "", drive, program, drive))
        unfinished = None
        try:
            run = host.run("%s\\%s" % (drive, program), disc,
                           args=arguments.split() if arguments else (),
                           screenshot=screenshot, notice_title=caption,
                           timeout=max(LAUNCH_SECONDS, timeout))
        except winehost.WineError:  # it did not end, and was stopped
            run, unfinished = None, [program.lower()]
            screen(host, screen_shot)
        notice = run is not None and (run.notice_seen or bool(run.notice_texts()))
        if run is not None:
            print("   %s ended with exit status %d" % (program, run.status))
        if run is not None and not notice:
            say("waiting for the installation to finish")
            deadline = time.time() + timeout
            while True:
                left = [p for p in wine_processes(host.prefix) if p not in WINE_PROCESSES]
                if not left:
                    break
                if time.time() > deadline:
                    unfinished = left
                    break
                time.sleep(0.3)
        if unfinished and not os.path.exists(screen_shot):
            screen(host, screen_shot)
        host.stop_server()
        after_files, after_keys = snapshot(prefix)

    added_files = sorted((p for p in after_files if p not in before_files), key=str.lower)
    added_keys = prefix_registry.added(before_keys, after_keys)
    report(added_files, after_files, added_keys)
    if notice:
        print("try-cd: the launcher's notice appeared:", file=sys.stderr)
        for text in run.notice_texts():
            for line in text.split("\r"):
                print("     | " + line, file=sys.stderr)
        if os.path.exists(screenshot):
            print("try-cd: screenshot: %s" % os.path.relpath(screenshot), file=sys.stderr)
        return 1
    if unfinished:
        print("try-cd: the installation did not finish within %d s (still running, then "
              "stopped: %s); the screen: %s"
              % (timeout, ", ".join(sorted(set(unfinished))), os.path.relpath(screen_shot)),
              file=sys.stderr)
        return 1
    if not added_files and not added_keys:
        print("try-cd: the installation added nothing", file=sys.stderr)
        return 1
    say("the disc installed")
    return 0


def screen(host, path):
    """The whole display, as a picture."""
    subprocess.run(["import", "-window", "root", "-define", "png:exclude-chunks=date,time",
                    path], env=host.env, capture_output=True)


def report(added_files, sizes, added_keys):
    say("files added under C:\\: %d" % len(added_files))
    for path in added_files:
        print("   C:\\%s  (%s bytes)" % (path.replace("/", "\\"), format(sizes[path], ",")))
    prefix_registry.print_added(added_keys, say)


if __name__ == "__main__":
    sys.exit(main())
