#!/usr/bin/python3
"""Runs the platform conformance program under Wine, in code page 1252 and
in code page 932 (a Japanese locale), and the copies of it built with a
known fault in the platform seam, which must fail on the rows that name
the fault. The programs are those of the cross build's architecture (x86
or x64, from the settings beside its setup.exe); run the x64 ones in a
64-bit prefix.

Run from the repository's root: python3 -m tests.conformance.run_conformance
Configured through the environment (CTest sets it): CONFORMANCE_DIR (the
cross build folder), E2E_PREFIX, E2E_ARCH, LOCALE_DIR (a folder for the
compiled Japanese locale).
"""
import os
import sys
import unittest

from tools import locales, winehost

BUILD = os.environ.get("CONFORMANCE_DIR", "")
PREFIX = os.environ.get("E2E_PREFIX", "")
ARCH = os.environ.get("E2E_ARCH", "win32")
LOCALE_DIR = os.environ.get("LOCALE_DIR", "")

GOOD = "conformance.exe"
LEAD_BYTE_FAULT = os.path.join("seam-faults", "conformance-lead-byte-fault.exe")
CALL_FAULT = os.path.join("seam-faults", "conformance-call-fault.exe")
MODULE_NAME_FAULT = os.path.join("seam-faults", "conformance-module-name-fault.exe")

# (name, program, code page, rows that must fail; none: every row holds)
CASES = [
    ("real seam, code page 1252", GOOD, 1252, []),
    ("real seam, code page 932", GOOD, 932, []),
    # Lead bytes exist only in the double-byte code page, so only there
    # does a seam that always answers "no" show.
    ("lead-byte fault, code page 932", LEAD_BYTE_FAULT, 932, ["PlatformIsLeadByte"]),
    # A unit kept back for the terminator: a path cut short no longer comes
    # back with the capacity as its count.
    ("program path fault, code page 1252", MODULE_NAME_FAULT, 1252,
     ["PlatformGetModuleFileNameW", "PlatformGetModuleFileNameW count when cut short"]),
]
# Function-pointer types in a calling convention that is not Win32's:
# without __stdcall on x86, System V's on x64. Neither real function is
# then called through them.
CASES.append(("calling-convention fault, code page 1252", CALL_FAULT, 1252,
              ["convention of SetDefaultDllDirectoriesProc",
               "convention of SetDllDirectoryProc"]))

host = None


def japanese_locale():
    """Compiles glibc's ja_JP.UTF-8 locale into LOCALE_DIR (Wine takes its
    ANSI code page from the Unix locale) and returns LOCPATH for it."""
    try:
        locales.make(LOCALE_DIR, ["ja_JP"])
    except locales.LocaleError as error:
        raise RuntimeError(f"{error} (is Debian's locales package installed?)")
    return LOCALE_DIR


def setUpModule():
    global host
    host = winehost.WineHost(PREFIX, arch=ARCH,
                             log=lambda m: print("==> " + m, file=sys.stderr))
    host.start()


def tearDownModule():
    host.stop()


class Conformance(unittest.TestCase):
    def run_program(self, program, code_page):
        env = dict(host.env, CONFORMANCE_CODE_PAGE=str(code_page), LC_ALL="")
        if code_page == 932:
            env.update(LOCPATH=japanese_locale(), LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8")
        else:
            env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
        folder = host.work_folder()
        result = winehost.call(["wine", os.path.join(BUILD, program)], env, cwd=folder,
                               timeout=120)
        return result

    def test_cases(self):
        for name, program, code_page, failing in CASES:
            with self.subTest(name):
                result = self.run_program(program, code_page)
                print(f"--- {name}\n{result.stdout}", file=sys.stderr)
                lines = result.stdout.splitlines()
                self.assertIn(f"ok   code page of the run: GetACP() = {code_page}", result.stdout)
                failed = sorted({line[5:].split(":")[0] for line in lines
                                 if line.startswith("FAIL ")})
                self.assertEqual(failed, sorted(failing), result.stdout)
                self.assertEqual(result.returncode, 1 if failing else 0, result.stdout)
                self.assertTrue(lines and lines[-1].endswith("failing rows"), result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
