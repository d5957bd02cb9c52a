#!/usr/bin/python3
"""windres, run so that no path it is given reaches a shell as syntax.

windres hands the preprocessor's command line, with the input's path and
every include folder, to the shell (popen) with no quoting that survives a
quote, a "$" or a backtick: a checkout or build folder named "it's mine"
fails to build. CMake runs this file as the resource compiler, under the
name of the real one (i686-w64-mingw32-windres, a link to this file): it
runs that windres in a working folder of its own, where each folder named
on the command line is a link with a plain name (d0, d1, ...), and every
path windres passes on is relative.
"""
import os
import shutil
import subprocess
import sys
import tempfile

REAL = os.path.join("/usr/bin", os.path.basename(sys.argv[0]))


def main(args):
    work = tempfile.mkdtemp(prefix="windres-")
    links = {}

    def linked(folder):
        folder = os.path.abspath(folder)
        if folder not in links:
            links[folder] = f"d{len(links)}"
            os.symlink(folder, os.path.join(work, links[folder]))
        return links[folder]

    out, i = [], 0
    try:
        while i < len(args):
            arg = args[i]
            if arg in ("-I", "--include-dir") and i + 1 < len(args):
                out += [arg, linked(args[i + 1])]
                i += 2
                continue
            if arg.startswith("--include-dir="):
                out.append("--include-dir=" + linked(arg.split("=", 1)[1]))
            elif arg.startswith("-I") and len(arg) > 2:
                out.append("-I" + linked(arg[2:]))
            elif arg.endswith(".rc") and os.path.isfile(arg):
                # The input: named through its folder's link.
                out.append(os.path.join(linked(os.path.dirname(arg)), os.path.basename(arg)))
            elif not arg.startswith("-") and i == len(args) - 1:
                out.append(os.path.abspath(arg))  # the output, written by windres itself
            else:
                out.append(arg)
            i += 1
        return subprocess.run([REAL, *out], cwd=work).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
