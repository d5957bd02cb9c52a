"""Unix locales for Wine processes, compiled into a folder of their own.

Wine takes the user's interface language (GetUserDefaultUILanguage) from
the Unix locale of the process, so a notice in another language is shown
by starting the program in that locale. A Debian system has few locales
compiled; localedef (Debian's locales package) compiles the ones needed
into a folder that LOCPATH names, without root and without touching the
system's. Shared by `make preview` (scripts/preview.py) and the Wine suite
of the notices (tests/e2e/test_i18n.py).
"""
import fcntl
import os
import re
import shutil
import subprocess

# language_TERRITORY, and a modifier (sr_RS@latin); the code set is UTF-8.
NAME = re.compile(r"([a-z]{2,3}_[A-Z]{2})(?:\.(?:UTF-8|utf8))?(@[a-z]+)?")


class LocaleError(Exception):
    pass


def canonical(name):
    """The locale's name without a code set (he_IL.UTF-8 -> he_IL), or
    None when it is not the name of a language in a territory."""
    match = NAME.fullmatch(name)
    return match and match.group(1) + (match.group(2) or "")


def folder_name(name):
    """The folder glibc looks for under LOCPATH: he_IL.UTF-8, sr_RS.UTF-8@latin."""
    base, at, modifier = name.partition("@")
    return base + ".UTF-8" + at + modifier


def compiled(folder, name):
    return os.path.exists(os.path.join(folder, folder_name(name), "LC_CTYPE"))


def start(folder, names):
    """Starts compiling each locale of `names` not yet in `folder`, all at
    once (localedef takes about a second each); the work, for finish.

    Runs side by side may share a folder: each locale is compiled under a
    lock of its own, so that a run finding another one compiling it waits
    for that one instead of compiling it twice."""
    os.makedirs(folder, exist_ok=True)
    started = []
    for name in dict.fromkeys(names):
        if name == "C" or compiled(folder, name):
            continue
        lock = open(os.path.join(folder, ".%s.lock" % folder_name(name)), "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            started.append((name, lock, None))  # another run compiles it
            continue
        if compiled(folder, name):
            lock.close()
            continue
        started.append((name, lock, _compile(folder, name)))
    return started


# glibc's locale sources, as Debian's locales package installs them.
SOURCES = "/usr/share/i18n/locales"
# The categories Wine never reads for what it shows (it has tables of its
# own for character classes and sorting), and most of localedef's work:
# their tables for the whole of Unicode take it some two seconds a locale.
# Made as POSIX's, they take a fraction of that; the locale's names, code
# set, messages and formats, which Wine does read, stay the language's.
TRIMMED = ("LC_CTYPE", "LC_COLLATE")


def _compile(folder, name):
    """Starts localedef for `name`; it writes beside the locale's place and
    finish moves the result there whole, so that a run stopped part-way
    leaves no half-made locale that looks made."""
    partial = os.path.join(folder, ".%s.%d" % (folder_name(name), os.getpid()))
    source = name
    try:
        with open(os.path.join(SOURCES, name), encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError):
        pass  # localedef says what is wrong with the name
    else:
        for category in TRIMMED:
            text = re.sub(r"(?ms)^%s\n.*?^END %s\n" % (category, category),
                          '%s\ncopy "POSIX"\nEND %s\n' % (category, category), text)
        source = partial + ".source"
        with open(source, "w", encoding="utf-8") as f:
            f.write(text)
    process = subprocess.Popen(["localedef", "-i", source, "-f", "UTF-8", partial],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return partial, process


def finish(folder, started):
    """Waits for the compilations `start` began, and for those other runs
    had begun; raises LocaleError naming every locale that could not be
    made (localedef's own words after it). localedef may warn and end with
    status 1 while still making a usable locale: what counts is whether it
    made one."""
    failed = []
    for name, lock, work in started:
        with lock:
            if work is None:
                fcntl.flock(lock, fcntl.LOCK_EX)
                if compiled(folder, name):
                    continue
                work = _compile(folder, name)  # the other run could not
            partial, process = work
            error = process.communicate()[1].decode("utf-8", "replace")
            made = os.path.exists(os.path.join(partial, "LC_CTYPE"))
            if made and not compiled(folder, name):
                os.rename(partial, os.path.join(folder, folder_name(name)))
            if os.path.isdir(partial):
                shutil.rmtree(partial, ignore_errors=True)
            if os.path.exists(partial + ".source"):
                os.remove(partial + ".source")
            if not made:
                words = " ".join(error.split())[-300:] or "no output"
                failed.append(f"{name} (localedef: {words})")
    if failed:
        raise LocaleError("cannot make the locale " + "; ".join(failed) +
                          ": it must be a locale of glibc's list (/usr/share/i18n/locales, "
                          "Debian's locales package), such as he_IL or ar_EG")


def make(folder, names):
    finish(folder, start(folder, names))


def environment(folder, name):
    """The environment for a Wine process in the locale `name` (compiled
    into `folder`; C needs none)."""
    if name == "C":
        return {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
    full = folder_name(name)
    return {"LOCPATH": folder, "LANG": full, "LC_ALL": full}
