"""The kit's one refusal type, and its careful ways with the vendor's files:
a file is read only when it is a regular file (a FIFO would wait for a
writer, a device would never end, a folder or a dangling link is no file),
and no further than its kind of file can be long; a generated file is
written only when its text changed, so that a new configure rebuilds
nothing.

Every module of the kit raises Refused, one line that names the setting or
file and says what to do; the commands print it and exit with status 1.
"""
import os
import stat


class Refused(Exception):
    pass


def file_problem(path):
    """Why `path` cannot be read as a file, in words, or None when it is a
    regular file (or a link to one). Nothing is opened: a FIFO would wait
    for a writer, a device would never end."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        if os.path.islink(path):
            return f"{path} is a dangling symbolic link (to {os.readlink(path)})"
        return f"no such file: {path}"
    except OSError as error:
        return f"cannot read {path} ({error.strerror})"
    if stat.S_ISREG(mode):
        return None
    what = ("a folder" if stat.S_ISDIR(mode) else "a FIFO" if stat.S_ISFIFO(mode) else
            "a device" if stat.S_ISCHR(mode) or stat.S_ISBLK(mode) else
            "a socket" if stat.S_ISSOCK(mode) else "not a file")
    return f"{path} is {what}, not a regular file"


def read_file(path, limit, setting):
    """The bytes of a regular file of at most `limit` bytes; anything else
    is refused, naming `setting`, without reading it."""
    problem = file_problem(path)
    if problem:
        raise Refused(f"{setting}: {problem}")
    with open(path, "rb") as f:
        data = f.read(limit + 1)
    if len(data) > limit:
        raise Refused(f"{setting}: {path} is over {limit} bytes, more than such a file holds")
    return data


def write_text(path, text, encoding="ascii"):
    """Writes `text` unless the file holds it already, so that a new
    configure rebuilds nothing."""
    data = text.encode(encoding)
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    with open(path, "wb") as f:
        f.write(data)
