#!/usr/bin/python3
"""A run of the end-to-end suite stopped part-way (as Ctrl-C, a cancelled
CI job or a CTest timeout stops it) breaks none of the runs after it.

It starts the suite as its own child and stops it, by PID, while the suite
has the recorder standing in for the "install" handler. The runs to be
stopped go straight to the suite's class that puts the recorder there, so
that they reach that point within seconds instead of after the rest of the
suite: once with SIGTERM,
after which everything of that run must already be gone; once with
SIGKILL, which nothing can catch, followed at once by the demo (which
needs the real handler back); and once more with SIGKILL, after which the
run's leftovers must end by themselves within a short while and the whole
suite must pass.

Run from the repository's root: python3 -m tests.e2e.test_recovery
Configured through the environment like the suite itself, plus BUILD_DIR
(the folder that holds the suite's prefix, for the demo).
"""
import glob
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from tools import winehost

PREFIX = os.path.abspath(os.environ.get("E2E_PREFIX", ""))
BUILD_DIR = os.environ.get("BUILD_DIR", "")
SETUP_EXE = os.environ.get("SETUP_EXE", "")
SOURCE_DIR = os.environ.get("SOURCE_DIR", os.getcwd())
# The suite's class that registers the recorder as the "install" handler;
# the suite prints its name when that has been done (unittest names a test
# after its setUpClass has run).
STOP_AT = "PathHandedToTheShell"


def live_children(parent, name):
    """PIDs of live processes called `name` whose parent is `parent`."""
    pids = set()
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                text = f.read()
        except OSError:
            continue
        command = text[text.index("(") + 1:text.rindex(")")]
        state, ppid = text.rsplit(")", 1)[1].split()[:2]
        if command == name and state != "Z" and int(ppid) == parent:
            pids.add(int(stat.split("/")[2]))
    return pids


def alive(pids):
    return {pid for pid in pids if winehost.process_state(pid) not in (None, "Z")}


def wine_processes():
    """Live processes that belong to the suite's prefix, with their names."""
    found = {}
    marker = b"WINEPREFIX=" + PREFIX.encode() + b"\0"
    for environ in glob.glob("/proc/[0-9]*/environ"):
        pid = int(environ.split("/")[2])
        try:
            with open(environ, "rb") as f:
                if marker not in f.read() + b"\0":
                    continue
            if winehost.process_state(pid) in (None, "Z"):
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                found[pid] = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
    return found


def work_folders_of(pid):
    folders = []
    for owner in glob.glob(os.path.join(winehost.work_root(), winehost.WORK_PREFIX + "*", winehost.OWNER_FILE)):
        try:
            with open(owner) as f:
                if f.read().strip() == str(pid):
                    folders.append(os.path.dirname(owner))
        except OSError:
            pass
    return folders


def wait_until(condition, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.5)
    return condition()


class InterruptedRun(unittest.TestCase):
    def start_suite(self):
        log = tempfile.NamedTemporaryFile(prefix="suite-", suffix=".log", delete=False)
        self.addCleanup(os.remove, log.name)
        child = subprocess.Popen([sys.executable, "-m", "tests.e2e.test_wine", STOP_AT],
                                 cwd=SOURCE_DIR, stdin=subprocess.DEVNULL,
                                 stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: child.poll() is None and (child.kill(), child.wait()))

        def reached():
            with open(log.name, errors="replace") as f:
                return STOP_AT in f.read()
        if not wait_until(lambda: reached() or child.poll() is not None, 300) or \
                child.poll() is not None:
            with open(log.name, errors="replace") as f:
                self.fail("the suite ended before the point to stop it:\n" + f.read()[-3000:])
        folders = work_folders_of(child.pid)
        self.assertTrue(folders, "the suite has no work folder")
        displays = live_children(child.pid, "Xvfb")
        self.assertTrue(displays, "the suite has no display")
        return child, folders, displays

    def kill_part_way(self):
        child, folders, displays = self.start_suite()
        os.kill(child.pid, signal.SIGKILL)
        child.wait(timeout=60)
        self.assertTrue(wait_until(lambda: not alive(displays), 10), "display left by SIGKILL")
        return folders

    def test_interrupted_runs_break_nothing_after_them(self):
        # SIGTERM: the run ends cleanly, at once.
        child, folders, displays = self.start_suite()
        os.kill(child.pid, signal.SIGTERM)
        child.wait(timeout=120)
        self.assertEqual(alive(displays), set(), "display left by SIGTERM")
        self.assertEqual(wine_processes(), {}, "Wine processes left by SIGTERM")
        self.assertEqual([f for f in folders if os.path.exists(f)], [],
                         "work folder left by SIGTERM")

        # SIGKILL, then the demo at once: it must stop the killed run's
        # server, put the real "install" handler back (the killed run had
        # the recorder there) and clear the run's work folder.
        folders = self.kill_part_way()
        left_by_kill = set(wine_processes())
        self.assertTrue(left_by_kill, "a killed run should have left its server")
        demo = subprocess.run([sys.executable, "-m", "scripts.demo", SETUP_EXE, BUILD_DIR],
                              cwd=SOURCE_DIR, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(demo.returncode, 0, demo.stdout[-3000:] + demo.stderr[-3000:])
        self.assertIn("Installed = 1.0", demo.stdout)
        self.assertEqual([f for f in folders if os.path.exists(f)], [],
                         "the killed run's work folder was not cleaned")
        self.assertEqual(left_by_kill & set(wine_processes()), set(),
                         "processes of the killed run survived the next start")

        # SIGKILL, and nothing started after it: what the run left ends by
        # itself once the server has been idle for its persistence time.
        self.kill_part_way()
        settle = winehost.SERVER_PERSISTENCE + 30
        self.assertTrue(wait_until(lambda: not wine_processes(), settle),
                        f"still running {settle} s after the kill: {wine_processes()}")

        suite = subprocess.run([sys.executable, "-m", "tests.e2e.test_wine"],
                               cwd=SOURCE_DIR, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=600)
        self.assertEqual(suite.returncode, 0, suite.stderr[-5000:])
        self.assertEqual(wine_processes(), {})


if __name__ == "__main__":
    unittest.main(verbosity=2)
