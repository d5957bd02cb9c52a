#!/usr/bin/python3
"""What the demo and `make try-cd` list as an installation's registry
changes, read from a prefix's files: a before and an after snapshot as Wine
writes them.

Run from the repository's root: python3 -m tests.prefix_registry_test
"""
import os
import tempfile
import unittest

from tools import prefix_registry

BEFORE_SYSTEM = r'''WINE REGISTRY Version 2
;; All keys relative to \\Machine

[Software\\Microsoft\\Windows\\CurrentVersion] 1700000000
"ProgramFilesDir"="C:\\Program Files"
"CommonFilesDir"="C:\\Program Files\\Common Files"
'''

# The installation adds a key and a value in a key that was there, and Wine
# rewrites a value that was there.
AFTER_SYSTEM = r'''WINE REGISTRY Version 2
;; All keys relative to \\Machine

[Software\\Microsoft\\Windows\\CurrentVersion] 1700000100
"ProgramFilesDir"="C:\\Program Files (rewritten)"
"CommonFilesDir"="C:\\Program Files\\Common Files"
"NorthwindTools"="C:\\Program Files\\Northwind"

[Software\\Northwind] 1700000100
"Installed"="1.0"
"Long"=hex:01,02,\
  03,04
'''

# Wine's own programs, first run in the prefix, add the console host's
# defaults and the debugger's key: none of it is the installation's.
AFTER_USER = r'''WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

[Console] 1700000100
"ColorTable00"=dword:00000000
"FaceName"="DejaVu Sans Mono"

[Software\\Wine\\WineDbg] 1700000100
"ShowCrashDialog"=dword:00000001

[Software\\Winery] 1700000100
"Kept"="a key named like Wine's is the product's"
'''


def snapshot(folder, system, user):
    os.makedirs(folder)
    with open(os.path.join(folder, "system.reg"), "w") as f:
        f.write(system)
    with open(os.path.join(folder, "user.reg"), "w") as f:
        f.write(user)
    return prefix_registry.registry(folder)


class Added(unittest.TestCase):
    def test_listing_of_an_installation(self):
        with tempfile.TemporaryDirectory() as work:
            before = snapshot(os.path.join(work, "before"), BEFORE_SYSTEM, "")
            after = snapshot(os.path.join(work, "after"), AFTER_SYSTEM, AFTER_USER)
        lines = []
        prefix_registry.print_added(prefix_registry.added(before, after),
                                    lambda text: lines.append("==> " + text), lines.append)
        self.assertEqual(lines, [
            "==> registry keys added, or given new values: 3",
            "   HKCU\\Software\\Winery",
            '     Kept = "a key named like Wine\'s is the product\'s"',
            "   HKLM\\Software\\Microsoft\\Windows\\CurrentVersion",
            '     NorthwindTools = "C:\\\\Program Files\\\\Northwind"',
            "   HKLM\\Software\\Northwind",
            '     Installed = "1.0"',
            "     Long = hex:01,02,03,04",
        ])


if __name__ == "__main__":
    unittest.main(verbosity=2)
