#!/usr/bin/python3
"""Measures setup.exe under Wine beside the floor it cannot go below (a
program that only makes the same shell request and exits), an NSIS
installer that does the same job and a program that only exits, and
prints the figures; and the 64-bit setup.exe beside a 64-bit floor, in a
64-bit prefix.

usage (from the repository's root):
  python3 -m bench.run_bench SETUP_EXE BUILD_DIR [--x64 SETUP64_EXE] [--runs N]
                             [--work DIR] [--no-write]

For each program: its size, the DLLs it imports, and over N rounds on the
success path (the install file present, Wine's real handler) with a warm
Wine server, the median wall time from start to exit and the median peak
resident memory of the process. The programs of a prefix run in turn,
one start each per round, so that a machine that slows down part-way
slows all of them alike; each ratio is the median of the per-round ratios
against the floor of the same architecture, with their range.
It writes the table as Markdown to bench/results.md and into
docs/measurements.md between the benchmark markers; with --no-write it
only prints it (the tests run the whole path so, with one round, in
prefixes and folders of their own under --work).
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


def build_minimal(out_dir, source, name, libraries, arch="x86"):
    """A program with no runtime, linked like setup.exe (relocatable, NX)."""
    exe = os.path.join(out_dir, name)
    compiler, entry, extra = {
        "x86": ("i686-w64-mingw32-gcc", "_Start", []),
        "x64": ("x86_64-w64-mingw32-gcc", "Start", ["-Wl,--high-entropy-va"]),
    }[arch]
    subprocess.run([compiler, "-Os", "-mwindows", "-nostdlib", "-s",
                    "-fno-asynchronous-unwind-tables", "-Wl,-e," + entry,
                    "-Wl,--no-insert-timestamp", "-Wl,--dynamicbase", "-Wl,--nxcompat",
                    "-Wl,--no-seh", "-Wl,--tsaware", *extra, "-I", out_dir,
                    os.path.join(HERE, source), "-o", exe, *libraries], check=True)
    return exe


def c_string(text):
    return '"' + "".join("\\" + c if c in '\\"' else c for c in text) + '"'


def build_shell_floor(out_dir, install_file, arch="x86"):
    with open(os.path.join(out_dir, "shell_floor_path.h"), "w") as f:
        f.write("#define INSTALL_FILE %s\n" % c_string(install_file))
    name = "shell-floor.exe" if arch == "x86" else "shell-floor64.exe"
    return build_minimal(out_dir, "shell_floor.c", name, ["-lshell32", "-lkernel32"], arch)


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


def start_once(host, exe, folder):
    """Wall seconds and peak RSS (KiB) of one start of `exe` in `folder`."""
    with tempfile.NamedTemporaryFile() as report:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M", "wine", exe],
                       cwd=folder, env=host.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        seconds = time.perf_counter() - start
        peak = int(open(report.name).read().split()[-1])
    # Let the handler the shell started finish before the next start.
    time.sleep(1.0)
    return seconds, peak


def measure_in_turn(host, programs, folder, runs):
    """Each program started once per round, in turn, for `runs` rounds after
    one uncounted warm-up round: {name: [(seconds, peak KiB) per round]}."""
    local = {}
    for name, exe in programs:
        local[name] = os.path.join(folder, os.path.basename(exe))
        # setup.exe is already the setup folder's own copy.
        if not (os.path.exists(local[name]) and os.path.samefile(exe, local[name])):
            shutil.copy(exe, local[name])
    results = {name: [] for name, _ in programs}
    for round_number in range(runs + 1):
        if round_number:
            say(f"round {round_number} of {runs}")
        for name, _ in programs:
            figures = start_once(host, local[name], folder)
            if round_number:
                results[name].append(figures)
    return results


def bench_folder(folder, setup_exe, inf):
    """The sample setup folder, its install file named as setup.exe expects."""
    winehost.copy_setup_folder(SAMPLE, folder, setup_exe)
    if inf != "VARNOKE.INF":
        os.rename(os.path.join(folder, "VARNOKE.INF"), os.path.join(folder, inf))


def ratio_text(ratios):
    """The median of per-round ratios, with their range."""
    return f"{statistics.median(ratios):.2f} ({min(ratios):.2f}–{max(ratios):.2f})"


def rows_for(results, programs, floor_name):
    """Table rows of `programs`, their ratios against `floor_name`."""
    floor = results[floor_name]
    rows = []
    for name, exe in programs:
        rounds = results[name]
        times = [t for t, _ in rounds]
        peaks = [p for _, p in rounds]
        time_ratios = [t / f for (t, _), (f, _) in zip(rounds, floor)]
        memory_ratios = [p / f for (_, p), (_, f) in zip(rounds, floor)]
        size = os.path.getsize(exe)
        rows.append((name, size, size / os.path.getsize(dict(programs)[floor_name]),
                     imports(exe), statistics.median(times), ratio_text(time_ratios),
                     statistics.median(peaks), ratio_text(memory_ratios)))
    return rows


def table(rows, runs):
    lines = [
        f"Measured {datetime.date.today().isoformat()} under Wine "
        f"{subprocess.run(['wine', '--version'], capture_output=True, text=True).stdout.strip()}"
        f", {runs} rounds, each program started once per round in turn; times and "
        f"memory are medians; ratios are against the shell-request floor of the "
        f"same architecture (a program that only asks the shell to \"install\" the "
        f"same file and exits), the median of the per-round ratios with their range.",
        "",
        "| program | size (bytes) | × size | imports | time to exit (ms) | × time | peak memory (KiB) | × memory |",
        "|---|---:|---:|---|---:|---:|---:|---:|",
    ]
    for name, size, size_ratio, dlls, seconds, time_ratio, peak, memory_ratio in rows:
        lines.append(
            f"| {name} | {size:,} | {size_ratio:.2f} | {', '.join(dlls)} | "
            f"{seconds * 1000:.0f} | {time_ratio} | {peak:,.0f} | {memory_ratio} |")
    return "\n".join(lines) + "\n"


def bench_prefix(prefix, arch, recorder, setup_exe, out_dir, runs, extra):
    """Measures setup.exe, its floor and the `extra` programs (made by a
    function of the folder's install file) in one prefix; returns the rows."""
    folder = os.path.join(out_dir, "Varnoke Bench CD")
    inf = winehost.vendor_settings(setup_exe)["inf_name"]
    bench_folder(folder, setup_exe, inf)
    with winehost.WineHost(prefix, arch="win64" if arch == "x64" else "win32",
                           log=say) as host:
        install_file = short_form(host, recorder, folder) + "\\" + inf
        say(f"building the {arch} floor (the shell request for {install_file})")
        suffix = "" if arch == "x86" else " (x64)"
        # setup.exe is started from the setup folder's copy, as a user starts
        # it: started from elsewhere it would first ask beside itself.
        programs = [("setup.exe" + suffix, os.path.join(folder, "setup.exe")),
                    ("shell-request floor" + suffix,
                     build_shell_floor(out_dir, install_file, arch))] + extra(inf)
        say(f"measuring {', '.join(name for name, _ in programs)} in turn, {runs} rounds")
        results = measure_in_turn(host, programs, folder, runs)
    return rows_for(results, programs, programs[1][0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("setup_exe")
    parser.add_argument("build_dir")
    parser.add_argument("--x64", help="the 64-bit setup.exe, measured in a 64-bit prefix")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--work", help="the folder for the programs and prefixes "
                        "(default: BUILD_DIR)")
    parser.add_argument("--no-write", action="store_true",
                        help="print the table only: neither bench/results.md nor "
                        "docs/measurements.md is written")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    work = os.path.abspath(args.work or build)
    out_dir = os.path.join(work, "bench")
    os.makedirs(out_dir, exist_ok=True)

    def peers(inf):
        say("building the NSIS peer and the exit-only floor")
        return [("NSIS installer", build_peer(out_dir, inf)),
                ("exit-only floor", build_minimal(out_dir, "floor.c", "floor.exe",
                                                  ["-lkernel32"]))]

    rows = bench_prefix(os.path.join(work, "wine-prefix"), "x86",
                        os.path.join(build, "win", "recorder.exe"), args.setup_exe,
                        out_dir, args.runs, peers)
    if args.x64:
        rows += bench_prefix(os.path.join(work, "wine-prefix64"), "x64",
                             os.path.join(os.path.dirname(os.path.abspath(args.x64)),
                                          "recorder.exe"),
                             args.x64, out_dir, args.runs, lambda inf: [])

    markdown = table(rows, args.runs)
    print()
    print(markdown)
    if args.no_write:
        return 0
    with open(os.path.join(HERE, "results.md"), "w") as f:
        f.write(markdown)
    readme = os.path.join(ROOT, "docs", "measurements.md")
    with open(readme) as f:
        text = f.read()
    if BEGIN in text and END in text:
        text = re.sub(re.escape(BEGIN) + ".*?" + re.escape(END),
                      lambda _: BEGIN + "\n" + markdown + END, text, flags=re.S)
        with open(readme, "w") as f:
            f.write(text)
        say("wrote bench/results.md and the table in docs/measurements.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
