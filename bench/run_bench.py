#!/usr/bin/python3
"""Measures setup.exe under Wine beside the floor it cannot go below (a
program that only makes the same shell request and exits), an NSIS
installer that does the same job and a program that only exits, and
prints the figures.

usage (from the repository's root):
  python3 -m bench.run_bench SETUP_EXE BUILD_DIR [--runs N]

For each program: its size, the DLLs it imports, and over N runs on the
success path (the install file present, Wine's real handler) with a warm Wine
server, the median wall time from start to exit and the median peak
resident memory of the process. Ratios are against the shell-request floor.
It writes the table as Markdown to bench/results.md and into the README
between the benchmark markers.
"""
import argparse
import datetime
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import pefile

from tools import winehost

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

SAMPLE = os.path.join(ROOT, "examples", "Varnoke Sample CD")
BEGIN, END = "<!-- benchmark:begin -->", "<!-- benchmark:end -->"


def say(message):
    print("==> " + message, flush=True)


def build_peer(out_dir, inf):
    nsis = os.path.join(out_dir, "nsis-setup.exe")
    subprocess.run(["makensis", "-V1", f"-DOUTFILE={nsis}", f"-DINF={inf}", os.path.join(HERE, "peer.nsi")],
                   check=True)
    return nsis


def build_minimal(out_dir, source, name, libraries):
    """A program with no runtime, linked like setup.exe (relocatable, NX)."""
    exe = os.path.join(out_dir, name)
    subprocess.run(["i686-w64-mingw32-gcc", "-Os", "-mwindows", "-nostdlib", "-s",
                    "-fno-asynchronous-unwind-tables", "-Wl,-e,_Start",
                    "-Wl,--no-insert-timestamp", "-Wl,--dynamicbase", "-Wl,--nxcompat",
                    "-Wl,--no-seh", "-Wl,--tsaware", "-I", out_dir,
                    os.path.join(HERE, source), "-o", exe, *libraries], check=True)
    return exe


def c_string(text):
    return '"' + "".join("\\" + c if c in '\\"' else c for c in text) + '"'


def build_shell_floor(out_dir, install_file):
    with open(os.path.join(out_dir, "shell_floor_path.h"), "w") as f:
        f.write("#define INSTALL_FILE %s\n" % c_string(install_file))
    return build_minimal(out_dir, "shell_floor.c", "shell-floor.exe",
                         ["-lshell32", "-lkernel32"])


def short_form(host, recorder, folder):
    """The short form of `folder` as a Windows program sees it."""
    out = os.path.join(folder, "short.txt")
    host.wine([recorder, "--short-cwd"], cwd=folder,
              env=dict(host.env, SETUP_RECORDER_OUT=out))
    with open(out, "rb") as f:
        text = f.read().decode("latin-1")
    os.remove(out)
    return text


def imports(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return sorted(e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))


def measure(host, exe, folder, runs):
    """Median wall seconds and median peak RSS (KiB) of `runs` starts."""
    times, peaks = [], []
    for _ in range(runs):
        with tempfile.NamedTemporaryFile() as report:
            start = time.perf_counter()
            subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M", "wine", exe],
                           cwd=folder, env=host.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
            times.append(time.perf_counter() - start)
            peaks.append(int(open(report.name).read().split()[-1]))
        # Let the handler the shell started finish before the next start.
        time.sleep(1.0)
    return statistics.median(times), statistics.median(peaks)


def bench_folder(folder, setup_exe, inf):
    """The sample setup folder, its install file named as setup.exe expects."""
    winehost.copy_setup_folder(SAMPLE, folder, setup_exe)
    if inf != "VARNOKE.INF":
        os.rename(os.path.join(folder, "VARNOKE.INF"), os.path.join(folder, inf))


def table(rows, runs):
    base = rows[1]  # the shell-request floor
    lines = [
        f"Measured {datetime.date.today().isoformat()} under Wine "
        f"{subprocess.run(['wine', '--version'], capture_output=True, text=True).stdout.strip()}"
        f", {runs} runs each, medians; ratios are against the shell-request floor, "
        f"a program that only asks the shell to \"install\" the same file and exits.",
        "",
        "| program | size (bytes) | × size | imports | time to exit (ms) | × time | peak memory (KiB) | × memory |",
        "|---|---:|---:|---|---:|---:|---:|---:|",
    ]
    for name, size, dlls, seconds, peak in rows:
        lines.append(
            f"| {name} | {size:,} | {size / base[1]:.2f} | {', '.join(dlls)} | "
            f"{seconds * 1000:.0f} | {seconds / base[3]:.2f} | {peak:,} | {peak / base[4]:.2f} |")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("setup_exe")
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    out_dir = os.path.join(build, "bench")
    os.makedirs(out_dir, exist_ok=True)

    rows = []
    folder = os.path.join(out_dir, "Varnoke Bench CD")
    inf = winehost.vendor_settings(args.setup_exe)["inf_name"]
    bench_folder(folder, args.setup_exe, inf)
    with winehost.WineHost(os.path.join(build, "wine-prefix"), log=say) as host:
        install_file = short_form(host, os.path.join(build, "win", "recorder.exe"),
                                  folder) + "\\" + inf
        say(f"building the floors (the shell request for {install_file}) and the NSIS peer")
        programs = [("setup.exe", os.path.abspath(args.setup_exe)),
                    ("shell-request floor", build_shell_floor(out_dir, install_file)),
                    ("NSIS installer", build_peer(out_dir, inf)),
                    ("exit-only floor", build_minimal(out_dir, "floor.c", "floor.exe",
                                                      ["-lkernel32"]))]
        for name, exe in programs:
            bench_folder(folder, args.setup_exe, inf)
            local = os.path.join(folder, os.path.basename(exe))
            shutil.copy(exe, local)
            # One start to warm the caches, not counted.
            measure(host, local, folder, 1)
            say(f"measuring {name}, {args.runs} runs")
            seconds, peak = measure(host, local, folder, args.runs)
            rows.append((name, os.path.getsize(exe), imports(exe), seconds, peak))

    markdown = table(rows, args.runs)
    print()
    print(markdown)
    with open(os.path.join(HERE, "results.md"), "w") as f:
        f.write(markdown)
    readme = os.path.join(ROOT, "README.md")
    with open(readme) as f:
        text = f.read()
    if BEGIN in text and END in text:
        text = re.sub(re.escape(BEGIN) + ".*?" + re.escape(END),
                      lambda _: BEGIN + "\n" + markdown + END, text, flags=re.S)
        with open(readme, "w") as f:
            f.write(text)
        say("wrote bench/results.md and the table in README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
