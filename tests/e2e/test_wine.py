#!/usr/bin/python3
"""End to end: the real setup.exe under 32-bit Wine, with Wine's shell, its
handler for the "install" verb of .inf files and its message box.

Configured through the environment (CTest sets it): SETUP_EXE, RECORDER_EXE,
SUPPORT_EMAIL, E2E_PREFIX (the Wine prefix to create or reuse), SOURCE_DIR.
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winehost  # noqa: E402

SETUP_EXE = os.environ.get("SETUP_EXE", "")
RECORDER_EXE = os.environ.get("RECORDER_EXE", "")
SUPPORT_EMAIL = os.environ.get("SUPPORT_EMAIL", "support@varnoke.com")
PREFIX = os.environ.get("E2E_PREFIX", "")
SOURCE_DIR = os.environ.get("SOURCE_DIR", "")
SAMPLE = os.path.join(SOURCE_DIR, "examples", "Varnoke Sample CD")

INSTALL_KEY = r"HKCR\inffile\shell\install\command"
NOTICE = ("Cannot find file VARNOKE.INF\r\rMaybe the original file is corrupt\r"
          "or you accidentally deleted some setup files.\r\r"
          "If this problem persists, please\rcontact our customer support at\r"
          + SUPPORT_EMAIL)
# What a new Wine prefix registers for the verb: setupapi runs the file's
# DefaultInstall section.
WINE_INSTALL_HANDLER = (r"C:\windows\system32\rundll32.exe setupapi,InstallHinfSection "
                        r"DefaultInstall 132 %1")
RELAY = ("kernel32.SetDefaultDllDirectories;kernel32.SetDllDirectoryA;"
         "shell32.ShellExecuteA;user32.MessageBoxA")

host = None
work = None


def setUpModule():
    global host, work
    host = winehost.WineHost(PREFIX, log=lambda m: print("==> " + m, file=sys.stderr))
    host.start()
    # The prefix is reused between runs: undo what an interrupted run may
    # have left of a replaced handler.
    host.reg(["add", INSTALL_KEY, "/ve", "/d", WINE_INSTALL_HANDLER, "/f"])
    # Every folder name on the way is a valid 8.3 name, so that a folder
    # made of 8.3 names has a short form as long as itself.
    work = tempfile.mkdtemp(prefix="E2E", dir="/tmp")
    short_name = os.path.join("/tmp", "E2E" + os.path.basename(work)[-5:].upper())
    os.rename(work, short_name)
    work = short_name


def tearDownModule():
    try:
        host.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


class WineTestCase(unittest.TestCase):
    def folder(self, name, with_inf=True):
        path = os.path.join(work, name)
        os.makedirs(path, exist_ok=True)
        if with_inf:
            shutil.copy(os.path.join(SAMPLE, "VARNOKE.INF"), path)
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

    def run_setup(self, folder, args=(), **kwargs):
        return host.run(SETUP_EXE, folder, args=args, debug="+msgbox,+relay",
                        relay=RELAY, **kwargs)

    def assert_shell_asked(self, run, expected_file):
        calls = run.relay_calls("shell32.ShellExecuteA")
        self.assertEqual(len(calls), 1, run.stderr[-2000:])
        (owner, verb, file, parameters, directory, show), result = calls[0]
        self.assertEqual(int(owner, 16), 0)
        self.assertEqual(winehost.relay_text(verb), "install")
        self.assertEqual(winehost.relay_text(file), expected_file)
        self.assertEqual(int(parameters, 16), 0)
        self.assertEqual(int(directory, 16), 0)
        self.assertEqual(int(show, 16), 1)
        return int(result, 16)


class InstallThroughTheShell(WineTestCase):
    def test_sample_folder_installs_without_a_notice(self):
        folder = os.path.join(work, "Varnoke Sample CD")
        winehost.copy_setup_folder(SAMPLE, folder, SETUP_EXE)
        program_files = host.unix_path(r"C:\Program Files")
        readme = os.path.join(program_files, "Varnoke", "README.TXT")
        if os.path.exists(readme):
            os.remove(readme)
        host.wine(["reg", "delete", r"HKLM\Software\Varnoke", "/f"])

        run = self.run_setup(folder)

        self.assertEqual(run.status, 0)
        self.assertFalse(run.notice_seen)
        self.assertEqual(run.notice_texts(), [])
        result = self.assert_shell_asked(run, self.short_form(folder) + "\\VARNOKE.INF")
        self.assertGreater(result, 32)
        self.assertEqual(run.relay_calls("user32.MessageBoxA"), [])
        # The handler goes on after the launcher has ended.
        host.wait_for(lambda: os.path.exists(readme), 60, "the read-me to be copied")
        with open(readme, "rb") as f, open(os.path.join(SAMPLE, "README.TXT"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        value = host.wait_for(lambda: host.reg_value(r"HKLM\Software\Varnoke", "Installed"),
                              60, "the registry value")
        self.assertEqual(value, "1.0")


class PathHandedToTheShell(WineTestCase):
    """The "install" handler is replaced by a recorder of its command line."""

    @classmethod
    def setUpClass(cls):
        recorder = host.windows_path(RECORDER_EXE)
        host.reg(["add", INSTALL_KEY, "/ve", "/d", f'"{recorder}" %1', "/f"])
        cls.recorder = recorder

    @classmethod
    def tearDownClass(cls):
        host.reg(["add", INSTALL_KEY, "/ve", "/d", WINE_INSTALL_HANDLER, "/f"])

    def recorded(self, folder, args=()):
        out = os.path.join(work, "recorded.txt")
        if os.path.exists(out):
            os.remove(out)
        run = self.run_setup(folder, args=args, extra_env={"SETUP_RECORDER_OUT": out})
        self.assertEqual(run.status, 0)
        self.assertFalse(run.notice_seen, run.notice_texts())
        host.wait_for(lambda: os.path.exists(out) and os.path.getsize(out) > 0, 30,
                      "the recorder")
        with open(out, "rb") as f:
            command_line = f.read().decode("latin-1")
        prefix = f'"{self.recorder}" '
        self.assertTrue(command_line.startswith(prefix), command_line)
        return run, command_line[len(prefix):]

    def check_folder(self, folder, expected_dir, args=()):
        expected = expected_dir + ("" if expected_dir.endswith("\\") else "\\") + "VARNOKE.INF"
        run, argument = self.recorded(folder, args)
        self.assertEqual(argument, expected)
        self.assertNotIn('"', argument)
        self.assertEqual(self.assert_shell_asked(run, expected) > 32, True)
        return expected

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
            expected = self.check_folder(root, "X:\\")
            self.assertEqual(expected, "X:\\VARNOKE.INF")
        finally:
            os.remove(link)

    def test_arguments_change_nothing(self):
        folder = self.folder("Varnoke Arguments")
        without, _ = self.recorded(folder)
        with_args, argument = self.recorded(folder, args=("/q", "C:\\OTHER", "--help"))
        self.assertEqual(argument, self.short_form(folder) + "\\VARNOKE.INF")
        self.assertEqual(without.relay_calls("shell32.ShellExecuteA")[0][0][2:],
                         with_args.relay_calls("shell32.ShellExecuteA")[0][0][2:])


class Notice(WineTestCase):
    def check_notice(self, run):
        self.assertTrue(run.notice_seen, "no window titled Varnoke Setup")
        self.assertEqual(run.notice_texts(), [NOTICE])
        boxes = run.relay_calls("user32.MessageBoxA")
        self.assertEqual(len(boxes), 1)
        (owner, text, caption, style), _ = boxes[0]
        self.assertEqual(int(owner, 16), 0)
        self.assertEqual(winehost.relay_text(text), NOTICE)
        self.assertEqual(winehost.relay_text(caption), "Varnoke Setup")
        self.assertEqual(int(style, 16), 0x30)
        self.assertEqual(run.status, 0)

    def test_missing_file_shows_the_notice_and_exits_zero(self):
        folder = self.folder("EMPTY", with_inf=False)
        run = self.run_setup(folder)
        result = self.assert_shell_asked(run, self.short_form(folder) + "\\VARNOKE.INF")
        self.assertLessEqual(result, 32)
        self.check_notice(run)

    def test_no_handler_for_install_shows_the_same_notice(self):
        host.reg(["delete", r"HKCR\inffile\shell\install", "/f"])
        try:
            folder = self.folder("NOVERB")
            run = self.run_setup(folder)
            self.assertLessEqual(self.assert_shell_asked(
                run, self.short_form(folder) + "\\VARNOKE.INF"), 32)
            self.check_notice(run)
        finally:
            host.reg(["add", INSTALL_KEY, "/ve", "/d", WINE_INSTALL_HANDLER, "/f"])

    def test_directory_too_long_for_the_path_hands_over_the_bare_name(self):
        base = host.windows_path(work)
        folder, windows = work, base
        while len(windows) < 255 - 9:
            folder = os.path.join(folder, "DDDDDDDD")
            windows += "\\DDDDDDDD"
        last = "E" * (255 - len(windows) - 1)
        folder = os.path.join(folder, last)
        windows += "\\" + last
        self.assertEqual(len(windows), 255)
        os.makedirs(folder)
        shutil.copy(os.path.join(SAMPLE, "VARNOKE.INF"), folder)
        self.assertEqual(self.short_form(folder), windows)

        run = self.run_setup(folder)

        self.assertLessEqual(self.assert_shell_asked(run, "VARNOKE.INF"), 32)
        self.check_notice(run)


class DllSearch(WineTestCase):
    def test_is_restricted_to_system32_before_the_shell_request(self):
        folder = self.folder("HARDEN", with_inf=False)
        run = self.run_setup(folder)

        self.assertEqual(run.status, 0)
        calls = run.relay_calls("KERNEL32.SetDefaultDllDirectories")
        self.assertEqual(len(calls), 1, run.stderr[-2000:])
        (flags,), result = calls[0]
        self.assertEqual(int(flags, 16), 0x800)  # LOAD_LIBRARY_SEARCH_SYSTEM32
        self.assertEqual(run.relay_calls("KERNEL32.SetDllDirectoryA"), [])
        self.assertLess(run.stderr.index("Call KERNEL32.SetDefaultDllDirectories"),
                        run.stderr.index("Call shell32.ShellExecuteA"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
