#!/usr/bin/python3
"""The build's check of the support address: refused values stop the
configuration with a message, good ones pass.

usage: check_support_email.py SOURCE_DIR
"""
import os
import subprocess
import sys
import unittest

SOURCE = None


def configure(value):
    return subprocess.run(
        ["cmake", f"-DVARNOKE_SUPPORT_EMAIL={value}", "-P",
         os.path.join(SOURCE, "cmake", "SupportEmail.cmake")],
        capture_output=True, text=True)


class SupportEmail(unittest.TestCase):
    def test_refuses_what_would_break_the_notice(self):
        cases = [
            ("empty", "", "is empty"),
            ("no at sign", "support.varnoke.com", "has no '@'"),
            ("carriage return", "help\r@example.com", "must not hold"),
            ("line feed", "help@example.com\nX", "must not hold"),
            ("double quote", 'help"@example.com', "must not hold"),
            ("backslash", "help\\@example.com", "must not hold"),
        ]
        for name, value, message in cases:
            with self.subTest(name):
                result = configure(value)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr.replace("\n  ", " "))

    def test_accepts_addresses(self):
        for value in ("support@varnoke.com", "help@example.com",
                      "first.last+setup@sub.example.co.uk"):
            with self.subTest(value):
                result = configure(value)
                self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main(verbosity=2)
