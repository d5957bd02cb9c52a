"""The folders the release makes, replaces and removes: the one module that
does either, so that the rules below hold everywhere.

The kit creates, replaces and removes only what it made and marked.

- A folder the kit makes carries a mark: a small file inside it whose name
  says which kind of folder it is (the build folder, the release folder, a
  working stage) and whose first line says which tool made it.
- The build folder (RELEASE_BUILD_DIR) is used only when it does not exist
  yet, is empty, or carries the build mark; its contents are then removed
  for a clean build, and the folder itself (or the link that names it)
  stays. Anything else is refused, untouched: a user's folder is never a
  build folder, and neither is the checkout.
- The release folder (RELEASE_DIR) holds only the files a release wrote:
  its mark lists them. It is used when it does not exist yet, is empty, or
  carries the mark and holds nothing but the regular files the mark lists.
  Anything else in it (a user's file, a folder, a link, a file of the same
  name as a release's that the mark does not list) is refused, untouched.
- The release folder is replaced whole, by renames in its parent: the new
  set is made in a working stage beside it, then the old folder is renamed
  into the stage and the new one into its place, so that it holds the old
  set, nothing, or the new set, never a mixture. A RELEASE_DIR that is a
  symbolic link (or a chain of them) stays a link: the release goes into
  the folder it names, the stage beside that folder, on its file system. A
  link to nothing, or to anything but a folder, is refused.
- Working stages are hidden folders beside the release folder
  (".<name>.<random>"); a run removes a leftover only when it carries the
  stage mark, never a folder or link of the user's named like one.

Every refusal is a Refused with one line naming the setting and the path.
"""
import errno
import fcntl
import os
import shutil
import stat
import tempfile

from tools.kitfiles import Refused

TOOL = "make release (the setup launcher's kit)"
BUILD_MARK = ".varnoke-build"
RELEASE_MARK = ".varnoke-release"
STAGE_MARK = ".varnoke-release-stage"


def _write_mark(folder, mark, lines=()):
    """Writes the mark through a temporary file, so that a mark is either
    whole or absent."""
    text = "".join(line + "\n" for line in
                   (f"made by {TOOL}; it removes or replaces this folder as its own",
                    *lines))
    temporary = os.path.join(folder, mark + ".new")
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, os.path.join(folder, mark))


def _mark_lines(folder, mark):
    """The lines of a folder's mark after its first, or None without a mark
    (a mark that is not a regular file is no mark)."""
    path = os.path.join(folder, mark)
    try:
        if not stat.S_ISREG(os.lstat(path).st_mode):
            return None
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError):
        return None
    if not lines or not lines[0].startswith("made by "):
        return None
    return lines[1:]


def _kind(path):
    """What stands at a path, in words, for a refusal."""
    try:
        mode = os.lstat(path).st_mode
    except OSError:
        return "nothing"
    for test, word in ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a folder"),
                       (stat.S_ISREG, "a file"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISSOCK, "a socket"), (stat.S_ISCHR, "a device"),
                       (stat.S_ISBLK, "a device")):
        if test(mode):
            return word
    return "something that is not a file"


def resolve_folder(path, setting):
    """The folder `path` names: itself, or the end of its chain of links.
    None when nothing is there yet. A link to nothing or to anything but a
    folder, and a file in the folder's place, are refused."""
    if os.path.islink(path):
        try:
            target = os.path.realpath(path, strict=True)
        except OSError as error:
            if error.errno == errno.ELOOP:
                raise Refused(f"{setting}: {path} is a symbolic link that loops")
            raise Refused(f"{setting}: {path} is a symbolic link to "
                          f"{os.readlink(path)}, which does not exist: make that folder, or "
                          "name another")
        if not os.path.isdir(target):
            raise Refused(f"{setting}: {path} is a symbolic link to {target}, which is "
                          f"{_kind(target)}, not a folder")
        return target
    if not os.path.lexists(path):
        return None
    if not os.path.isdir(path):
        raise Refused(f"{setting}: {path} is in the way: it is {_kind(path)}, not a folder")
    return os.path.abspath(path)


def lock(folder, wait_message, say):
    """An exclusive lock on a folder, held while the returned descriptor is
    open; says `wait_message` when another run holds it."""
    return _held(os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC),
                 wait_message, say)


def lock_beside(path, wait_message, say):
    """An exclusive lock on the file "<path>.lock" beside a folder that a
    run empties (the folder itself may not exist yet): held while the
    returned descriptor is open."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    return _held(os.open(path + ".lock", os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644),
                 wait_message, say)


def _held(descriptor, wait_message, say):
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        say(wait_message)
        fcntl.flock(descriptor, fcntl.LOCK_EX)
    return descriptor


# -- the build folder ------------------------------------------------------

def check_build_folder(path, setting="RELEASE_BUILD_DIR"):
    """The build folder's real path, or None when it is not there yet.
    Refuses a folder that is neither empty nor marked as a release's build
    folder, untouched."""
    folder = resolve_folder(path, setting)
    if folder is None:
        return None
    entries = os.listdir(folder)
    if entries and _mark_lines(folder, BUILD_MARK) is None:
        shown = ", ".join(sorted(entries)[:3]) + (", ..." if len(entries) > 3 else "")
        raise Refused(f"{setting}: {path} holds files the kit did not make ({shown}): a "
                      "release empties its build folder, so it must be a new or empty "
                      "folder, or one an earlier release built in; name another")
    return folder


def prepare_build_folder(path, setting="RELEASE_BUILD_DIR"):
    """The build folder, made or emptied for a clean build, with its mark;
    returns its real path. Refuses a folder that is neither empty nor the
    kit's, untouched."""
    folder = check_build_folder(path, setting)
    if folder is None:
        os.makedirs(path)
        _write_mark(path, BUILD_MARK)
        return os.path.abspath(path)
    for name in os.listdir(folder):
        if name == BUILD_MARK:
            continue
        entry = os.path.join(folder, name)
        if os.path.isdir(entry) and not os.path.islink(entry):
            shutil.rmtree(entry)
        else:
            os.unlink(entry)
    _write_mark(folder, BUILD_MARK)
    return folder


# -- the release folder ----------------------------------------------------

def mark_release_folder(folder, names):
    """Marks a folder as a release's that holds the files `names`."""
    _write_mark(folder, RELEASE_MARK, names)


class ReleaseFolder:
    """The release folder of one run: checked, locked, its leftover stages
    removed, a stage made beside it. `publish(names)` puts the stage's
    set in the folder's place; `empty()` leaves an empty, marked folder.
    Use as a context manager: the stage goes on every way out."""

    def __init__(self, path, say=print, setting="RELEASE_DIR"):
        self.given, self.setting, self.say = path, setting, say
        self.stage = self.lock_descriptor = None

    def __enter__(self):
        target = resolve_folder(self.given, self.setting)
        self.path = target or os.path.abspath(self.given)
        parent = os.path.dirname(self.path)
        os.makedirs(parent, exist_ok=True)
        self.lock_descriptor = lock(parent, f"waiting for another release into "
                                    f"{self.given} to finish", self.say)
        # Checked again under the lock: another run may have changed it.
        target = resolve_folder(self.given, self.setting)
        self.check_contents(target)
        base = os.path.basename(self.path)
        for name in os.listdir(parent):
            leftover = os.path.join(parent, name)
            if (name.startswith("." + base + ".") and os.path.isdir(leftover) and not os.path.islink(leftover) and
                    _mark_lines(leftover, STAGE_MARK) is not None):
                shutil.rmtree(leftover)
        self.stage = tempfile.mkdtemp(prefix="." + base + ".", dir=parent)
        _write_mark(self.stage, STAGE_MARK, ["a working folder of a release, removed by "
                                             "its next run"])
        self.set_folder = os.path.join(self.stage, "set")
        os.mkdir(self.set_folder)
        return self

    def check_contents(self, folder):
        if folder is None:
            return
        entries = sorted(os.listdir(folder))
        if not entries:
            return
        listed = _mark_lines(folder, RELEASE_MARK)
        fix = ("a release replaces the whole folder; name a new or empty folder, or move "
               "{} out")
        if listed is None:
            shown = ", ".join(entries[:4]) + (", ..." if len(entries) > 4 else "")
            raise Refused(f"{self.setting}: {self.given} holds {shown}, which no release "
                          f"marked as its own: " + fix.format("them"))
        for name in entries:
            if name == RELEASE_MARK:
                continue
            entry = os.path.join(folder, name)
            if name not in listed:
                raise Refused(f"{self.setting}: {self.given} holds {name}, which a release "
                              "does not write (the release's mark does not list it): " +
                              fix.format(name))
            if not stat.S_ISREG(os.lstat(entry).st_mode):
                raise Refused(f"{self.setting}: {self.given} holds {name} as "
                              f"{_kind(entry)}, not as the file a release wrote: " +
                              fix.format(name))

    def _swap(self, new):
        if os.path.lexists(self.path):
            old = tempfile.mkdtemp(prefix="old.", dir=self.stage)
            os.rename(self.path, os.path.join(old, "folder"))
        os.rename(new, self.path)

    def empty(self):
        """Puts an empty folder in the release folder's place (it needs no
        mark: an empty folder is anyone's to fill)."""
        nothing = tempfile.mkdtemp(prefix="empty.", dir=self.stage)
        os.chmod(nothing, 0o755)
        self._swap(nothing)

    def publish(self, names):
        """The stage's set, holding `names`, takes the folder's place."""
        mark_release_folder(self.set_folder, names)
        os.chmod(self.set_folder, 0o755)
        self._swap(self.set_folder)

    def __exit__(self, *exc):
        if self.stage:
            shutil.rmtree(self.stage, ignore_errors=True)
        if self.lock_descriptor is not None:
            os.close(self.lock_descriptor)
        return False
