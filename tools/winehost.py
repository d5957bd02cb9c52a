"""Runs Windows programs under Wine on a private, headless display.

Shared by the demo (scripts/demo.py), `make preview` (scripts/preview.py),
`make try-cd` (scripts/try_cd.py), the benchmark (bench/run_bench.py) and
the tests; each is started from the repository's root as a module
(python3 -m scripts.demo, ...) and imports this as tools.winehost.

A WineHost owns one Xvfb server and one Wine prefix (created once, kept in
the build folder and reused), starts programs with a bounded wait, watches
for the launcher's notice, screenshots and closes it, and at the end stops
every process it started.

One run at a time uses a prefix: a host holds a lock on it (a file beside
the prefix) from start to stop, and a second run on the same prefix waits
for the first to end, saying so. The lock goes with the process that holds
it, however it ends, so a killed run never leaves the prefix locked.

Whatever an earlier run left behind, a host starts from a known state: it
stops a server still running for its prefix (and with it any program a
killed run left waiting), puts back the prefix's own "install" handler for
.inf files, forgets debugging and version settings, and removes the work
folders of runs whose process is gone. Its own leftovers cannot outlive it
for long: Xvfb is killed with the process that started it, the Wine server
ends by itself once idle for SERVER_PERSISTENCE seconds, and SIGTERM or
SIGINT end a run through the same clean stop as a normal exit.
"""
import atexit
import ctypes
import fcntl
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from tools import settings as vendor_settings_table

NOTICE_TITLE = vendor_settings_table.caption(vendor_settings_table.DEFAULT_PRODUCT)
# The line that ends a notice text Wine's trace cut short.
TRACE_CUT = "[... Wine's trace shortens the text here: the screenshot shows it whole]"

# What a new prefix registers for the "install" verb of .inf files, in both
# architectures: setupapi runs the file's DefaultInstall section.
INSTALL_KEY = r"HKCR\inffile\shell\install\command"
DEFAULT_INSTALL_HANDLER = (r"C:\windows\system32\rundll32.exe setupapi,InstallHinfSection "
                           r"DefaultInstall 132 %1")
# Registry settings that a run may change for a while and must not leave.
DEBUG_KEY = r"HKCU\Software\Wine\Debug"
APP_DEFAULTS_KEY = r"HKCU\Software\Wine\AppDefaults"
# Where Debian's fonts-wine puts Wine's own fonts. This Wine build loads no
# font from there (only from C:\windows\Fonts and the system's fontconfig
# fonts), so a prefix lacks Marlett, the symbol font Wine draws caption
# buttons with: the close button then shows Marlett's code for the cross,
# the letter "r", in a fallback face. The host copies it into the prefix.
WINE_FONT_DIRS = ("/usr/share/wine/fonts", "/usr/lib/wine/fonts")
CAPTION_FONT = "marlett.ttf"
# Seconds the Wine server stays up after its last program has ended.
SERVER_PERSISTENCE = 15
# A folder of clean prefixes, one per architecture, made once by wineboot
# and copied for each new prefix: wineboot takes some 20 seconds of the
# machine's time, a copy a fraction of one. The tests name one for the
# whole build folder; without it each new prefix is made by wineboot.
TEMPLATES_VARIABLE = "WINE_PREFIX_TEMPLATES"
# Written into a template once wineboot and its settings have finished, so
# that a template an interrupted run left half made is made again.
TEMPLATE_READY = "template-ready"
# Work folders are made in the temporary folder (TMPDIR, else /tmp) under
# this prefix; their names are valid 8.3 names so that a folder made of 8.3
# names keeps its long form.
WORK_PREFIX = "E2E"
OWNER_FILE = "owner.pid"
# What no Wine program is given of the environment: Wine 10's wineserver
# aborts ("free(): invalid pointer") whenever TMPDIR is set, whatever it
# names. Wine keeps its own files in the prefix and its server's socket
# under /tmp, so it loses nothing by it.
HIDDEN_FROM_WINE = ("TMPDIR",)

class WineError(Exception):
    pass


class PrefixLock:
    """An exclusive lock on one Wine prefix, held by one process at a time:
    flock(2) on PREFIX.lock. The file holds the holder's process id, for the
    message of a run that has to wait."""

    def __init__(self, prefix, log=print):
        self.path = os.path.abspath(prefix) + ".lock"
        self.log = log
        self.fd = None

    def acquire(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o644)
        try:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                holder = os.pread(fd, 32, 0).decode(errors="replace").strip() or "unknown"
                self.log("waiting for the Wine prefix %s: another run (process %s) is "
                         "using it" % (self.path[:-len(".lock")], holder))
                fcntl.flock(fd, fcntl.LOCK_EX)
            os.ftruncate(fd, 0)
            os.pwrite(fd, str(os.getpid()).encode(), 0)
        except BaseException:
            os.close(fd)
            raise
        self.fd = fd

    def release(self):
        if self.fd is not None:
            os.ftruncate(self.fd, 0)
            os.close(self.fd)  # closing the file lets the lock go
            self.fd = None


class Run:
    """What one start of a program gave."""

    def __init__(self, status, stderr, notice_seen, notice_title=None):
        self.status = status          # the Windows exit status
        self.stderr = stderr          # Wine's debug channels
        self.notice_seen = notice_seen
        self.notice_title = notice_title  # the caption of the notice seen

    def notice_texts(self):
        """The texts of the message boxes Wine's +msgbox channel reported.
        Wine's trace shortens a long text (a Hebrew or Japanese notice after
        a few lines) and marks it with "..." after the closing quote: such a
        text ends in a line TRACE_CUT, so that nobody takes it for the whole."""
        texts = re.findall(r'trace:msgbox:MSGBOX_OnInit L"((?:[^"\\]|\\.)*)"(\.\.\.)?',
                           self.stderr)
        return [decode_wine_string(text) + ("\r" + TRACE_CUT if cut else "")
                for text, cut in texts]

    def relay_calls(self, function):
        """(arguments, result) of each relayed call of `function`: the
        arguments as Wine printed them, split at the commas between them
        (texts keep Wine's quoting; see relay_text)."""
        calls = []
        pattern = re.compile(r"Call %s\((.*)\) ret=" % re.escape(function))
        results = re.findall(r"Ret  %s\(\) retval=([0-9a-f]+)" % re.escape(function),
                             self.stderr)
        for i, match in enumerate(pattern.finditer(self.stderr)):
            calls.append((split_relay_arguments(match.group(1)),
                          results[i] if i < len(results) else None))
        return calls


def split_relay_arguments(arguments):
    parts, quoted, current = [], False, ""
    for c in arguments:
        if c == '"':
            quoted = not quoted
        if c == "," and not quoted:
            parts.append(current)
            current = ""
        else:
            current += c
    parts.append(current)
    return parts


def relay_text(argument):
    """The text of a relayed string argument: 00401234 "text" -> text, and
    00401234 L"text" (a UTF-16 one) -> text."""
    quoted = argument.split(" ", 1)[1]
    if quoted.startswith('L"'):
        quoted = quoted[1:]
    return decode_wine_string(quoted[1:-1])


def decode_wine_string(text):
    """Undoes the escapes of Wine's debugstr_w: \\r, \\n, \\t, \\\\, \\", \\xNN,
    and \\NNNN (four hex digits), its spelling of a UTF-16 unit beyond ASCII."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n in "rnt":
                out.append({"r": "\r", "n": "\n", "t": "\t"}[n])
                i += 2
                continue
            if n == "x":
                j = i + 2
                while j < len(text) and j < i + 6 and text[j] in "0123456789abcdefABCDEF":
                    j += 1
                out.append(chr(int(text[i + 2:j], 16)))
                i = j
                continue
            if n == "u":
                out.append(chr(int(text[i + 2:i + 6], 16)))
                i += 6
                continue
            if re.fullmatch(r"[0-9a-fA-F]{4}", text[i + 1:i + 5]):
                out.append(chr(int(text[i + 1:i + 5], 16)))
                i += 5
                continue
            out.append(n)
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


class WineHost:
    def __init__(self, prefix, arch="win32", log=print, templates=None):
        self.prefix = os.path.abspath(prefix)
        self.arch = arch
        self.log = log
        # Where a new prefix is copied from (TEMPLATES_VARIABLE); none: made
        # by wineboot.
        self.templates = templates or os.environ.get(TEMPLATES_VARIABLE)
        self.xvfb = None
        self.display = None
        self.work_folders = []
        self.saved_signals = {}
        self.winepaths = {}  # (direction, path): winepath's answer
        self.winepaths_drives = None  # dosdevices' time when they were asked
        self.lock = PrefixLock(self.prefix, log)
        self.env = wine_env(os.environ)
        self.env.update({
            "WINEPREFIX": self.prefix,
            "WINEARCH": arch,
            # Keeps Wine from looking for its .NET and HTML add-ons.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "WINEDEBUG": "-all",
        })

    # -- lifetime -------------------------------------------------------
    def start(self):
        self._catch_signals()
        atexit.register(self.stop)
        try:
            # Before anything touches the prefix or its server.
            self.lock.acquire()
            self._start()
        except BaseException:
            self.stop()  # leave no display or server behind
            raise
        return self

    def _start(self):
        remove_stale_work_folders()
        self._start_xvfb()
        # A server an interrupted run left behind (with any program it left
        # waiting on a notice) goes first.
        self.stop_server()
        fresh = not os.path.exists(os.path.join(self.prefix, "system.reg"))
        if fresh:
            if self.templates:
                self._copy_template(os.path.join(os.path.abspath(self.templates), self.arch))
            else:
                self.log("preparing a %s Wine prefix (about 20 seconds, once)" % self.arch)
                self._boot(self.env)
        self._install_caption_font()
        # A warm server makes each later start quick; it ends by itself
        # once idle, so that a killed run leaves it running only briefly.
        subprocess.run(["wineserver", "-p%d" % SERVER_PERSISTENCE], check=True,
                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.reset_prefix()

    def _boot(self, env):
        """Makes the prefix `env` names with wineboot, ready for the runs."""
        os.makedirs(os.path.dirname(env["WINEPREFIX"]), exist_ok=True)
        result = call(["wineboot", "-i"], env, timeout=300)
        if result.returncode != 0:
            raise WineError("wineboot failed: " + result.stderr[-2000:])
        # Let Wine draw the notice's own frame and caption: there is no
        # window manager on the private display to do it. And have no window
        # wait for one: a window a window manager would manage waits for it
        # to answer each time it is shown or hidden (a second or two a
        # notice, for nothing, on a display without one).
        for value in ("Decorated", "Managed"):
            result = call(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v",
                           value, "/d", "N", "/f"], env)
            if result.returncode != 0:
                raise WineError(f"reg add {value}: " + result.stdout + result.stderr)
        # wineboot's server cannot be made persistent: wait it out.
        stop_server(env)

    def _copy_template(self, template):
        """Makes the prefix a copy of the clean prefix `template`, making
        that first when it is not there. Runs that start side by side wait
        for one another on the template's lock, so it is made once."""
        lock = PrefixLock(template, self.log)
        lock.acquire()
        try:
            if not os.path.exists(os.path.join(template, TEMPLATE_READY)):
                self.log("preparing a clean %s Wine prefix to copy (about 20 seconds, "
                         "once)" % self.arch)
                shutil.rmtree(template, ignore_errors=True)
                self._boot(dict(self.env, WINEPREFIX=template))
                with open(os.path.join(template, TEMPLATE_READY), "w"):
                    pass
            shutil.rmtree(self.prefix, ignore_errors=True)
            os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
            subprocess.run(["cp", "-a", template, self.prefix], check=True)
            os.remove(os.path.join(self.prefix, TEMPLATE_READY))
        finally:
            lock.release()

    def _install_caption_font(self):
        fonts = os.path.join(self.prefix, "drive_c", "windows", "Fonts")
        target = os.path.join(fonts, CAPTION_FONT)
        if os.path.exists(target) or not os.path.isdir(fonts):
            return
        for folder in WINE_FONT_DIRS:
            source = os.path.join(folder, CAPTION_FONT)
            if os.path.exists(source):
                shutil.copy(source, target)
                return

    def reset_prefix(self):
        """Puts back what the runs rely on: the prefix's own handler for the
        "install" verb, no relay filter, no per-program Windows version."""
        self.reg(["add", INSTALL_KEY, "/ve", "/d", DEFAULT_INSTALL_HANDLER, "/f"])
        self.wine(["reg", "delete", DEBUG_KEY, "/v", "RelayInclude", "/f"])
        self.wine(["reg", "delete", APP_DEFAULTS_KEY + r"\setup.exe", "/f"])

    def stop_server(self):
        stop_server(self.env)

    def stop(self):
        """Ends everything this host started; safe to call more than once."""
        try:
            if self.display is not None:
                self.stop_server()
        finally:
            if self.xvfb:
                self.xvfb.terminate()
                try:
                    self.xvfb.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.xvfb.kill()
                    self.xvfb.wait()
                self.xvfb = None
            self.display = None
            for folder in self.work_folders:
                shutil.rmtree(folder, ignore_errors=True)
            self.work_folders = []
            self.lock.release()
            self._release_signals()
            atexit.unregister(self.stop)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _catch_signals(self):
        # SIGTERM (a cancelled job, a timeout) and SIGINT (Ctrl-C) unwind
        # the run like an error, so that every finally and stop() runs.
        def interrupt(number, frame):
            raise KeyboardInterrupt("signal %d" % number)
        for number in (signal.SIGTERM, signal.SIGINT):
            try:
                self.saved_signals[number] = signal.signal(number, interrupt)
            except ValueError:  # not the main thread: leave them be
                pass

    def _release_signals(self):
        for number, handler in self.saved_signals.items():
            signal.signal(number, handler)
        self.saved_signals = {}

    def work_folder(self):
        """A new folder in the temporary folder (work_root()), named as a
        valid 8.3 name, removed when the host stops (or by the next host, if
        this process is killed)."""
        root = work_root()
        made = tempfile.mkdtemp(prefix=WORK_PREFIX, dir=root)
        while True:
            name = os.path.join(root, WORK_PREFIX + os.urandom(3).hex()[:5].upper())
            try:
                os.rename(made, name)
                break
            except OSError:
                continue
        with open(os.path.join(name, OWNER_FILE), "w") as f:
            f.write(str(os.getpid()))
        self.work_folders.append(name)
        return name

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=die_with_parent)
        os.close(write_end)
        number = b""
        deadline = time.time() + 30
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            raise WineError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display

    # -- Wine -----------------------------------------------------------
    def wine(self, args, timeout=60, cwd=None, env=None):
        return call(["wine"] + args, env or self.env, cwd, timeout)

    def reg(self, args):
        result = self.wine(["reg"] + args)
        if result.returncode != 0:
            raise WineError(f"reg {' '.join(args)}: {result.stdout}{result.stderr}")
        return result.stdout

    def reg_value(self, key, name=None, view=None):
        """The data of a registry value (the key's default value when `name`
        is None), or None. `view` 32 or 64 reads that registry view (reg
        itself is a 32-bit program, which sees the 32-bit view by default)."""
        which = ["/ve"] if name is None else ["/v", name]
        if view:
            which.append("/reg:%d" % view)
        result = self.wine(["reg", "query", key] + which)
        for line in result.stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0] == (name or "(Default)"):
                return parts[2]
        return None

    def windows_path(self, unix_path):
        return self._winepath("-w", unix_path)

    def unix_path(self, windows_path):
        return self._winepath("-u", windows_path)

    def _winepath(self, direction, path):
        """winepath's answer, asked once per path while the prefix's drives
        stay as they are (each answer is a Wine process started); a drive
        added or removed (dosdevices changed) forgets the answers."""
        try:
            drives = os.stat(os.path.join(self.prefix, "dosdevices")).st_mtime_ns
        except OSError:
            drives = None
        if drives is None or drives != self.winepaths_drives:
            self.winepaths, self.winepaths_drives = {}, drives
        if (direction, path) not in self.winepaths:
            answer = self.wine(["winepath", direction, path]).stdout.strip()
            if not answer:
                return answer
            self.winepaths[direction, path] = answer
        return self.winepaths[direction, path]

    def find_window(self, title):
        """A window titled `title`, or any of the titles a sequence names."""
        titles = [title] if isinstance(title, str) else list(title)
        result = subprocess.run(
            ["xdotool", "search", "--name",
             "^(%s)$" % "|".join(re.escape(t) for t in titles)],
            env=self.env, capture_output=True, text=True)
        ids = result.stdout.split()
        return ids[0] if ids else None

    def window_title(self, window):
        result = subprocess.run(["xdotool", "getwindowname", window], env=self.env,
                                capture_output=True, text=True)
        return result.stdout.rstrip("\n") if result.returncode == 0 else None

    def screenshot(self, window, path):
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                  env=self.env, capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        crop = "{WIDTH}x{HEIGHT}+{X}+{Y}".format(**values)
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        subprocess.run(["import", "-window", "root", "-crop", crop, "+repage",
                        # No time stamps in the file, so that it is the same
                        # picture each time the notice is the same.
                        "-define", "png:exclude-chunks=date,time", path],
                       env=self.env, check=True)

    def run(self, exe, cwd, args=(), timeout=60, close_notice=True,
            screenshot=None, debug="+msgbox", relay=None, extra_env=None,
            notice_title=NOTICE_TITLE):
        """Starts `exe` in `cwd`, waits for it to end (closing its notice,
        the window titled `notice_title`, or any of the titles a sequence
        names, with Return when one appears), and returns a Run."""
        env = wine_env(self.env)
        env["WINEDEBUG"] = debug
        if extra_env:
            env.update(extra_env)
        if relay is not None:
            self.reg(["add", DEBUG_KEY, "/v", "RelayInclude", "/d", relay, "/f"])
        # Wine's output goes to a file, not a pipe: the Wine services that a
        # start may spawn inherit it and would hold a pipe open for ever.
        with tempfile.TemporaryFile() as err:
            process = subprocess.Popen(["wine", exe, *args], cwd=cwd, env=env,
                                       stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err)
            notice_seen = False
            title_seen = None
            closed_at = 0.0
            deadline = time.time() + timeout
            try:
                while process.poll() is None:
                    if time.time() > deadline:
                        raise WineError(f"{exe} did not end within {timeout} s")
                    window = self.find_window(notice_title)
                    if window and not notice_seen:
                        notice_seen = True
                        title_seen = self.window_title(window)
                        if screenshot:
                            time.sleep(1.0)  # let it paint before the picture
                            self.screenshot(window, screenshot)
                    # Return closes the notice; a key that reached it before
                    # it could take keys is sent again while it stays open.
                    if window and close_notice and time.time() - closed_at > 0.5:
                        closed_at = time.time()
                        subprocess.run(["xdotool", "windowfocus", window, "key", "Return"],
                                       env=self.env, capture_output=True)
                    time.sleep(0.1)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
                if relay is not None:
                    self.wine(["reg", "delete", DEBUG_KEY, "/v", "RelayInclude", "/f"])
            err.seek(0)
            stderr = err.read().decode("utf-8", "replace")
        return Run(process.returncode, stderr, notice_seen, title_seen)

    def wait_for(self, condition, timeout=60, what="a condition"):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.3)
        raise WineError(f"timed out after {timeout} s waiting for {what}")


def stop_server(env):
    """Stops the Wine server of the prefix `env` names, and waits for it."""
    quiet = dict(env=wine_env(env), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-k"], **quiet)
    try:
        subprocess.run(["wineserver", "-w"], timeout=60, **quiet)
    except subprocess.TimeoutExpired:
        raise WineError("the Wine server of %s did not stop" % env["WINEPREFIX"])


def die_with_parent():
    """In a child between fork and exec: have the kernel kill it when the
    process that started it dies, however that dies (PR_SET_PDEATHSIG)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL, 0, 0, 0)


def wine_env(env):
    """A copy of the environment `env` for a Wine program: without what
    Wine must not be given (HIDDEN_FROM_WINE)."""
    return {name: value for name, value in env.items() if name not in HIDDEN_FROM_WINE}


def work_root():
    """Where work folders are made: the temporary folder, which TMPDIR
    names (else /tmp)."""
    return tempfile.gettempdir()


def remove_stale_work_folders():
    """Removes work folders whose owning process is gone."""
    for folder in glob.glob(os.path.join(work_root(), WORK_PREFIX + "*")):
        try:
            with open(os.path.join(folder, OWNER_FILE)) as f:
                owner = int(f.read().strip())
        except (OSError, ValueError):
            continue  # not one of ours, or still being made
        if not os.path.exists("/proc/%d" % owner) or process_state(owner) == "Z":
            shutil.rmtree(folder, ignore_errors=True)


def process_state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def call(command, env, cwd=None, timeout=60):
    """Runs a command (a Wine program: it is not given what Wine must not
    be) with its output in files rather than pipes (see Run)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(command, env=wine_env(env), cwd=cwd, timeout=timeout,
                              stdin=subprocess.DEVNULL, stdout=out, stderr=err).returncode
        out.seek(0)
        err.seek(0)
        return Result(code, out.read().decode("utf-8", "replace"),
                      err.read().decode("utf-8", "replace"))


DEFAULT_SETTINGS = {key: vendor_settings_table.BY_KEY[key].default
                    for key in ("support_email", "product_name", "inf_name")}


def vendor_settings(setup_exe):
    """The settings setup.exe was built with: the vendor-settings.json the
    build writes beside it, or else the defaults."""
    settings = dict(DEFAULT_SETTINGS)
    path = os.path.join(os.path.dirname(os.path.abspath(setup_exe)), "vendor-settings.json")
    if os.path.exists(path):
        with open(path) as f:
            settings.update(json.load(f))
    return settings


def notice_captions(settings):
    """Every caption the notice of a build with `settings` may have: the
    product's, and the own caption of each notice by language ("Caption:"
    in its file), which the user's language chooses."""
    captions = [vendor_settings_table.caption(settings["product_name"])]
    if settings.get("notices"):
        try:
            notices = vendor_settings_table.languages.read_notices(
                settings["notices"], settings["inf_name"], settings["support_email"])
        except vendor_settings_table.Refused:
            notices = []  # changed since the build: its own captions are unknown
        captions += [n.caption for n in notices if n.caption and n.caption not in captions]
    return captions


def copy_setup_folder(source, destination, setup_exe):
    """A setup folder to run in: a copy of `source` with setup.exe added."""
    if os.path.exists(destination):
        shutil.rmtree(destination)
    shutil.copytree(source, destination)
    shutil.copy(setup_exe, os.path.join(destination, "setup.exe"))
    return destination
