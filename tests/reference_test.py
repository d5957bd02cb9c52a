"""docs/reference.md is what tools/reference.py writes from the Makefile,
the settings table and the kit's refusal messages, and the generator reads
those so that a new setting, command or refusal cannot go unlisted. No
build: it parses the sources."""
import ast
import os
import re
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
from tools import reference, settings  # noqa: E402


class Reference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page = reference.page()

    def test_page_is_the_generators_output(self):
        with open(os.path.join(ROOT, reference.PAGE), encoding="utf-8") as f:
            self.assertTrue(f.read() == self.page,
                            "docs/reference.md is stale: run make reference "
                            "(python3 -m tools.reference)")

    def test_every_setting_is_a_row_with_its_key_and_commands(self):
        rows = {line.split(" | ")[0].strip("| `"): line for line in self.page.splitlines()
                if line.startswith("| `") and " | " in line}
        for setting in settings.SETTINGS:
            with self.subTest(setting.variable):
                row = rows[setting.variable]
                self.assertIn(setting.help.replace("|", "\\|"), row)
                if setting.in_file and setting.kind != "secret":
                    self.assertIn(f"`{setting.key}`", row)
                else:
                    self.assertIn("(environment only)", row)
                self.assertTrue(settings.USED_BY[setting.key], setting.key)

    def test_commands_are_the_makefiles_targets(self):
        listed = {("all" if c == "make" else c.split()[1]) for c, _, _ in reference.COMMANDS}
        self.assertEqual(listed, set(reference.make_targets()),
                         "a make target without a row in tools/reference.py's COMMANDS, "
                         "or a row without a target")

    def test_every_refusal_site_of_the_kit_is_listed(self):
        # Each call of a refusal exception with a message of its own words
        # in the modules the page reads shows up on the page; a module that
        # raises them and is not read fails here.
        read = {path for path, _ in reference.MODULES}
        for folder in ("tools", "scripts"):
            for name in sorted(os.listdir(os.path.join(ROOT, folder))):
                if not name.endswith(".py"):
                    continue
                path = f"{folder}/{name}"
                with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                    tree = ast.parse(f.read())
                raising = [node for node in ast.walk(tree) if isinstance(node, ast.Call)
                           and isinstance(node.func, ast.Name)
                           and node.func.id in reference.REFUSAL_CALLS and node.args
                           and isinstance(node.args[0], (ast.JoinedStr, ast.Constant))]
                words = [re.sub(r"\{[^}]*\}|%\w", "", ast.unparse(node.args[0]))
                         for node in raising]
                if not raising:
                    continue
                with self.subTest(path):
                    self.assertIn(path, read, "a module that refuses and is not on the page")
                    for node in raising:
                        first = node.args[0]
                        part = first.value if isinstance(first, ast.Constant) else next(
                            (v.value for v in first.values if isinstance(v, ast.Constant)
                             and len(v.value.strip()) > 8), None)
                        if part:
                            self.assertIn(" ".join(part.split()), self.page, path)

    def test_a_new_refusal_changes_the_page(self):
        # The page is read from the code: a refusal added to a module is on
        # it at once, filled in as far as the code says.
        with tempfile.TemporaryDirectory() as work:
            module = os.path.join(work, "mod.py")
            with open(module, "w") as f:
                f.write('LIMIT = 7\n'
                        'def check(setting, what):\n'
                        '    def rule(value):\n'
                        '        prefix = f"{setting} \'{value}\': "\n'
                        '        raise Refused(prefix + what.format(value=value))\n'
                        '    if what:\n'
                        '        raise Refused(f"{setting} is over {LIMIT} and {len(what)}")\n'
                        '    raise Refused(f"{setting}: {what}")\n'
                        'RULES = [check("VARNOKE_X", "no {value} here")]\n'
                        'def file_rule(variable, what):\n'
                        '    return check(variable, what)\n'
                        'MORE = [file_rule("VARNOKE_Y", "gone: {value}")]\n')
            root, reference.ROOT = reference.ROOT, work
            try:
                found = reference.module_refusals("mod.py")
            finally:
                reference.ROOT = root
        # A rule maker that hands its texts on is followed to its callers.
        self.assertEqual(found, ["VARNOKE_X '<value>': no <value> here",
                                 "VARNOKE_Y '<value>': gone: <value>",
                                 "VARNOKE_X is over 7 and <length>",
                                 "VARNOKE_Y is over 7 and <length>",
                                 "VARNOKE_X: no <value> here",
                                 "VARNOKE_Y: gone: <value>"])

    def test_check_mode_names_the_command(self):
        # A page edited by hand fails the check, which says how to mend it.
        import contextlib
        import io
        with tempfile.TemporaryDirectory() as work:
            page = os.path.join(work, "reference.md")
            with open(page, "w", encoding="utf-8") as f:
                f.write(self.page + "edited by hand\n")
            stderr = io.StringIO()
            kept, reference.PAGE = reference.PAGE, page  # an absolute path wins the join
            try:
                with contextlib.redirect_stderr(stderr):
                    status = reference.main(["--check"])
            finally:
                reference.PAGE = kept
        self.assertEqual(status, 1)
        self.assertIn("make reference", stderr.getvalue())


if __name__ == "__main__":
    unittest.main()
