"""What a run added to a Wine prefix's registry, read from the prefix's own
files (system.reg for HKLM, user.reg for HKCU). Shared by `make try-cd`
(scripts/try_cd.py) and the demo (scripts/demo.py), which both list the
keys and values an installation wrote.

The Wine server writes those files when it stops: stop it before each
snapshot. Keys are named as the files hold them, from the native view: on a
64-bit prefix a 32-bit program's HKLM\\Software lies under
HKLM\\Software\\Wow6432Node.
"""
import os
import re


def read_registry(path, root):
    """{key: {value name: data}} of one of Wine's registry files, keys
    written from `root` (HKLM, HKCU). The data is as the file spells it
    ("1.0" with its quotes, dword:00000001, hex:...)."""
    keys = {}
    current = None
    pending = ""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return keys
    for line in lines:
        if pending:
            line = pending + line.strip()
            pending = ""
        if line.endswith("\\") and current is not None and not line.startswith("["):
            pending = line[:-1]
            continue
        if line.startswith("["):
            name = line[1:line.rindex("]")]
            current = keys.setdefault(root + "\\" + unescape(name), {})
        elif current is not None and (line.startswith('"') or line.startswith("@")):
            if line.startswith("@"):
                name, data = "(Default)", line[2:]
            else:
                end = 1
                while line[end] != '"':
                    end += 2 if line[end] == "\\" else 1
                name, data = unescape(line[1:end]), line[end + 2:]
            current[name] = data
    return keys


def unescape(text):
    return re.sub(r"\\(x[0-9a-fA-F]{1,4}|.)",
                  lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == "x" and
                  len(m.group(1)) > 1 else m.group(1), text)


def registry(prefix):
    """The prefix's HKLM and HKCU, as read_registry gives them."""
    keys = read_registry(os.path.join(prefix, "system.reg"), "HKLM")
    keys.update(read_registry(os.path.join(prefix, "user.reg"), "HKCU"))
    return keys


# Keys Wine writes for itself when one of its own programs first runs in a
# prefix (the console host's defaults, the debugger's settings), whatever
# the installation did: never the product's.
WINE_OWN_KEYS = ("HKCU\\Console", "HKCU\\Software\\Wine")


def wine_own(key):
    return any(key.lower() == own.lower() or key.lower().startswith(own.lower() + "\\")
               for own in WINE_OWN_KEYS)


def added(before, after):
    """[(key, {name: data}, new)]: keys that are new (new True), with all
    their values, and keys that were there, with the values that are new.
    (Values that only changed are left out: Wine itself rewrites some at
    every start; so are the keys Wine writes for its own programs.)"""
    found = []
    for key in sorted(after, key=str.lower):
        if wine_own(key):
            continue
        old = before.get(key)
        values = {name: data for name, data in after[key].items()
                  if old is None or name not in old}
        if old is None or values:
            found.append((key, values, old is None))
    return found


def print_added(keys, say, out=print):
    """The listing both tools print: a count, then each key and its values."""
    say("registry keys added, or given new values: %d" % len(keys))
    for key, values, _ in keys:
        out("   " + key)
        for name, data in sorted(values.items()):
            out("     %s = %s" % (name, data))
