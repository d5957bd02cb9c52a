#!/usr/bin/python3
"""Writes docs/reference.md: every command, every setting and every refusal
of the kit, from the places that define them, so that the page cannot say
what the code does not.

usage (from the repository's root):
  python3 -m tools.reference           write docs/reference.md
  python3 -m tools.reference --check   exit 1 when docs/reference.md differs
  make reference                       the same as the first

- The commands are listed below (COMMANDS), and held to the Makefile's
  targets by the test.
- The settings come from the table in tools/settings.py (SETTINGS): the
  variable, the product file's key, what it takes, the default, its rule in
  words and the commands that read it (settings.USED_BY).
- The refusals are read from the code itself, not from a copy: every
  message given to the kit's refusal exceptions (Refused, Refusal, the
  settings' own refused()), every rule of the disc check, every message
  returned with status 1 by the certificate check, and the Makefile's
  $(error ...) lines. A message assembled from parts is shown with each
  part filled in where the code names it as a constant or builds it in the
  same function, and as <name> where only the running program knows it.

Nothing here runs a command of the kit or imports a module that does: the
sources are parsed, so the page is written in a fraction of a second.
"""
import argparse
import ast
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if ROOT not in sys.path:
    sys.path.insert(0, ROOT)
from tools import settings  # noqa: E402

PAGE = os.path.join("docs", "reference.md")
# The modules whose refusals a vendor can meet, in the order the page
# lists them, each with a heading.
MODULES = [
    ("tools/settings.py", "The settings and the product file"),
    ("tools/languages.py", "Notices by language, captions and version texts"),
    ("tools/kitfiles.py", "Files the kit reads"),
    ("tools/kitfolders.py", "Folders the kit makes, replaces or empties"),
    ("tools/icontool.py", "The drawn icon"),
    ("scripts/release.py", "The release and the disc: signing and building"),
    ("scripts/cert_check.py", "The certificate's purpose and validity"),
    ("scripts/token_check.py", "A key on a token or HSM"),
    ("scripts/signed_exe.py", "A setup.exe signed elsewhere"),
    ("scripts/download.py", "The download"),
    ("scripts/cd_check.py", "The setup folder on the disc"),
]
# Calls whose first text argument is a refusal's message.
REFUSAL_CALLS = {"Refused", "Refusal"}
# Calls whose second argument is: the settings' refused(key, message).
KEYED_CALLS = {"refused"}
# The disc check collects the files in the way under the rule they break:
# problem(rule, file).
RULE_CALLS = {"problem"}
# Functions whose returned texts are the reason a refusal gives: why a path
# is no file.
PROBLEM_FUNCTIONS = {"file_problem"}


class Renderer:
    """Turns the expression that makes a message into its text, with what
    only the running program knows shown as <name>."""

    def __init__(self, constants, local):
        self.constants, self.local = constants, local

    def text(self, node, depth=0):
        if depth > 6:
            return "<…>"
        if isinstance(node, ast.Constant):
            return str(node.value)
        if isinstance(node, ast.JoinedStr):
            return "".join(self.text(v, depth + 1) for v in node.values)
        if isinstance(node, ast.FormattedValue):
            return self.placeholder(node.value, depth)
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add) and self.is_text(node):
            return self.text(node.left, depth + 1) + self.text(node.right, depth + 1)
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Mod):
            template = self.text(node.left, depth + 1)
            args = node.right.elts if isinstance(node.right, ast.Tuple) else [node.right]
            parts = iter([self.placeholder(a, depth) for a in args])
            return re.sub(r"%(?:0?\d*)[sdxXr]",
                          lambda m: next(parts, "<…>"), template).replace("%%", "%")
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
                and node.func.attr == "format" and not node.args):
            # A template filled in later: its {fields} stand as they are.
            return re.sub(r"\{(\w+)\}", r"<\1>", self.text(node.func.value, depth + 1))
        return self.placeholder(node, depth)

    def placeholder(self, node, depth):
        if isinstance(node, ast.Name):
            if node.id in self.constants:
                return str(self.constants[node.id])
            if node.id in self.local:
                return self.text(self.local[node.id], depth + 1)
            return f"<{node.id}>"
        if isinstance(node, ast.Constant):
            return str(node.value)
        if isinstance(node, ast.BinOp) and not self.is_text(node):
            return self.placeholder(node.left, depth)  # a count or a position
        if isinstance(node, (ast.JoinedStr, ast.BinOp)):
            return self.text(node, depth + 1)
        if isinstance(node, ast.Attribute):
            return f"<{node.attr.strip('_')}>"
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Name) \
                and node.func.id == "len":
            return "<length>"
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) \
                and node.func.attr == "get" and node.args \
                and isinstance(node.args[0], ast.Constant):
            return f"<{node.args[0].value}>"
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) \
                and node.func.attr == "format" and node.args:
            template = self.text(node.func.value, depth + 1)
            parts = iter([self.placeholder(a, depth) for a in node.args])
            return re.sub(r"\{\d*\}", lambda m: next(parts, "<…>"), template)
        if isinstance(node, ast.Call) and isinstance(node.func, (ast.Name, ast.Attribute)):
            name = node.func.id if isinstance(node.func, ast.Name) else node.func.attr
            return f"<{name.strip('_')}>"
        if isinstance(node, ast.Subscript):
            if isinstance(node.slice, ast.Constant) and isinstance(node.slice.value, str):
                return f"<{node.slice.value}>"
            return self.placeholder(node.value, depth)
        return "<…>"

    def is_text(self, node):
        """Whether an expression joins texts rather than numbers."""
        if isinstance(node, ast.BinOp):
            return isinstance(node.op, ast.Add) and (self.is_text(node.left) or
                                                     self.is_text(node.right))
        if isinstance(node, ast.Constant):
            return isinstance(node.value, str)
        if isinstance(node, ast.Name):
            value = self.constants.get(node.id, self.local.get(node.id))
            return isinstance(value, str) or isinstance(value, (ast.JoinedStr, ast.BinOp)) \
                or (isinstance(value, ast.Constant) and isinstance(value.value, str))
        return isinstance(node, (ast.JoinedStr, ast.Call))


def module_constants(tree):
    """Module-level names bound once to a text or a number."""
    found, seen = {}, set()
    for node in tree.body:
        if isinstance(node, ast.Assign) and len(node.targets) == 1 \
                and isinstance(node.targets[0], ast.Name):
            name = node.targets[0].id
            if name in seen:
                found.pop(name, None)
            seen.add(name)
            if isinstance(node.value, ast.Constant) and \
                    isinstance(node.value.value, (str, int)):
                found[name] = node.value.value
    return found


def local_texts(function):
    """Names a function binds once to a text it builds (a message's
    prefix, say), so that the message can show it."""
    bound = {}
    counts = {}
    for node in ast.walk(function):
        if isinstance(node, ast.Assign) and len(node.targets) == 1 \
                and isinstance(node.targets[0], ast.Name):
            name = node.targets[0].id
            counts[name] = counts.get(name, 0) + 1
            if isinstance(node.value, (ast.JoinedStr, ast.BinOp)) or (
                    isinstance(node.value, ast.Constant) and isinstance(node.value.value, str)):
                bound[name] = node.value
    return {name: value for name, value in bound.items() if counts[name] == 1}


def alternatives(node):
    """A message chosen by a condition is two messages."""
    if isinstance(node, ast.IfExp):
        return alternatives(node.body) + alternatives(node.orelse)
    return [node]


def refusal_messages(node, render):
    """The messages of one call or return statement, or []."""
    if isinstance(node, ast.Call):
        name = (node.func.id if isinstance(node.func, ast.Name) else
                node.func.attr if isinstance(node.func, ast.Attribute) else "")
        if name in REFUSAL_CALLS and node.args:
            return [render.text(n) for n in alternatives(node.args[0])]
        if name in KEYED_CALLS and len(node.args) == 2:
            return [render.text(n) for n in alternatives(node.args[1])]
        if name in RULE_CALLS and node.args and isinstance(node.args[0], (ast.Constant,
                                                                          ast.JoinedStr)):
            return [render.text(node.args[0]) + ": <the files, one a line>"]
    if isinstance(node, ast.Return) and isinstance(node.value, ast.Tuple) and \
            len(node.value.elts) == 2 and isinstance(node.value.elts[0], ast.Constant) \
            and node.value.elts[0].value == 1:
        return [render.text(n) for n in alternatives(node.value.elts[1])]
    return []


def module_refusals(path):
    """Every refusal message of one module, in the order of the source,
    each once. A message that only passes on another's (`<problem>`) is
    left out: that one is listed where it is made. A rule made by a
    function from the texts it is given (check_file(variable, message)) is
    listed once for each call that gives them."""
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    constants = module_constants(tree)
    found = []  # (message, the parameters of the functions around it)

    def visit(node, local, params):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            local = {**local, **local_texts(node)}
            params = params + [(node.name, [a.arg for a in node.args.args])]
            if node.name in PROBLEM_FUNCTIONS:
                render = Renderer(constants, local)
                for inner in ast.walk(node):
                    if isinstance(inner, ast.Return) and isinstance(inner.value, ast.JoinedStr):
                        found.append((render.text(inner.value), params))
        for message in refusal_messages(node, Renderer(constants, local)):
            found.append((message, params))
        for child in ast.iter_child_nodes(node):
            visit(child, local, params)

    visit(tree, {}, [])
    # Each call of a function by name, with the function it stands in (a
    # rule maker that hands its texts on to another).
    calls = {}

    def collect(node, around):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            around = (node.name, [a.arg for a in node.args.args])
        if isinstance(node, ast.Call) and isinstance(node.func, ast.Name):
            calls.setdefault(node.func.id, []).append((node, around))
        for child in ast.iter_child_nodes(node):
            collect(child, around)

    collect(tree, None)
    messages = []
    for message, params in found:
        for text in with_arguments(message, params, calls, constants):
            text = " ".join(text.split())
            if re.sub(r"<[^<>]*>|[^A-Za-z]", "", text) and text not in messages:
                messages.append(text)
    return messages


def with_arguments(message, params, calls, constants, depth=0):
    """The message once for each call of the function around it that gives
    its parameters as texts (or hands on its own parameters, which are
    then followed to its callers), or as it is."""
    for name, names in params:
        used = [i for i, p in enumerate(names) if f"<{p}>" in message]
        if not used or not calls.get(name) or depth > 3:
            continue
        out = []
        for call, around in calls[name]:
            kept, handed = message, {}
            for i in used:
                if i >= len(call.args):
                    continue
                arg = call.args[i]
                if isinstance(arg, ast.Constant):
                    given = re.sub(r"\{(\w+)\}", r"<\1>", str(arg.value))
                    kept = kept.replace(f"<{names[i]}>", given)
                elif isinstance(arg, ast.Name) and around and arg.id in around[1]:
                    handed[names[i]] = arg.id
            text = kept
            for param, name in handed.items():
                text = text.replace(f"<{param}>", f"<{name}>")
            if handed:
                # Followed only where a caller further up gives the text.
                further = with_arguments(text, [around], calls, constants, depth + 1)
                out += [kept] if further == [text] else further
            else:
                out.append(text)
        return out
    return [message]


# The loop variables of the Makefile's checks, by what they stand for.
MAKE_NAMES = {"s": "setting", "d": "folder", "c": "character"}


def make_errors():
    """The Makefile's $(error ...) texts, with make's variables shown as
    <name>."""
    with open(os.path.join(ROOT, "Makefile"), encoding="utf-8") as f:
        text = f.read().replace("\\\n", " ")
    found = []
    for match in re.finditer(r"\$\(error ", text):
        depth, start = 1, match.end()
        end = start
        while depth and end < len(text):
            depth += {"(": 1, ")": -1}.get(text[end], 0)
            end += 1
        message = text[start:end - 1]
        message = re.sub(r"\$\((?:value )?(\w+)\)",
                         lambda m: f"<{MAKE_NAMES.get(m.group(1), m.group(1))}>", message)
        message = re.sub(r"\$\(\w+ [^()]*\)", "<…>", message)
        found.append(" ".join(message.split()))
    return found


# Each command a vendor runs, what it does and the variables of its own
# (besides PRODUCT= and the settings). make_targets() lists the Makefile's,
# and the test holds the two lists together.
COMMANDS = [
    ("make", "Builds setup.exe and runs the demo under Wine: in a copy of the setup "
     "folder (the installation's files and registry values are printed) and in an "
     "empty folder (the notice is saved to build/demo/notice.png)", ""),
    ("make demo", "The same as make", ""),
    ("make build", "Builds setup.exe only, prints the settings line, where the file is "
     "and its size: build/win/setup.exe, or build/win64/setup.exe for x64", "BUILD"),
    ("make preview", "The notice of this build in each language of its notices folder, "
     "under Wine, each in a locale that picks its file: build/preview/notice-<tag>.png "
     "and build/preview/contact-sheet.png", "PREVIEW_LOCALES"),
    ("make cd", "The CD image alone, built and signed as for a release: "
     "release/<product>-setup.iso and SHA256SUMS", "RELEASE_DIR, RELEASE_BUILD_DIR"),
    ("make release", "A clean build of the files to ship into release/: setup.exe (signed "
     "when a key is named), the CD image, the download <product>-setup.zip, "
     "<product>-setup.buildinfo and SHA256SUMS", "RELEASE_DIR, RELEASE_BUILD_DIR"),
    ("make try-cd", "Tries the CD image under Wine as AutoPlay starts it, in a fresh prefix "
     "in build/try-cd, and lists what the installation added; makes the image first "
     "when there is none", "TRY_CD_IMAGE, TRY_CD_SECONDS"),
    ("make try-zip", "Tries the download under Wine: extracted into Downloads and started "
     "by a double-click and from the Run box, and setup.exe alone as Explorer runs it "
     "from inside the archive", "TRY_ZIP, TRY_CD_SECONDS"),
    ("make test", "Builds everything and runs every test (docs/testing.md)", "BUILD"),
    ("make docs", "Redraws the pictures in docs/ (the icon, the notice, the Japanese and "
     "Hebrew notices, the notice at 150 %)", ""),
    ("make reference", "Rewrites this page from the Makefile, the settings table and the "
     "kit's refusal messages", ""),
    ("make bench", "The benchmark: setup.exe beside an NSIS installer and a program that "
     "only exits, under Wine; rewrites bench/results.md and docs/measurements.md", ""),
    ("make fuzz", "A longer fuzzing run of the launcher's path routine", "FUZZ_SECONDS"),
    ("make clean", "Removes the build folder", "BUILD"),
]


def make_targets():
    """The targets of the Makefile a vendor or engineer runs: its rules,
    but for the helpers that install packages."""
    with open(os.path.join(ROOT, "Makefile"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    return sorted({m.group(1) for m in (re.match(r"([a-z-]+):(?!=)", line) for line in lines)
                   if m and not m.group(1).startswith("deps-")})


def cell(text):
    return text.replace("|", "\\|")


def code(text):
    """Text as inline code, with room for backticks inside."""
    fence = "``" if "`" in text else "`"
    pad = " " if "`" in text else ""
    return f"{fence}{pad}{text}{pad}{fence}"


def what_it_takes(setting):
    if setting.choices:
        return "one of " + ", ".join(f"`{c}`" for c in setting.choices)
    return {"text": "text", "path": "a file (a path)", "folder": "a folder (a path)",
            "number": "a number", "secret": "a secret",
            "choice": "a choice"}[setting.kind]


def settings_table():
    lines = ["| Variable | Product file key | Takes | Default | Rule | Read by |",
             "|---|---|---|---|---|---|"]
    for setting in settings.SETTINGS:
        default = f"`{setting.default}`" if setting.default else "(none)"
        if setting.key == "source_date_epoch":
            default = "the last commit's time"
        key = f"`{setting.key}`" if setting.in_file and setting.kind != "secret" else \
            "(environment only)"
        used = ", ".join(f"`{c}`" for c in settings.USED_BY[setting.key])
        lines.append(f"| `{setting.variable}` | {key} | {what_it_takes(setting)} | "
                     f"{default} | {cell(setting.help)} | {used} |")
    return lines


INTRO = """\
# Reference

Every command, every setting and every refusal of the kit. This page is
written by `make reference` (`tools/reference.py`) from the Makefile, the
settings table in `tools/settings.py` and the kit's own refusal messages;
a test holds it equal to them, so do not edit it by hand. How to use the
settings for one task: the [how-to guides](how-to.md); why they are as
they are: the [explanation](explanation.md).
"""

SETTINGS_INTRO = """\
## Settings

A setting is given in the product file (`PRODUCT=path/to/product.toml`,
TOML, its key below, a path taken from the file's own folder), in the
environment (its variable), or on make's command line (`VARNOKE_ARCH=x64`);
the environment overrides the file and the command line overrides both. A
variable that is empty counts as not given. Every value is checked before
anything is built, and each build prints one settings line saying where
each value came from (product file, environment, command line, default).
The password and the PIN are never taken from the product file or from
make's command line: only from the environment or through
`VARNOKE_SIGN_PASSWORD_FD`. "Read by" names the commands that use the
setting; every command checks every setting it is given.
"""

REFUSALS_INTRO = """\
## Refusals

Every message with which the kit refuses a value, a file or a folder, as
the code words it, by the part of the kit that gives it. Each stops the
command with status 1, in one line that names the setting or the file;
<name> stands for what the message fills in (the value, the path, a
number). Search this page for the words of a message you got.
"""


def page():
    out = [INTRO, "## Commands", "",
           "Each runs in the kit's folder and takes `PRODUCT=` and the settings below; "
           "the variables named beside it are its own, given the same way.", "",
           "| Command | What it does | Its own variables |", "|---|---|---|"]
    for command, what, variables in COMMANDS:
        own = ", ".join(f"`{v}`" for v in variables.split(", ")) if variables else ""
        out.append(f"| `{command}` | {cell(what)} | {own} |")
    out += ["", SETTINGS_INTRO]
    out += settings_table()
    out += ["", REFUSALS_INTRO]
    out += ["### make's own", "",
            "Before any program of the kit runs:", ""]
    out += [f"- {code(message)}" for message in make_errors()]
    for path, heading in MODULES:
        messages = module_refusals(path)
        if not messages:
            continue
        out += ["", f"### {heading} (`{path}`)", ""]
        out += [f"- {code(message)}" for message in messages]
    return "\n".join(out) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(prog="reference")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args(argv)
    text = page()
    path = os.path.join(ROOT, PAGE)
    if args.check:
        try:
            with open(path, encoding="utf-8") as f:
                same = f.read() == text
        except FileNotFoundError:
            same = False
        if not same:
            print(f"{PAGE} is not the generator's output: run make reference "
                  "(python3 -m tools.reference)", file=sys.stderr)
            return 1
        return 0
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"==> {PAGE} written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
