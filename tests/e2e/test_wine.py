"""End to end: the real setup.exe under Wine, with Wine's shell, its
handler for the "install" verb of .inf files and its message box.

Run from the repository's root: python3 -m tests.e2e.test_wine
Configured through the environment (CTest sets it): SETUP_EXE, RECORDER_EXE,
E2E_PREFIX (the Wine prefix to create or reuse), E2E_ARCH (win32, or win64
where a 32-bit launcher runs under WoW64 as on 64-bit Windows, and a 64-bit
one natively), SOURCE_DIR. The texts to expect are the settings the build wrote beside
setup.exe, or those of VENDOR_SETTINGS (a JSON file) when it is set.
"""
import json
import os
import re
import shutil
import sys
import unittest

from tools import winehost

SETUP_EXE = os.environ.get("SETUP_EXE", "")
RECORDER_EXE = os.environ.get("RECORDER_EXE", "")
SETTINGS = winehost.vendor_settings(SETUP_EXE)
if os.environ.get("VENDOR_SETTINGS"):
    with open(os.environ["VENDOR_SETTINGS"]) as settings_file:
        SETTINGS.update(json.load(settings_file))
SUPPORT_EMAIL = SETTINGS["support_email"]
INF = SETTINGS["inf_name"]
CAPTION = SETTINGS["product_name"] + " Setup"
PREFIX = os.environ.get("E2E_PREFIX", "")
ARCH = os.environ.get("E2E_ARCH", "win32")
SOURCE_DIR = os.environ.get("SOURCE_DIR", "")
SAMPLE = os.path.join(SOURCE_DIR, "examples", "Varnoke Sample CD")
# An INF that installs into the system folder (DIRID 11) and HKLM\Software.
SYSDIR_SAMPLE = os.path.join(SOURCE_DIR, "tests", "e2e", "sysdir")
# The launcher's own architecture: x86, or x64 (a 64-bit program).
LAUNCHER_ARCH = SETTINGS.get("arch", "x86")

INSTALL_KEY = winehost.INSTALL_KEY
NOTICE = (f"Cannot find file {INF}\r\rMaybe the original file is corrupt\r"
          "or you accidentally deleted some setup files.\r\r"
          "If this problem persists, please\rcontact our customer support at\r"
          + SUPPORT_EMAIL)
# A build with notices by language shows its English one (the locale here
# is not one of the others) with MessageBoxW.
NOTICE_BOX = "user32.MessageBoxA"
if SETTINGS.get("notices"):
    with open(os.path.join(SETTINGS["notices"], "en.txt"), encoding="utf-8-sig") as english:
        NOTICE = (english.read().replace("\r\n", "\n").rstrip("\n").replace("\n", "\r")
                  .replace("{inf}", INF).replace("{email}", SUPPORT_EMAIL))
    NOTICE_BOX = "user32.MessageBoxW"
WINE_INSTALL_HANDLER = winehost.DEFAULT_INSTALL_HANDLER
RELAY = ("kernel32.SetDefaultDllDirectories;kernel32.SetDllDirectoryA;"
         "kernel32.GetFileAttributesW;shell32.ShellExecuteA;shell32.ShellExecuteW;"
         + NOTICE_BOX)
# The shell requests: the current directory's in ANSI, the program's
# folder's in UTF-16.
SHELL_REQUESTS = ("shell32.ShellExecuteA", "shell32.ShellExecuteW")
# Where the sample's handler puts the product, as seen from the native
# (64-bit) side. The shell starts the handler of the launcher's own
# bitness: for the 32-bit launcher on 64-bit Windows the 32-bit rundll32,
# so the INF's Program Files (16422) is "Program Files (x86)", its system
# folder (11) is syswow64 and its HKLM\Software is the 32-bit registry view,
# stored under HKLM\Software\Wow6432Node. The 64-bit launcher gets the
# 64-bit places, and nothing lands in the 32-bit ones.
if ARCH == "win64" and LAUNCHER_ARCH == "x86":
    PROGRAM_FILES = r"C:\Program Files (x86)"
    PRODUCT_KEY = r"HKLM\Software\Wow6432Node\Varnoke"
    OTHER_PLACES = (r"C:\Program Files", r"HKLM\Software\Varnoke")
    SYSTEM_FOLDER, OTHER_SYSTEM_FOLDER = r"C:\windows\syswow64", r"C:\windows\system32"
    ARCH_KEY, OTHER_ARCH_KEY = (r"HKLM\Software\Wow6432Node\VarnokeArch",
                                r"HKLM\Software\VarnokeArch")
    VIEW = 64
elif ARCH == "win64":
    PROGRAM_FILES = r"C:\Program Files"
    PRODUCT_KEY = r"HKLM\Software\Varnoke"
    OTHER_PLACES = (r"C:\Program Files (x86)", r"HKLM\Software\Wow6432Node\Varnoke")
    SYSTEM_FOLDER, OTHER_SYSTEM_FOLDER = r"C:\windows\system32", r"C:\windows\syswow64"
    ARCH_KEY, OTHER_ARCH_KEY = (r"HKLM\Software\VarnokeArch",
                                r"HKLM\Software\Wow6432Node\VarnokeArch")
    VIEW = 64
else:
    PROGRAM_FILES = r"C:\Program Files"
    PRODUCT_KEY = r"HKLM\Software\Varnoke"
    OTHER_PLACES = ()
    VIEW = None

host = None
work = None

# Wine's relay log cuts a text of about 250 characters and more short,
# marked with "..." or not at all; paths that long are compared as far as
# it shows them.
RELAY_SHOWN = 250


def relay_path(argument):
    """A path argument as Wine's relay log shows it, cut to RELAY_SHOWN."""
    if argument.endswith('"...'):
        argument = argument[:-3]
    return winehost.relay_text(argument)[:RELAY_SHOWN]


def relay_path_of(path):
    return path[:RELAY_SHOWN]


def native_path(windows_path):
    """The Unix path of a folder on the prefix's C: drive as a 64-bit program
    sees it. (winepath cannot tell: under WoW64 it would be redirected, and
    C:\\windows\\system32 would come back as syswow64.)"""
    drive, rest = windows_path.split(":\\", 1)
    assert drive.upper() == "C"
    return os.path.join(PREFIX, "drive_c", *rest.split("\\"))


def setUpModule():
    global host, work
    host = winehost.WineHost(PREFIX, arch=ARCH,
                             log=lambda m: print("==> " + m, file=sys.stderr))
    host.start()
    # Its name is a valid 8.3 name, so that a folder of 8.3 names in it has
    # a short form that ends as its long form does (the temporary folder it
    # is in, TMPDIR, may have longer names).
    work = host.work_folder()


def tearDownModule():
    host.stop()


class WineTestCase(unittest.TestCase):
    def folder(self, name, with_inf=True):
        path = os.path.join(work, name)
        os.makedirs(path, exist_ok=True)
        if with_inf:
            shutil.copy(os.path.join(SAMPLE, "VARNOKE.INF"), os.path.join(path, INF))
            shutil.copy(os.path.join(SAMPLE, "README.TXT"), path)
        return path

    def short_form(self, folder):
        """The short form of `folder` as Wine reports it to a program."""
        out = os.path.join(work, "short.txt")
        result = host.wine([RECORDER_EXE, "--short-cwd"], cwd=folder,
                           env=dict(host.env, SETUP_RECORDER_OUT=out))
        self.assertEqual(result.returncode, 0)
        with open(out, "rb") as f:
            text = f.read().decode("latin-1")
        os.remove(out)
        self.assertTrue(text, f"no short form for {folder}")
        return text

    def run_setup(self, folder, args=(), exe=None, **kwargs):
        return host.run(exe or SETUP_EXE, folder, args=args, debug="+msgbox,+relay",
                        relay=RELAY, notice_title=CAPTION, **kwargs)

    def setup_beside(self, folder):
        """setup.exe copied into `folder`, to be started from there."""
        exe = os.path.join(folder, "setup.exe")
        shutil.copy(SETUP_EXE, exe)
        return exe

    def shell_requests(self, run):
        """(function, arguments, result) of each shell request, in order."""
        found = []
        for function in SHELL_REQUESTS:
            starts = [m.start() for m in re.finditer(
                r"Call %s\(" % re.escape(function), run.stderr)]
            found += [(start, function.split(".")[1], arguments, result)
                      for start, (arguments, result) in zip(starts, run.relay_calls(function))]
        return [request[1:] for request in sorted(found)]

    def assert_shell_asked(self, run, *expected_files, wide=False):
        """Checks the shell requests the run made: at most one, for the
        expected file (ShellExecuteW where `wide`, ShellExecuteA otherwise);
        returns its result."""
        requests = self.shell_requests(run)
        self.assertEqual(len(requests), len(expected_files), run.stderr[-2000:])
        self.assertLessEqual(len(requests), 1)
        for (function, (owner, verb, file, parameters, directory, show), result), expected in \
                zip(requests, expected_files):
            self.assertEqual(function, "ShellExecuteW" if wide else "ShellExecuteA")
            self.assertEqual(int(owner, 16), 0)
            self.assertEqual(winehost.relay_text(verb), "install")
            self.assertEqual(relay_path(file), relay_path_of(expected))
            self.assertEqual(int(parameters, 16), 0)
            self.assertEqual(int(directory, 16), 0)
            # Wine's relay prints each argument as a register's full width;
            # a 32-bit int's upper half in a 64-bit register is undefined.
            self.assertEqual(int(show, 16) & 0xFFFFFFFF, 1)
        return int(requests[-1][2], 16) if requests else None

    def assert_looked_beside(self, run, folder, present, windows_folder=None):
        """Checks that the run asked whether the program's folder `folder`
        (`windows_folder` as Windows names it, where winepath cannot tell:
        it cuts long paths short) holds the install file, and what the file
        system answered."""
        # setup.exe's own call: on its thread, the one that restricted the
        # DLL search first (the handler the shell starts asks too).
        thread = re.search(r"^([0-9a-f]+):Call KERNEL32\.SetD", run.stderr, re.M).group(1)
        calls = re.findall(r"^%s:Call KERNEL32\.GetFileAttributesW\((.*)\) ret=.*\n"
                           r"(?:.*\n)*?%s:Ret  KERNEL32\.GetFileAttributesW\(\) retval=([0-9a-f]+)"
                           % (thread, thread), run.stderr, re.M)
        # The first: the shell asks too, on the same thread, when it is
        # handed a file.
        self.assertTrue(calls, run.stderr[-2000:])
        path, result = calls[0]
        expected = (windows_folder or host.windows_path(folder)) + "\\" + INF
        if len(expected) >= 260:
            expected = "\\\\?\\" + expected
        self.assertEqual(relay_path(path), relay_path_of(expected))
        self.assertEqual(int(result, 16) & 0xFFFFFFFF != 0xFFFFFFFF, present)

    def inf_path(self, folder):
        return self.short_form(folder) + "\\" + INF

    def clear_sample_installation(self):
        for place in (PROGRAM_FILES,) + OTHER_PLACES[:1]:
            shutil.rmtree(os.path.join(host.unix_path(place), "Varnoke"), ignore_errors=True)
        for key in (PRODUCT_KEY,) + OTHER_PLACES[1:]:
            host.wine(["reg", "delete", key, "/f"] + (["/reg:64"] if VIEW else []))

    def assert_sample_installed(self):
        readme = os.path.join(host.unix_path(PROGRAM_FILES), "Varnoke", "README.TXT")
        # The handler goes on after the launcher has ended.
        host.wait_for(lambda: os.path.exists(readme), 60, "the read-me to be copied")
        with open(readme, "rb") as f, open(os.path.join(SAMPLE, "README.TXT"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        value = host.wait_for(lambda: host.reg_value(PRODUCT_KEY, "Installed", VIEW),
                              60, "the registry value")
        self.assertEqual(value, "1.0")
        # On 64-bit Windows nothing lands in the other bitness's places.
        if OTHER_PLACES:
            folder, key = OTHER_PLACES
            self.assertFalse(os.path.exists(os.path.join(host.unix_path(folder), "Varnoke")))
            self.assertIsNone(host.reg_value(key, "Installed", VIEW))


class InstallThroughTheShell(WineTestCase):
    def test_sample_folder_installs_without_a_notice(self):
        folder = os.path.join(work, "Varnoke Sample CD")
        winehost.copy_setup_folder(SAMPLE, folder, SETUP_EXE)
        if INF != "VARNOKE.INF":  # the product's own install file
            os.rename(os.path.join(folder, "VARNOKE.INF"), os.path.join(folder, INF))
        self.clear_sample_installation()

        run = self.run_setup(folder, exe=os.path.join(folder, "setup.exe"))

        self.assertEqual(run.status, 0)
        self.assertFalse(run.notice_seen)
        self.assertEqual(run.notice_texts(), [])
        result = self.assert_shell_asked(run, self.inf_path(folder))
        self.assertGreater(result, 32)
        self.assertEqual(run.relay_calls(NOTICE_BOX), [])
        self.assert_sample_installed()

    def test_started_from_another_folder_installs_from_its_own(self):
        # As from the Run box (D:\SETUP.EXE) or a command prompt elsewhere:
        # the current directory holds no install file, the program's does:
        # one request, for that one, in UTF-16.
        folder = os.path.join(work, "Varnoke Beside CD")
        winehost.copy_setup_folder(SAMPLE, folder, SETUP_EXE)
        if INF != "VARNOKE.INF":
            os.rename(os.path.join(folder, "VARNOKE.INF"), os.path.join(folder, INF))
        elsewhere = self.folder("ELSEWHRE", with_inf=False)
        self.clear_sample_installation()

        run = self.run_setup(elsewhere, exe=os.path.join(folder, "setup.exe"))

        self.assertEqual(run.status, 0)
        self.assertFalse(run.notice_seen, run.notice_texts())
        self.assert_looked_beside(run, folder, present=True)
        result = self.assert_shell_asked(run, self.inf_path(folder), wide=True)
        self.assertGreater(result, 32)
        self.assert_sample_installed()

    @unittest.skipUnless(ARCH == "win64", "the destinations differ on 64-bit Windows only")
    def test_system_folder_and_registry_view_follow_the_launcher(self):
        folder = os.path.join(work, "Varnoke Arch CD")
        winehost.copy_setup_folder(SYSDIR_SAMPLE, folder, SETUP_EXE)
        os.rename(os.path.join(folder, "VARNOKE.INF"), os.path.join(folder, "INF.TMP"))
        os.rename(os.path.join(folder, "INF.TMP"), os.path.join(folder, INF))
        placed, other = (os.path.join(native_path(f), "VARNOKEA.DAT")
                         for f in (SYSTEM_FOLDER, OTHER_SYSTEM_FOLDER))
        for path in (placed, other):
            if os.path.exists(path):
                os.remove(path)
        for key in (ARCH_KEY, OTHER_ARCH_KEY):
            host.wine(["reg", "delete", key, "/f", "/reg:64"])

        run = self.run_setup(folder, exe=os.path.join(folder, "setup.exe"))

        self.assertEqual(run.status, 0)
        self.assertFalse(run.notice_seen, run.notice_texts())
        host.wait_for(lambda: os.path.exists(placed), 60, f"the file in {SYSTEM_FOLDER}")
        with open(placed, "rb") as f, \
                open(os.path.join(SYSDIR_SAMPLE, "VARNOKEA.DAT"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertEqual(host.wait_for(lambda: host.reg_value(ARCH_KEY, "Installed", 64),
                                       60, f"the value under {ARCH_KEY}"), "1")
        self.assertFalse(os.path.exists(other), f"also in {OTHER_SYSTEM_FOLDER}")
        self.assertIsNone(host.reg_value(OTHER_ARCH_KEY, "Installed", 64))


class AdministratorsWayIn(WineTestCase):
    """examples/deploy.cmd, as an administrator deploys the product without
    the launcher: the install file's handler called directly, then the
    product's registry value asked for its exit status."""

    # The command prompt the script runs in, where the choice of handler
    # matters: Wine's cmd is a 32-bit program, as a 32-bit deployment agent
    # is, where the x64 build's handler is reached through Sysnative; on
    # 64-bit Windows an administrator's prompt is the 64-bit one, where the
    # x86 build's handler is the one in SysWOW64 (started here through
    # Sysnative).
    PROMPT = "64-bit" if ARCH == "win64" and LAUNCHER_ARCH == "x86" else "32-bit"

    def deploy(self, inf_path, prompt="32-bit"):
        script = os.path.join(work, "DEPLOY.CMD")
        with open(os.path.join(SOURCE_DIR, "examples", "deploy.cmd"), "rb") as f:
            text = f.read()
        if LAUNCHER_ARCH == "x64":  # as the script tells a vendor of that build
            self.assertIn(b"set BITS=32\r\n", text)
            text = text.replace(b"set BITS=32\r\n", b"set BITS=64\r\n")
        with open(script, "wb") as f:
            f.write(text)
        if prompt == "64-bit":
            script = os.path.join(work, "DEPLOY64.CMD")
            with open(script, "wb") as f:
                f.write(b'@"%SystemRoot%\\Sysnative\\cmd.exe" /c DEPLOY.CMD %1\r\n')
        # By its bare name in its folder: a quoted script path with blanks
        # (TMPDIR may have them) before a quoted argument loses its quotes
        # to cmd's rules.
        return host.wine(["cmd", "/c", os.path.basename(script), inf_path], cwd=work)

    def test_installs_where_the_launcher_would_and_says_so(self):
        folder = self.folder("Varnoke Admin CD")  # blanks: the script hands over the short form
        self.clear_sample_installation()

        result = self.deploy(host.windows_path(os.path.join(folder, INF)), self.PROMPT)

        self.assertEqual((result.returncode, result.stdout), (0, "deploy: installed\r\n"),
                         result.stderr[-2000:])
        self.assert_sample_installed()

    def test_documented_command_installs_and_the_documented_query_tells(self):
        # The handler's command line and the registry query as the vendor
        # guide gives them to administrators, run as written but for the
        # install file's path, and for the handler and view the guide names
        # for this build on 64-bit Windows. The launcher plays no part: the
        # run with a vendor's build, in the same prefix, leaves it out.
        if os.environ.get("VENDOR_SETTINGS"):
            self.skipTest("the same command and prefix as the sample build's run")
        with open(os.path.join(SOURCE_DIR, "docs", "how-to.md"), encoding="utf-8") as f:
            section = f.read().split("## Deploy without the launcher", 1)[1]
        blocks = re.findall(r"^```\n(.*?)\n```$", section.split("\n## ", 1)[0], re.M | re.S)
        command = next(b for b in blocks if "InstallHinfSection" in b)
        query = next(b for b in blocks if b.startswith("reg query "))
        self.assertTrue(command.startswith("rundll32.exe ") and
                        command.endswith(" D:\\VARNOKE.INF"), command)
        self.assertEqual(query, "reg query HKLM\\Software\\Varnoke /v Installed")
        prompt = []
        if ARCH == "win64" and LAUNCHER_ARCH == "x86":
            command = command.replace("rundll32.exe", "%SystemRoot%\\SysWOW64\\rundll32.exe", 1)
            query += " /reg:32"
        elif ARCH == "win64":
            # Wine's cmd is a 32-bit program: the guide's 64-bit prompt is
            # reached through Sysnative.
            prompt = ["%SystemRoot%\\Sysnative\\cmd.exe", "/c"]
            query += " /reg:64"
        folder = self.folder("Varnoke Guide CD")  # blanks: the guide says to give the short form
        command = command.replace("D:\\VARNOKE.INF", self.inf_path(folder))
        self.clear_sample_installation()
        before = host.wine(["cmd", "/c", query])
        self.assertEqual(before.returncode, 1, before.stdout + before.stderr[-2000:])

        script = os.path.join(work, "GUIDE.CMD")
        with open(script, "wb") as f:
            f.write(b"@" + " ".join(prompt + [command]).encode() + b"\r\n")
        handler = host.wine(["cmd", "/c", os.path.basename(script)], cwd=work)

        self.assertEqual(handler.returncode, 0, handler.stdout + handler.stderr[-2000:])
        self.assert_sample_installed()
        after = host.wine(["cmd", "/c", query])
        self.assertEqual(after.returncode, 0, after.stdout + after.stderr[-2000:])
        self.assertIn("Installed", after.stdout)
        self.assertIn("1.0", after.stdout)

    def test_nothing_installed_is_told_by_the_exit_status_alone(self):
        # An install file without the section the handler runs: it installs
        # nothing, and the handler still ends with status 0.
        no_section = self.folder("ADMNOSEC")
        path = os.path.join(no_section, INF)
        with open(path, "rb") as f:
            text = f.read()
        with open(path, "wb") as f:
            f.write(text.replace(b"[DefaultInstall]", b"[OtherInstall]"))
        empty = self.folder("ADMEMPTY", with_inf=False)
        self.clear_sample_installation()
        handler = host.wine(["cmd", "/c", "rundll32.exe setupapi,InstallHinfSection "
                             "DefaultInstall 132 " + self.inf_path(no_section)])
        self.assertEqual(handler.returncode, 0)

        cases = [
            # (case, install file, exit status, what the script says)
            ("no DefaultInstall section", self.inf_path(no_section), 1,
             'deploy: not installed: "HKLM\\Software\\Varnoke" holds no value "Installed"'),
            ("no install file", host.windows_path(empty) + "\\" + INF, 2,
             "deploy: no install file"),
        ]
        for case, inf_path, status, said in cases:
            with self.subTest(case=case):
                result = self.deploy(inf_path)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr[-2000:])
                self.assertIn(said, result.stdout)
        self.assertFalse(os.path.exists(
            os.path.join(host.unix_path(PROGRAM_FILES), "Varnoke", "README.TXT")))
        self.assertIsNone(host.reg_value(PRODUCT_KEY, "Installed", VIEW))


    @unittest.skipUnless(LAUNCHER_ARCH == "x64", "the guide's 64-bit command is for x64 products")
    def test_x64_product_with_a_blank_in_its_key_at_the_guides_64_bit_prompt(self):
        # The script edited as its comments tell a vendor, for a key with a
        # blank in it, and started with the vendor guide's command for x64
        # products under Wine (the 64-bit prompt) as written, but for the
        # install file's path, here one with blanks: the product lands in
        # the 64-bit places alone, and the script finds it there.
        key, other_key = (r"HKLM\Software\Fernhill Audio",
                          r"HKLM\Software\Wow6432Node\Fernhill Audio")
        places = [os.path.join(native_path(where), "Fernhill Audio")
                  for where in (r"C:\Program Files", r"C:\Program Files (x86)")]
        folder = self.folder("Fernhill Audio CD")
        path = os.path.join(folder, INF)
        with open(path, "rb") as f:
            text = f.read()
        for old, new in [(b'"Software\\Varnoke","Installed",0,"1.0"',
                          b'"Software\\Fernhill Audio","Version",0,"2.0"'),
                         (b'16422,"Varnoke"', b'16422,"Fernhill Audio"')]:
            self.assertIn(old, text)
            text = text.replace(old, new)
        with open(path, "wb") as f:
            f.write(text)
        with open(os.path.join(SOURCE_DIR, "examples", "deploy.cmd"), "rb") as f:
            script = f.read()
        for old, new in [(b"set KEY=HKLM\\Software\\Varnoke\r\n",
                          b"set KEY=HKLM\\Software\\Fernhill Audio\r\n"),
                         (b"set VALUE=Installed\r\n", b"set VALUE=Version\r\n"),
                         (b"set BITS=32\r\n", b"set BITS=64\r\n")]:
            self.assertIn(old, script)
            script = script.replace(old, new)
        with open(os.path.join(folder, "deploy.cmd"), "wb") as f:
            f.write(script)
        with open(os.path.join(SOURCE_DIR, "docs", "how-to.md"), encoding="utf-8") as f:
            section = f.read().split("## Deploy without the launcher", 1)[1]
        blocks = re.findall(r"^```\n(.*?)\n```$", section.split("\n## ", 1)[0], re.M | re.S)
        command, = [b for b in blocks if "wine64 cmd" in b]
        self.assertTrue(command.endswith(" deploy.cmd D:\\VARNOKE.INF"), command)
        handler = next(b for b in blocks if "InstallHinfSection" in b)
        prompt = command.split()[:-2]
        runs = [
            # (what, the command's words)
            ("deploy.cmd", prompt + ["deploy.cmd", host.windows_path(path)]),
            # The handler's line in place of the script: the prompt's own
            # rundll32.exe must be the 64-bit one.
            ("the handler's line", prompt + handler.split()[:-1] + [self.inf_path(folder)]),
        ]
        for what, words in runs:
            with self.subTest(what):
                for place in places:
                    shutil.rmtree(place, ignore_errors=True)
                for old in (key, other_key):
                    host.wine(["reg", "delete", old, "/f", "/reg:64"])

                result = winehost.call(words, host.env, cwd=folder, timeout=120)

                self.assertEqual(result.returncode, 0, result.stdout + result.stderr[-2000:])
                if what == "deploy.cmd":
                    self.assertEqual(result.stdout, "deploy: installed\r\n")
                self.assertEqual(host.wait_for(lambda: host.reg_value(key, "Version", 64), 60,
                                               "the value in the 64-bit view"), "2.0")
                self.assertIsNone(host.reg_value(other_key, "Version", 64))
                self.assertTrue(os.path.exists(os.path.join(places[0], "README.TXT")))
                self.assertFalse(os.path.exists(places[1]))


class RecorderTestCase(WineTestCase):
    """The "install" handler is replaced by a recorder of its command line."""

    @classmethod
    def setUpClass(cls):
        recorder = host.windows_path(RECORDER_EXE)
        host.reg(["add", INSTALL_KEY, "/ve", "/d", f'"{recorder}" %1', "/f"])
        cls.recorder = recorder

    @classmethod
    def tearDownClass(cls):
        host.reg(["add", INSTALL_KEY, "/ve", "/d", WINE_INSTALL_HANDLER, "/f"])

    def recorded(self, folder, args=(), exe=None):
        """The argument the handler got from setup.exe started in `folder`:
        by default a copy of it in that folder, as a setup folder holds it."""
        exe = exe or self.setup_beside(folder)
        out = os.path.join(work, "recorded.txt")
        self.forget_recording()
        run = self.run_setup(folder, args=args, exe=exe,
                             extra_env={"SETUP_RECORDER_OUT": out})
        self.assertEqual(run.status, 0)
        self.assertFalse(run.notice_seen, run.notice_texts())
        host.wait_for(lambda: os.path.exists(out) and os.path.getsize(out) > 0, 30,
                      "the recorder")
        with open(out, "rb") as f:
            command_line = f.read().decode("latin-1")
        prefix = f'"{self.recorder}" '
        self.assertTrue(command_line.startswith(prefix), command_line)
        return run, command_line[len(prefix):]

    def forget_recording(self):
        if os.path.exists(os.path.join(work, "recorded.txt")):
            os.remove(os.path.join(work, "recorded.txt"))

    def recorded_nothing(self):
        return not os.path.exists(os.path.join(work, "recorded.txt"))

    def check_folder(self, folder, expected_dir, args=(), exe=None, wide=False):
        """Checks the path the handler got, and that it was the one request
        (ShellExecuteW where `wide`: the file beside a program started
        elsewhere)."""
        expected = expected_dir + ("" if expected_dir.endswith("\\") else "\\") + INF
        run, argument = self.recorded(folder, args, exe)
        self.assertEqual(argument, expected)
        self.assertNotIn('"', argument)
        self.assertEqual(self.assert_shell_asked(run, expected, wide=wide) > 32, True)
        return run, expected


class PathHandedToTheShell(RecorderTestCase):
    def test_long_folder_name_with_spaces_is_named_by_its_short_form(self):
        folder = self.folder("Varnoke Long Folder Name")
        short = self.short_form(folder)
        self.assertNotIn(" ", short)
        self.assertNotEqual(short, host.windows_path(folder))
        self.check_folder(folder, short)

    def test_folder_already_8_3_is_kept(self):
        folder = self.folder("SETUP83")
        short = self.short_form(folder)
        self.assertTrue(short.endswith("\\SETUP83"), short)
        self.check_folder(folder, short)

    def test_drive_root_gets_one_backslash(self):
        root = self.folder("XROOT")
        link = os.path.join(PREFIX, "dosdevices", "x:")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(root, link)
        try:
            self.assertEqual(self.short_form(root), "X:\\")
            # Started as X:\SETUP.EXE, so that its own folder is the root too.
            self.setup_beside(root)
            _, expected = self.check_folder(root, "X:\\", exe="X:\\setup.exe")
            self.assertEqual(expected, "X:\\" + INF)
        finally:
            os.remove(link)

    def test_programs_folder_comes_before_the_current_directory(self):
        # Both folders hold an install file, as when a file has been planted
        # in the profile folder a program started from the Run box runs in:
        # the one beside the program is handed over, and the shell is asked
        # for nothing else.
        kept = self.folder("KEPT")
        exe = self.setup_beside(kept)
        folder = self.folder("Varnoke Current")
        run, _ = self.check_folder(folder, self.short_form(kept), exe=exe, wide=True)
        self.assert_looked_beside(run, kept, present=True)

    def test_current_directory_when_the_programs_folder_has_none(self):
        # A launcher kept elsewhere, started with the setup folder as the
        # current directory: the file system says nothing of the install
        # file's name is beside the program, so the current directory's file
        # is the one request, and is handed over.
        kept = self.folder("KEPTNONE", with_inf=False)
        exe = self.setup_beside(kept)
        folder = self.folder("Varnoke Current Only")
        run, _ = self.check_folder(folder, self.short_form(folder), exe=exe)
        self.assert_looked_beside(run, kept, present=False)

    def test_arguments_change_nothing(self):
        folder = self.folder("Varnoke Arguments")
        without, _ = self.recorded(folder)
        with_args, argument = self.recorded(folder, args=("/q", "C:\\OTHER", "--help"))
        self.assertEqual(argument, self.short_form(folder) + "\\" + INF)
        self.assertEqual(without.relay_calls("shell32.ShellExecuteA")[0][0][2:],
                         with_args.relay_calls("shell32.ShellExecuteA")[0][0][2:])


class ProgramsFolderWhateverItsName(RecorderTestCase):
    """The program in a folder the ANSI code page cannot spell, or whose
    path is too long for the ANSI calls or for the shell, started from a
    folder that holds a planted install file (as the profile folder a
    program started from the Run box runs in): the program's own file is
    handed over, or, where the shell cannot open it, the notice appears;
    the planted one is never asked for."""

    def program_folder(self, *names):
        """A setup folder at work/names..., with the install file and
        setup.exe; returns it and the program's path."""
        folder = os.path.join(work, *names)
        os.makedirs(folder)
        shutil.copy(os.path.join(SAMPLE, "VARNOKE.INF"), os.path.join(folder, INF))
        return folder, self.setup_beside(folder)

    def check_installs_its_own(self, folder, exe, windows_folder=None):
        plant = self.folder("PLANT")
        run, argument = self.recorded(plant, exe=exe)
        # The handler got the file beside the program, named so that it
        # finds it (a short form without blanks), in the one request, made
        # in UTF-16.
        self.assertTrue(os.path.samefile(host.unix_path(argument), os.path.join(folder, INF)),
                        argument)
        self.assertNotIn(" ", argument)
        self.assert_looked_beside(run, folder, present=True, windows_folder=windows_folder)
        self.assertGreater(self.assert_shell_asked(run, argument, wide=True), 32)
        return argument

    def test_cyrillic_folder_name(self):
        self.check_installs_its_own(*self.program_folder(
            "\u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430 Acme"))

    def test_chinese_folder_name(self):
        self.check_installs_its_own(*self.program_folder("Acme \u5b89\u88c5"))

    def test_program_path_over_260_characters(self):
        names, windows = [], host.windows_path(work)
        while len(windows) <= 270:
            names.append("Varnoke long folder %02d" % len(names))
            windows += "\\" + names[-1]
        folder, exe = self.program_folder(*names)
        self.assertGreater(len(windows + "\\setup.exe"), 260)
        if LAUNCHER_ARCH == "x64":
            # Wine 8 starts no 64-bit program from a path that long (a
            # 32-bit one it does): its own 64-bit recorder is tried first.
            probe = os.path.join(folder, "PROBE.EXE")
            shutil.copy(RECORDER_EXE, probe)
            started = host.wine([probe, "--short-cwd"], cwd=work, env=dict(
                host.env, SETUP_RECORDER_OUT=os.path.join(work, "probe.txt")))
            if started.returncode != 0:
                self.skipTest("Wine starts no 64-bit program from a path over 260 "
                              f"characters (a 64-bit recorder ended with {started.returncode})")
        argument = self.check_installs_its_own(folder, exe, windows_folder=windows)
        self.assertLess(len(argument), 256)  # short enough for the shell

    def test_install_file_path_of_256_to_260_characters(self):
        # Folders of 8.3 names are their own short form: the path stays as
        # long. Whether the shell takes a path that long is its own affair
        # (Wine 8 refuses it with "file not found" (2) though the file is
        # there; Wine 10 starts the handler with it): either way the
        # launcher asks for the file beside itself alone, the user gets
        # that file installed or the notice, and never the planted one.
        out = os.path.join(work, "recorded.txt")
        for length in (256, 260):
            with self.subTest(length=length):
                base = self.folder("LEN%d" % length, with_inf=False)
                names, windows = [], host.windows_path(base)
                # Folders of up to eight D's, then one of E's for the rest
                # (one to eight characters).
                rest = length - len(windows) - 2 - len(INF)
                while rest > 8:
                    names.append("D" * min(8, rest - 2))
                    windows += "\\" + names[-1]
                    rest -= len(names[-1]) + 1
                names.append("E" * rest)
                windows += "\\" + names[-1]
                folder, exe = self.program_folder(os.path.basename(base), *names)
                self.assertEqual(len(windows) + 1 + len(INF), length)
                self.assertEqual(host.windows_path(folder), windows)
                plant = self.folder("PLANT")
                self.forget_recording()

                run = self.run_setup(plant, exe=exe, extra_env={"SETUP_RECORDER_OUT": out})

                self.assertEqual(run.status, 0)
                self.assert_looked_beside(run, folder, present=True)
                result = self.assert_shell_asked(run, windows + "\\" + INF, wide=True)
                if result > 32:
                    self.assertFalse(run.notice_seen, run.notice_texts())
                    host.wait_for(lambda: os.path.exists(out) and os.path.getsize(out) > 0,
                                  30, "the recorder")
                    with open(out, "rb") as f:
                        self.assertEqual(f.read().decode("latin-1"),
                                         f'"{self.recorder}" {windows}\\{INF}')
                else:
                    self.assertTrue(self.recorded_nothing())
                    self.assertTrue(run.notice_seen, run.stderr[-2000:])
                    self.assertEqual(run.notice_texts(), [NOTICE])


class Notice(WineTestCase):
    def check_notice(self, run):
        self.assertTrue(run.notice_seen, f"no window titled {CAPTION}")
        self.assertEqual(run.notice_texts(), [NOTICE])
        boxes = run.relay_calls(NOTICE_BOX)
        self.assertEqual(len(boxes), 1)
        (owner, text, caption, style), _ = boxes[0]
        self.assertEqual(int(owner, 16), 0)
        self.assertEqual(winehost.relay_text(text), NOTICE)
        self.assertEqual(winehost.relay_text(caption), CAPTION)
        self.assertEqual(int(style, 16) & 0xFFFFFFFF, 0x30)
        self.assertEqual(run.status, 0)

    def test_missing_file_shows_the_notice_and_exits_zero(self):
        folder = self.folder("EMPTY", with_inf=False)
        run = self.run_setup(folder, exe=self.setup_beside(folder))
        # Started in its own folder, there is nowhere else to look.
        result = self.assert_shell_asked(run, self.inf_path(folder))
        self.assertLessEqual(result, 32)
        self.check_notice(run)

    def test_missing_in_both_folders_shows_the_notice(self):
        kept = self.folder("KEPTEMPT", with_inf=False)
        folder = self.folder("EMPTYTOO", with_inf=False)
        run = self.run_setup(folder, exe=self.setup_beside(kept))
        # None beside the program: the current directory's is asked for.
        self.assert_looked_beside(run, kept, present=False)
        result = self.assert_shell_asked(run, self.inf_path(folder))
        self.assertLessEqual(result, 32)
        self.check_notice(run)

    def test_no_handler_for_install_shows_the_same_notice(self):
        host.reg(["delete", r"HKCR\inffile\shell\install", "/f"])
        try:
            # Both folders hold the file; a missing handler is not helped by
            # another folder: one request, beside the program.
            kept = self.folder("NOVERBKP")
            folder = self.folder("NOVERB")
            run = self.run_setup(folder, exe=self.setup_beside(kept))
            self.assertLessEqual(self.assert_shell_asked(run, self.inf_path(kept), wide=True),
                                 32)
            self.check_notice(run)
        finally:
            host.reg(["add", INSTALL_KEY, "/ve", "/d", WINE_INSTALL_HANDLER, "/f"])

    def test_directory_too_long_for_the_path_hands_over_the_bare_name(self):
        # On a drive of its own, so that the folder's long and short forms
        # are the same whatever the temporary folder (TMPDIR) is called.
        root = self.folder("YROOT", with_inf=False)
        link = os.path.join(PREFIX, "dosdevices", "y:")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(root, link)
        self.addCleanup(os.remove, link)
        # A first name of four letters leaves a last one of 1 to 8.
        folder, windows = os.path.join(root, "DDDD"), "Y:\\DDDD"
        while len(windows) < 255 - 9:
            folder = os.path.join(folder, "DDDDDDDD")
            windows += "\\DDDDDDDD"
        last = "E" * (255 - len(windows) - 1)
        folder = os.path.join(folder, last)
        windows += "\\" + last
        self.assertEqual(len(windows), 255)
        os.makedirs(folder)
        shutil.copy(os.path.join(SAMPLE, "VARNOKE.INF"), os.path.join(folder, INF))
        self.assertEqual(self.short_form(folder), windows)

        run = self.run_setup(folder)

        # None beside the program (in the build folder): the bare name.
        self.assert_looked_beside(run, os.path.dirname(SETUP_EXE), present=False)
        self.assertLessEqual(self.assert_shell_asked(run, INF), 32)
        self.check_notice(run)


class DllSearch(WineTestCase):
    """Which call restricts the DLL search, by the Windows version the
    prefix reports to setup.exe, and that it comes before the shell."""

    VERSIONS = [
        # (Wine's name for the version, the call expected first)
        ("winxp64" if ARCH == "win64" else "winxp", "SetDefaultDllDirectories"),
        ("vista", "SetDllDirectoryA"),
        ("win7", "SetDefaultDllDirectories"),
        ("win10", "SetDefaultDllDirectories"),
    ]
    VERSION_KEY = winehost.APP_DEFAULTS_KEY + r"\setup.exe"

    def test_first_call_by_windows_version(self):
        folder = self.folder("HARDEN", with_inf=False)
        try:
            for version, expected in self.VERSIONS:
                with self.subTest(version=version):
                    host.reg(["add", self.VERSION_KEY, "/v", "Version", "/d", version, "/f"])
                    run = self.run_setup(folder)
                    self.assertEqual(run.status, 0)
                    calls = [(line.split("(")[0].split(".")[-1], line)
                             for line in run.stderr.splitlines()
                             if ":Call KERNEL32.SetD" in line or ":Call shell32.ShellExecuteA" in line]
                    self.assertGreaterEqual(len(calls), 2, run.stderr[-2000:])
                    first, line = calls[0]
                    self.assertEqual(first, expected, line)
                    self.assertEqual(calls[-1][0], "ShellExecuteA")
                    if expected == "SetDefaultDllDirectories":
                        (flags,), _ = run.relay_calls("KERNEL32.SetDefaultDllDirectories")[0]
                        self.assertEqual(int(flags, 16) & 0xFFFFFFFF, 0x800)  # system folder only
                        self.assertEqual(run.relay_calls("KERNEL32.SetDllDirectoryA"), [])
                    else:
                        (path,), _ = run.relay_calls("KERNEL32.SetDllDirectoryA")[0]
                        self.assertEqual(winehost.relay_text(path), "")
                        self.assertEqual(run.relay_calls("KERNEL32.SetDefaultDllDirectories"), [])
        finally:
            host.wine(["reg", "delete", self.VERSION_KEY, "/f"])
        self.assertIsNone(host.reg_value(self.VERSION_KEY, "Version"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
