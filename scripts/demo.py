#!/usr/bin/python3
"""The demo: setup.exe under Wine, once where it installs, once where it
cannot find VARNOKE.INF.

usage (from the repository's root):
  python3 -m scripts.demo SETUP_EXE BUILD_DIR [--screenshot PNG]

It installs from the sample setup folder, or from the vendor's own when
VARNOKE_CD_DIR or the product file's cd_dir names one (tools/settings.py
reads them). With the vendor's folder it lists what the installation
wrote: the files on drive C and, as `make try-cd` does, the registry keys
and values it added. Each run starts from a prefix without the keys and
values an earlier run's installation added (the demo keeps their list in
BUILD_DIR/demo), so a second run lists them again.
"""
import argparse
import json
import os
import shutil
import sys
import time

from tools import prefix_registry, settings as vendor_settings, winehost

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

SAMPLE = os.path.join(ROOT, vendor_settings.BY_KEY["cd_dir"].default)


def say(message):
    print("==> " + message, flush=True)


def handler_running(prefix):
    """Whether an install handler (rundll32) of this Wine prefix is still
    running: Wine shows each Windows program's command line as its own."""
    mark = b"WINEPREFIX=" + os.fsencode(prefix) + b"\0"
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().lower()
            if b"rundll32" not in command:
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark in f.read() + b"\0":
                    return True
        except OSError:  # ended meanwhile, or not ours to read
            continue
    return False


def changed_files(root, since):
    """The files under `root` written at or after `since`, with sizes. The
    inode's change time counts: a copy may keep its source's modified time."""
    found = []
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            try:
                info = os.lstat(path)
            except OSError:
                continue
            if max(info.st_mtime, info.st_ctime) >= since:
                found.append((os.path.relpath(path, root), info.st_size))
    return sorted(found)


def forget_vendor_registry(host, record, view):
    """Removes the registry keys and values that an earlier run's vendor
    installation added (listed in `record`), so that this run starts, as
    with the sample, from a machine where the product is not installed, and
    lists them again. Returns the registry as it then is."""
    try:
        with open(record) as f:
            earlier = json.load(f)
    except (OSError, ValueError):
        earlier = []
    # The keys are named as the prefix's files hold them: the native view.
    flags = ["/f"] + (["/reg:%d" % view] if view else [])
    for key, names, new in earlier:
        if new:
            host.wine(["reg", "delete", key] + flags)
            continue
        for name in names:
            which = ["/ve"] if name == "(Default)" else ["/v", name]
            host.wine(["reg", "delete", key] + which + flags)
    # The registry is read from the prefix's files, which the Wine server
    # writes when it stops.
    host.stop_server()
    return prefix_registry.registry(host.prefix)


def show_vendor_installation(host, since, registry_before, record):
    """What the vendor's own install file did: the files it wrote on drive C
    and the registry keys and values it added."""
    say("   waiting for the install handler to finish")
    host.wait_for(lambda: not handler_running(host.prefix), 120, "the install handler")
    drive_c = host.unix_path("C:\\")
    written = [(path, size) for path, size in changed_files(drive_c, since)
               if not path.lower().startswith(os.path.join("windows", "temp"))]
    if not written:
        print("   the install handler wrote no file under C:\\")
    for path, size in written:
        print("   wrote C:\\%s (%d bytes)" % (path.replace("/", "\\"), size))
    host.stop_server()
    keys = prefix_registry.added(registry_before, prefix_registry.registry(host.prefix))
    prefix_registry.print_added(keys, say)
    with open(record, "w") as f:
        json.dump([(key, sorted(values), new) for key, values, new in keys], f, indent=1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("setup_exe")
    parser.add_argument("build_dir")
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    demo = os.path.join(build, "demo")
    screenshot = os.path.abspath(args.screenshot or os.path.join(demo, "notice.png"))
    settings = winehost.vendor_settings(args.setup_exe)
    # The notice's caption is the product's, or, in a language whose notice
    # has a caption of its own, that one: the user's locale chooses.
    inf, caption = settings["inf_name"], winehost.notice_captions(settings)
    vendor_folder = vendor_settings.given_values().get("cd_dir")
    if vendor_folder == SAMPLE:
        vendor_folder = None
    if vendor_folder and not os.path.isdir(vendor_folder):
        print(f"demo: the setup folder {vendor_folder} does not exist (VARNOKE_CD_DIR)",
              file=sys.stderr)
        return 1

    # The 64-bit launcher needs a 64-bit prefix; the 32-bit one runs in a
    # 32-bit prefix, as on 32-bit Windows.
    # Its handler writes the registry view of its own bitness, which reg (a
    # 32-bit program) is told to read.
    architecture = vendor_settings.architecture(settings.get("arch"))
    prefix, arch = os.path.join(build, architecture.prefix), architecture.wine_arch
    view = 64 if arch == "win64" else None
    say("starting a private X display and Wine (prefix in %s)" % os.path.relpath(prefix))
    with winehost.WineHost(prefix, arch=arch, log=say) as host:
        # Start from a machine where the product is not installed.
        program_files = host.unix_path(r"C:\Program Files")
        installed = os.path.join(program_files, "Varnoke")
        shutil.rmtree(installed, ignore_errors=True)
        host.wine(["reg", "delete", r"HKLM\Software\Varnoke", "/f"] +
                  (["/reg:64"] if view else []))

        source = vendor_folder or SAMPLE
        folder = winehost.copy_setup_folder(
            source, os.path.join(demo, os.path.basename(os.path.normpath(source))),
            args.setup_exe)
        if not vendor_folder and inf != vendor_settings.DEFAULT_INF:
            # the vendor's install file, with the sample's text
            os.rename(os.path.join(folder, vendor_settings.DEFAULT_INF),
                      os.path.join(folder, inf))
        if vendor_folder:
            record = os.path.join(demo, os.path.basename(prefix) + "-vendor-registry.json")
            registry_before = forget_vendor_registry(host, record, view)
        say(f"1. running setup.exe in {os.path.relpath(folder)}")
        started = time.time() - 1  # file times may be rounded down
        run = host.run("setup.exe", folder, notice_title=caption)
        print(f"   setup.exe ended with exit status {run.status}; "
              f"notice shown: {'yes' if run.notice_seen else 'no'}")
        if run.notice_seen:
            print(f"   the notice appeared: {os.path.relpath(folder)} holds no {inf} "
                  "the shell can install", file=sys.stderr)
            return 1
        if vendor_folder:
            show_vendor_installation(host, started, registry_before, record)
            return run_in_empty_folder(host, demo, folder, inf, caption, screenshot)
        say("   waiting for the install handler (setupapi) to finish")
        readme = os.path.join(installed, "README.TXT")
        value = host.wait_for(
            lambda: os.path.exists(readme) and
            host.reg_value(r"HKLM\Software\Varnoke", "Installed", view), 60,
            "the installation")
        print(r"   installed C:\Program Files\Varnoke\README.TXT:")
        with open(readme, "rb") as f:
            for line in f.read().decode("latin-1").splitlines():
                print("     | " + line)
        print(rf"   registry HKLM\Software\Varnoke Installed = {value}")
        return run_in_empty_folder(host, demo, folder, inf, caption, screenshot)


def run_in_empty_folder(host, demo, folder, inf, caption, screenshot):
    empty = os.path.join(demo, "Empty Folder")
    os.makedirs(empty, exist_ok=True)
    # setup.exe lies in the empty folder too: started from another folder,
    # it would find the install file beside itself and install from there.
    shutil.copy(os.path.join(folder, "setup.exe"), os.path.join(empty, "setup.exe"))
    say(f"2. running setup.exe in {os.path.relpath(empty)}, which has no {inf}")
    run = host.run(os.path.join(empty, "setup.exe"), empty, screenshot=screenshot,
                   notice_title=caption)
    if not run.notice_seen:
        print("   no notice appeared", file=sys.stderr)
        return 1
    print(f"   the notice appeared; screenshot: {os.path.relpath(screenshot)}")
    for text in run.notice_texts():
        for line in text.split("\r"):
            print("     | " + line)
    print(f"   closed it with Return; setup.exe ended with exit status {run.status}")
    say("stopping Wine and the display")
    return 0


if __name__ == "__main__":
    sys.exit(main())
