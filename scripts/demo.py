#!/usr/bin/python3
"""The demo: setup.exe under Wine, once where it installs, once where it
cannot find VARNOKE.INF.

usage (from the repository's root):
  python3 -m scripts.demo SETUP_EXE BUILD_DIR [--screenshot PNG]
"""
import argparse
import os
import shutil
import sys

from tools import winehost

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

SAMPLE = os.path.join(ROOT, "examples", "Varnoke Sample CD")


def say(message):
    print("==> " + message, flush=True)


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
    inf, caption = settings["inf_name"], settings["product_name"] + " Setup"

    say("starting a private X display and Wine (prefix in %s)"
        % os.path.relpath(os.path.join(build, "wine-prefix")))
    with winehost.WineHost(os.path.join(build, "wine-prefix"), log=say) as host:
        # Start from a machine where the product is not installed.
        program_files = host.unix_path(r"C:\Program Files")
        installed = os.path.join(program_files, "Varnoke")
        shutil.rmtree(installed, ignore_errors=True)
        host.wine(["reg", "delete", r"HKLM\Software\Varnoke", "/f"])

        folder = winehost.copy_setup_folder(
            SAMPLE, os.path.join(demo, "Varnoke Sample CD"), args.setup_exe)
        if inf != "VARNOKE.INF":  # the vendor's install file, with the sample's text
            os.rename(os.path.join(folder, "VARNOKE.INF"), os.path.join(folder, inf))
        say(f"1. running setup.exe in {os.path.relpath(folder)}")
        run = host.run("setup.exe", folder, notice_title=caption)
        print(f"   setup.exe ended with exit status {run.status}; "
              f"notice shown: {'yes' if run.notice_seen else 'no'}")
        say("   waiting for the install handler (setupapi) to finish")
        readme = os.path.join(installed, "README.TXT")
        value = host.wait_for(
            lambda: os.path.exists(readme) and
            host.reg_value(r"HKLM\Software\Varnoke", "Installed"), 60, "the installation")
        print(r"   installed C:\Program Files\Varnoke\README.TXT:")
        with open(readme, "rb") as f:
            for line in f.read().decode("latin-1").splitlines():
                print("     | " + line)
        print(rf"   registry HKLM\Software\Varnoke Installed = {value}")

        empty = os.path.join(demo, "Empty Folder")
        os.makedirs(empty, exist_ok=True)
        say(f"2. running setup.exe in {os.path.relpath(empty)}, which has no {inf}")
        run = host.run(os.path.join(folder, "setup.exe"), empty, screenshot=screenshot,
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
