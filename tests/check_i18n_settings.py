#!/usr/bin/python3
"""The settings that make setup.exe the vendor's product as Windows shows
it: version details, a manifest, notices in the user's language.

Every refused value stops the configuration with a message that names the
setting (and, for a notice, the file and the line); the new settings at
their defaults build the same setup.exe byte for byte as none, importing
none of the notice's wide functions; a vendor's build carries the version resource and the
manifest exactly as declared, in any script, and its notices in UTF-16.

Run from the repository's root: python3 -m tests.check_i18n_settings
Configured through the environment (CTest sets it): SOURCE_DIR, WORK_DIR
(a folder for the builds), PYTHON3.
"""
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

from tests.check_settings import PYTHON3, SOURCE, WORK, build, configure
from tools import settings as settings_module

from tools import buildfiles, languages  # noqa: E402

WINNT_H = "/usr/share/mingw-w64/include/winnt.h"
RT_VERSION, RT_MANIFEST = 16, 24
NOTICE_LINES = ["Datei {inf} fehlt", "", "Hilfe: {email}"]
# An address of 20 characters: a line of 141 others and {email} is 161
# characters long once it is filled in, 148 before.
LONG_EMAIL = "support@example.info"


def write_notices(folder, files):
    """files: {name: bytes or text}; writes them into a fresh folder."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, content in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)
    return folder


class Refusals(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.count = 0

    def notices(self, **files):
        """A notices folder holding en.txt and the given files (de_txt=...)."""
        self.count += 1
        content = {"en.txt": "Cannot find {inf}\n\nMail {email}\n"}
        content.update({name.replace("_", "."): text for name, text in files.items()})
        content = {name: text for name, text in content.items() if text is not None}
        return write_notices(os.path.join(self.work, f"n{self.count}"), content)

    def test_refused_settings_stop_the_configuration_with_their_message(self):
        version = {"VARNOKE_VERSION": "1.0", "VARNOKE_COMPANY": "Acme"}
        cases = [
            # (what, settings, the setting named, the message's words)
            ("version with a letter", {**version, "VARNOKE_VERSION": "2.x"},
             "VARNOKE_VERSION", "is not a version"),
            ("five version numbers", {**version, "VARNOKE_VERSION": "1.2.3.4.5"},
             "VARNOKE_VERSION", "is not a version"),
            ("version ending in a dot", {**version, "VARNOKE_VERSION": "1."},
             "VARNOKE_VERSION", "is not a version"),
            ("version number over 65535", {**version, "VARNOKE_VERSION": "1.65536"},
             "VARNOKE_VERSION", "over 65535"),
            ("version number of many digits",
             {**version, "VARNOKE_VERSION": "1.99999999999999999999"},
             "VARNOKE_VERSION", "over 65535"),
            ("version without company", {"VARNOKE_VERSION": "1.0"},
             "VARNOKE_COMPANY", "VARNOKE_COMPANY is empty"),
            ("company without version", {"VARNOKE_COMPANY": "Acme"},
             "VARNOKE_COMPANY", "without VARNOKE_VERSION"),
            ("description without version", {"VARNOKE_DESCRIPTION": "Acme Setup"},
             "VARNOKE_DESCRIPTION", "without VARNOKE_VERSION"),
            ("copyright without version", {"VARNOKE_COPYRIGHT": "(c) Acme"},
             "VARNOKE_COPYRIGHT", "without VARNOKE_VERSION"),
            ("company of 81 characters", {**version, "VARNOKE_COMPANY": "\u00dc" * 81},
             "VARNOKE_COMPANY", "at most 80"),
            ("line break in the company", {**version, "VARNOKE_COMPANY": "Acme\nLtd"},
             "VARNOKE_COMPANY", "holds a control character (U+000A at character 5)"),
            ("tab in the description", {**version, "VARNOKE_DESCRIPTION": "Acme\tSetup"},
             "VARNOKE_DESCRIPTION", "holds a control character (U+0009 at character 5)"),
            ("private-use character in the copyright",
             {**version, "VARNOKE_COPYRIGHT": "\ue000 Acme"},
             "VARNOKE_COPYRIGHT", "control or unassigned character"),
            ("unknown manifest", {"VARNOKE_MANIFEST": "yes"},
             "VARNOKE_MANIFEST", "none of none, user or admin"),
            ("manifest in capitals", {"VARNOKE_MANIFEST": "User"},
             "VARNOKE_MANIFEST", "none of none, user or admin"),
            ("accented product name without notices", {"VARNOKE_PRODUCT_NAME": "M\u00fcller"},
             "VARNOKE_PRODUCT_NAME", "only printable ASCII"),
            ("quote in a product name with notices",
             {"VARNOKE_PRODUCT_NAME": 'M\u00fcller "Pro"', "VARNOKE_NOTICES": self.notices()},
             "VARNOKE_PRODUCT_NAME", "no double quote or backslash"),
            ("backslash in a product name with notices",
             {"VARNOKE_PRODUCT_NAME": "M\u00fcller\\Pro", "VARNOKE_NOTICES": self.notices()},
             "VARNOKE_PRODUCT_NAME", "no double quote or backslash"),
            ("control character in a product name with notices",
             {"VARNOKE_PRODUCT_NAME": "M\u00fcller\x7fPro", "VARNOKE_NOTICES": self.notices()},
             "VARNOKE_PRODUCT_NAME", "holds a control character (U+007F at character 7)"),
            ("product name of 41 characters with notices",
             {"VARNOKE_PRODUCT_NAME": "\u65e5" * 41, "VARNOKE_NOTICES": self.notices()},
             "VARNOKE_PRODUCT_NAME", "at most 40"),
            ("left-to-right marks opening a product name with notices",
             {"VARNOKE_PRODUCT_NAME": "\u200e\u200eAcme", "VARNOKE_NOTICES": self.notices()},
             "VARNOKE_PRODUCT_NAME", "bidirectional control (U+200E at character 1)"),
            ("right-to-left mark in the company", {**version, "VARNOKE_COMPANY": "Acme\u200f"},
             "VARNOKE_COMPANY", "bidirectional control (U+200F"),
            ("override in the description",
             {**version, "VARNOKE_DESCRIPTION": "Acme \u202eputes"},
             "VARNOKE_DESCRIPTION", "bidirectional control (U+202E"),
            ("isolate in the copyright", {**version, "VARNOKE_COPYRIGHT": "\u2066Acme\u2069"},
             "VARNOKE_COPYRIGHT", "bidirectional control (U+2066"),
            ("Arabic letter mark in the company", {**version, "VARNOKE_COMPANY": "\u061cAcme"},
             "VARNOKE_COMPANY", "bidirectional control (U+061C"),
            ("notices folder missing", {"VARNOKE_NOTICES": os.path.join(self.work, "none")},
             "VARNOKE_NOTICES", "no such folder"),
        ]
        for what, settings, setting, words in cases:
            with self.subTest(what):
                code, message = configure(**settings)
                self.assertNotEqual(code, 0, f"{what}: accepted")
                self.assertIn(words, message)
                self.assertIn(setting, message)

    def test_bidirectional_controls_from_a_product_file(self):
        # The same refusals when the texts come from the vendor's product
        # file: one line naming the file and the key; the joiners pass.
        notices = self.notices()
        base = f'version = "1.0"\ncompany = "Acme"\nnotices = "{notices}"\n'
        cases = [
            # (key, value, U+XXXX of the control; None: accepted)
            ("product_name", "\u200e\u200eAcme", "U+200E"),
            ("company", "Acme\u200f", "U+200F"),
            ("description", "\u202bAcme Setup\u202c", "U+202B"),
            ("copyright", "\u00a9 \u2067Acme\u2069", "U+2067"),
            ("description", "\u0646\u0635\u0628\u200c\u06a9\u0646\u0646\u062f\u0647", None),
        ]
        for key, value, control in cases:
            with self.subTest(key=key, control=control):
                path = os.path.join(self.work, "product.toml")
                text = base.replace(f'{key} = "Acme"\n', "") if key == "company" else base
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text + f'{key} = "{value}"\n')
                given = settings_module.read_given({"PRODUCT": path})
                try:
                    settings_module.resolve(given, warn=lambda message: None, product=path)
                except settings_module.Refused as refusal:
                    message = str(refusal)
                    self.assertIsNotNone(control, message)
                    self.assertNotIn("\n", message)
                    self.assertTrue(message.startswith(f"{path}: {key}: "), message)
                    self.assertIn(f"bidirectional control ({control} at character", message)
                else:
                    self.assertIsNone(control, f"{key} with {control} accepted")
        # A caption in a notice the product file names: the file and its line.
        path = os.path.join(self.work, "product.toml")
        folder = self.notices(he_txt="Caption: \u05d0\u200e\u200e\n\n\u05d1\n")
        with open(path, "w", encoding="utf-8") as f:
            f.write(f'notices = "{folder}"\n')
        with self.assertRaises(settings_module.Refused) as refused:
            settings_module.resolve(settings_module.read_given({"PRODUCT": path}),
                                    warn=lambda message: None, product=path)
        self.assertIn(f"{path}: notices: VARNOKE_NOTICES: he.txt line 1: the caption holds a "
                      "bidirectional control (U+200E", str(refused.exception))

    def test_refused_notices_name_the_file_and_the_line(self):
        nine = "".join(f"line {n}\n" for n in range(1, 10))
        cases = [
            # (what, folder, the message's words)
            ("no en.txt", write_notices(os.path.join(self.work, "no-en"), {"de.txt": "Hallo\n"}),
             "holds no en.txt"),
            ("unknown language", self.notices(xx_txt="Hallo\n"),
             "xx.txt is not named by a language tag"),
            ("language by its name", self.notices(german_txt="Hallo\n"),
             "german.txt is not named by a language tag"),
            ("region Windows has no language for", self.notices(**{"pt-XX_txt": "Ol\u00e1\n"}),
             "pt-XX.txt is not named by a language tag"),
            ("region with an underscore", self.notices(**{"pt_BR.txt": "Ol\u00e1\n"}),
             "pt.BR.txt is not named by a language tag"),
            ("not .txt", self.notices(de_md="Hallo\n"), "de.md is not named by a language tag"),
            ("two spellings of one tag",
             self.notices(**{"pt-BR_txt": "Ol\u00e1\n", "pt-br_txt": "Ol\u00e1\n"}),
             "pt-BR.txt and pt-br.txt are two spellings of pt-BR"),
            ("two files for one language",
             self.notices(**{"zh-CN_txt": "\u4f60\n", "zh-Hans-CN_txt": "\u4f60\n"}),
             "zh-CN.txt and zh-Hans-CN.txt are for the same Windows language (0x0804)"),
            ("caption without the empty line", self.notices(he_txt="Caption: \u05d0\nText\n"),
             "he.txt line 2: the Caption: line needs an empty line after it"),
            ("caption alone", self.notices(he_txt="Caption: \u05d0\n"),
             "he.txt line 2: the Caption: line needs an empty line after it"),
            ("caption and no notice", self.notices(he_txt="Caption: \u05d0\n\n"),
             "he.txt holds a caption but no notice"),
            ("empty caption", self.notices(de_txt="Caption:  \n\nHallo\n"),
             "de.txt line 1: the caption is empty"),
            ("caption with a tab", self.notices(de_txt="Caption: Acme\tSetup\n\nHallo\n"),
             "de.txt line 1: the caption holds a control or unassigned character (U+0009"),
            ("caption with a right-to-left mark",
             self.notices(he_txt="Caption: \u200f\u05d0\n\nText\n"),
             "he.txt line 1: the caption holds a bidirectional control (U+200F"),
            ("caption of 47 characters", self.notices(de_txt="Caption: " + "x" * 47 + "\n\nA\n"),
             "de.txt line 1: the caption is 47 characters long: at most 46"),
            ("notice opening with two right-to-left marks",
             self.notices(he_txt="\u200f\u200f\u05d0\n"),
             "he.txt line 1: the notice begins with a bidirectional control (U+200F)"),
            ("notice after a caption opening with an embedding",
             self.notices(he_txt="Caption: \u05d0\n\n\u202b\u05d0\n"),
             "he.txt line 3: the notice begins with a bidirectional control (U+202B)"),
            ("line too long once the address is filled in",
             self.notices(de_txt="a\n" + "\u00e4" * 140 + " {email}\n"),
             "de.txt line 2: 161 characters with {inf} and {email} filled in"),
            ("nine lines", self.notices(de_txt=nine), "de.txt line 9: a notice has at most 8"),
            ("empty line at the end", self.notices(de_txt="Hallo\n\n"),
             "de.txt line 2: the notice ends in an empty line"),
            ("blank line at the end", self.notices(de_txt="Hallo\n  \n"),
             "de.txt line 2: the notice ends in an empty line"),
            ("empty file", self.notices(de_txt=""), "de.txt is empty"),
            ("Latin-1, not UTF-8", self.notices(de_txt=b"Hallo\n\nM\xfcller\n"),
             "de.txt line 3: not UTF-8"),
            ("line of 161 characters", self.notices(de_txt="a\n" + "\u00e4" * 161 + "\n"),
             "de.txt line 2: 161 characters with {inf} and {email} filled in, at most 160"),
            ("nine lines after a caption", self.notices(de_txt="Caption: A\n\n" + nine),
             "de.txt line 11: a notice has at most 8"),
            ("unknown placeholder", self.notices(de_txt="Hallo\nMail: {mail}\n"),
             "de.txt line 2: unknown placeholder {mail}"),
            ("tab", self.notices(de_txt="Hallo\tWelt\n"),
             "de.txt line 1: a control or unassigned character (U+0009"),
            ("bad en.txt", self.notices(en_txt="a\n\n"), "en.txt line 2: the notice ends"),
        ]
        for what, folder, words in cases:
            with self.subTest(what):
                code, message = configure(VARNOKE_NOTICES=folder, VARNOKE_SUPPORT_EMAIL=LONG_EMAIL)
                self.assertNotEqual(code, 0, f"{what}: accepted")
                self.assertIn("VARNOKE_NOTICES", message)
                self.assertIn(words, message)

    def test_a_misnamed_notice_gets_the_nearest_tag(self):
        cases = [
            # (file name, the names suggested)
            ("iw.txt", "he.txt"),                     # Hebrew's withdrawn code
            ("in.txt", "id.txt"),
            ("pt_BR.txt", "pt-BR.txt"),               # a Unix locale's underscore
            ("zh_TW.txt", "zh-TW.txt or zh-Hant.txt"),
            ("zh_cn.txt", "zh-CN.txt or zh-Hans.txt"),
            ("he_IL.UTF-8.txt", "he-IL.txt"),          # a whole locale name
            ("sr_RS@latin.txt", "sr.txt"),
            ("pt-AO.txt", "pt.txt"),                  # a region Windows has none for
            ("de.md", "de.txt"),
            ("DE.TXT", "de.txt"),
            ("german.txt", None),
            ("xx.txt", None),
        ]
        for name, suggested in cases:
            with self.subTest(name):
                folder = write_notices(os.path.join(self.work, "named"),
                                       {"en.txt": "Missing {inf}\n", name: "Text\n"})
                code, message = configure(VARNOKE_NOTICES=folder)
                self.assertNotEqual(code, 0)
                self.assertIn(f"{name} is not named by a language tag", message)
                if suggested:
                    self.assertTrue(message.endswith(f" (did you mean {suggested}?)"), message)
                else:
                    self.assertNotIn("did you mean", message)

    def test_a_wide_notice_is_named_with_the_command_that_converts_it(self):
        text = "Caption: \u05d4\u05ea\u05e7\u05e0\u05d4\r\n\r\n\u05d7\u05e1\u05e8 {inf}\r\n"
        cases = [
            # (encoding, with a byte-order mark, the words, iconv's source)
            ("utf-16-le", True, "is UTF-16 (little-endian, with a byte-order mark)", "UTF-16"),
            ("utf-16-be", True, "is UTF-16 (big-endian, with a byte-order mark)", "UTF-16"),
            ("utf-16-le", False, "is UTF-16 (little-endian, without a byte-order mark)",
             "UTF-16LE"),
            ("utf-16-be", False, "is UTF-16 (big-endian, without a byte-order mark)",
             "UTF-16BE"),
            ("utf-32-le", True, "is UTF-32 (little-endian, with a byte-order mark)", "UTF-32"),
            ("utf-32-be", False, "is UTF-32 (big-endian, without a byte-order mark)",
             "UTF-32BE"),
        ]
        for encoding, marked, words, source in cases:
            with self.subTest(encoding=encoding, marked=marked):
                data = (("\ufeff" if marked else "") + text).encode(encoding)
                folder = self.notices(he_txt=data)
                code, message = configure(VARNOKE_NOTICES=folder)
                self.assertNotEqual(code, 0)
                self.assertIn(f"VARNOKE_NOTICES: he.txt {words}, not UTF-8", message)
                command = message.split("convert it in the notices folder with ", 1)[1]
                self.assertTrue(command.startswith(f"iconv -f {source} -t UTF-8 "), command)
                # The command, run there, leaves a notice the settings take.
                result = subprocess.run(command, shell=True, cwd=folder, capture_output=True,
                                        text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(os.listdir(folder)), ["en.txt", "he.txt"])
                self.assertEqual(configure(VARNOKE_NOTICES=folder), (0, ""))
                with open(os.path.join(folder, "he.txt"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), text.replace("\r\n", "\n"))
        # A stray NUL in a UTF-8 file is still a control character.
        for data in (b"Hallo\0Welt\n", b"Hallo\0Welt\n\n", b"Hallo\n\0Welt\n\n"):
            code, message = configure(VARNOKE_NOTICES=self.notices(de_txt=data))
            self.assertIn(": a control or unassigned character (U+0000", message)

    def test_good_values_pass(self):
        version = {"VARNOKE_VERSION": "1.0", "VARNOKE_COMPANY": "Acme"}
        cases = [
            ("one version number", {**version, "VARNOKE_VERSION": "7"}),
            ("largest version", {**version, "VARNOKE_VERSION": "65535.65535.65535.65535"}),
            ("leading zeros", {**version, "VARNOKE_VERSION": "02.0010.065535"}),
            ("texts in any script", {**version, "VARNOKE_COMPANY": "M\u00fcller \u682a\u5f0f\u4f1a\u793e",
                                     "VARNOKE_DESCRIPTION": "\u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430 \U0001F4E6",
                                     "VARNOKE_COPYRIGHT": "\u00a9 2026 \"Acme\"; it's $HOME \\ `x`"}),
            ("manifest user", {"VARNOKE_MANIFEST": "user"}),
            ("manifest admin", {"VARNOKE_MANIFEST": "admin"}),
            ("manifest none", {"VARNOKE_MANIFEST": "none"}),
            ("the example notices and a Japanese name",
             {"VARNOKE_NOTICES": "examples/notices", "VARNOKE_PRODUCT_NAME": "\u5de5\u5177\u7bb1"}),
            ("eight lines, CRLF, byte-order mark and a 160-character line",
             {"VARNOKE_NOTICES": self.notices(
                 de_txt=b"\xef\xbb\xbf" + ("\r\n".join(["x" * 160] + ["{inf} {email}"] * 7)
                                          + "\r\n").encode())}),
            ("no newline after the last line", {"VARNOKE_NOTICES": self.notices(de_txt="Hallo")}),
            ("tags of every kind, in any case",
             {"VARNOKE_NOTICES": self.notices(**{
                 "pt-BR_txt": "Ol\u00e1\n", "pt-PT_txt": "Ol\u00e1\n", "zh-hans_txt": "\u4f60\n",
                 "zh-Hant_txt": "\u4f60\n", "sr-Latn_txt": "Zdravo\n", "sr-Cyrl_txt": "\u0417\n",
                 "hr_txt": "Bok\n", "bs_txt": "Zdravo\n", "nb_txt": "Hei\n", "nn_txt": "Hei\n",
                 "sr-Latn-RS_txt": "Zdravo\n", "DE-at_txt": "Servus\n"})}),
            ("captions with joiners and a right-to-left mark inside a notice",
             {"VARNOKE_NOTICES": self.notices(
                 fa_txt="Caption: \u0646\u0635\u0628\u200c\u06a9\u0646\u0646\u062f\u0647\n\n"
                        "\u0641\u0627\u06cc\u0644 {inf}\u200f \u067e\u06cc\u062f\u0627 \u0646\u0634\u062f\n",
                 de_txt="Caption: Acme \"Setup\" \\ 2\n\nHallo\n")}),
            ("a caption of 46 characters", {"VARNOKE_NOTICES": self.notices(
                de_txt="Caption: " + "\u00fc" * 46 + "\n\nHallo\n")}),
        ]
        for what, settings in cases:
            with self.subTest(what):
                code, message = configure(**settings)
                self.assertEqual(code, 0, message)


class CdImage(unittest.TestCase):
    """A product name beyond ASCII on the disc: the volume label derived
    within ISO 9660's characters, AUTORUN.INF's label= in full."""

    def make_image(self, work, product):
        folder = os.path.join(work, "cd")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "VARNOKE.INF"), "w") as f:
            f.write("[Version]\n")
        exe = os.path.join(work, "setup.exe")
        with open(exe, "wb") as f:
            f.write(b"MZ")
        image = os.path.join(work, "out.iso")
        subprocess.run([os.path.join(SOURCE, "scripts", "cd_image.sh"), "make", exe, folder,
                        "VARNOKE.INF", product, image], check=True, capture_output=True,
                       env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
        autorun = os.path.join(work, "AUTORUN.INF")
        subprocess.run(["xorriso", "-osirrox", "on", "-indev", image, "-extract",
                        "/AUTORUN.INF", autorun], check=True, capture_output=True)
        info = subprocess.run(["xorriso", "-indev", image, "-pvd_info"], check=True,
                              capture_output=True, text=True).stdout
        label = re.search(r"^Volume Id\s*:\s*(.*)$", info, re.M).group(1).strip()
        with open(autorun, "rb") as f:
            return label, f.read()

    def test_label_and_autorun_by_product_name(self):
        cases = [
            # (product, volume label, AUTORUN.INF's encoding)
            ("Varnoke", "VARNOKE", "ascii"),
            ("Acme Tools 2", "ACME_TOOLS_2", "ascii"),
            ("M\u00fcller Werkzeuge", "MULLER_WERKZEUGE", "utf-16"),
            ("Gro\u00dfe \u00c9toile", "GRO_E_ETOILE", "utf-16"),
            ("\u5de5\u5177\u7bb1 Pro", "____PRO", "utf-16"),
        ]
        for product, label, encoding in cases:
            with self.subTest(product), tempfile.TemporaryDirectory() as work:
                found_label, autorun = self.make_image(work, product)
                self.assertEqual(found_label, label)
                expected = ("[autorun]\r\nopen=SETUP.EXE\r\nicon=SETUP.EXE,0\r\n"
                            f"label={product}\r\n")
                if encoding == "ascii":
                    self.assertEqual(autorun, expected.encode("ascii"))
                else:
                    self.assertEqual(autorun[:2], b"\xff\xfe")
                    self.assertEqual(autorun[2:].decode("utf-16-le"), expected)


class Tool(unittest.TestCase):
    def test_language_table_matches_the_windows_headers(self):
        with open(WINNT_H) as f:
            header = f.read()

        def defined(name):
            found = re.search(r"#define\s+" + name + r"\s+(0x[0-9a-fA-F]+)\b", header)
            self.assertIsNotNone(found, name)
            return int(found.group(1), 16)
        for code, (name, value) in languages.LANGUAGES.items():
            with self.subTest(code):
                self.assertEqual(defined(name), value, name)
        for tag, (name, value) in languages.NEUTRALS.items():
            if name:
                with self.subTest(tag):
                    self.assertEqual(defined(name), value, name)
        for tag, (language, sublanguage) in languages.REGIONS.items():
            with self.subTest(tag):
                self.assertEqual(defined(sublanguage), languages.SUBLANGUAGES[sublanguage])
                self.assertEqual(defined(language), languages.PRIMARIES[language])
        # One tag per identifier, but for the other spellings Windows takes.
        canonical = [value for tag, (value, _) in languages.TAGS.items()
                     if tag not in languages.ALIASES]
        self.assertEqual(len(set(canonical)), len(canonical), "two tags share an identifier")
        for alias in languages.ALIASES:
            self.assertIn(languages.TAGS[alias][0], canonical, alias)

    def test_vendor_guide_holds_the_parent_table_of_the_code(self):
        # The choice's parent chain is written once, as a table in the
        # launcher; the explanation shows the same rows, each identifier by the tag
        # the settings give it.
        with open(os.path.join(SOURCE, "launcher", "notice_choice.cpp")) as f:
            code = f.read()
        table = code[code.index("constexpr Parent Parents[]"):]
        table = table[:table.index("};")]
        in_code = {int(child, 16): int(parent, 16) for child, parent in
                   re.findall(r"\{0x([0-9A-F]{4}), (?:0x)?([0-9A-F]+)\}", table)}
        with open(os.path.join(SOURCE, "docs", "explanation.md"), encoding="utf-8") as f:
            guide = f.read()
        rows = guide[guide.index("| identifier | its parent |"):].split("\n\n")[0]
        in_guide = {}
        for line in rows.splitlines()[2:]:
            children, parent = line.strip("|").split("|")
            named = re.findall(r"([A-Za-z-]+) \(0x([0-9A-F]{4})\)", children + parent)
            for tag, value in named:
                self.assertEqual(languages.TAGS[tag][0], int(value, 16), line)
            parent_id = int(named[-1][1], 16) if parent.strip() != "none" else 0
            for tag, value in re.findall(r"([A-Za-z-]+) \(0x([0-9A-F]{4})\)", children):
                self.assertNotIn(int(value, 16), in_guide, line)
                in_guide[int(value, 16)] = parent_id
        self.assertEqual(len(in_code), 30)
        self.assertEqual(in_guide, in_code)

    def test_header_spells_utf16_with_single_carriage_returns(self):
        with tempfile.TemporaryDirectory() as work:
            write_notices(work, {"en.txt": "A {inf}\r\n\r\n\U0001F4E6 {email}\r\n",
                                 "ja.txt": "\u65e5\n"})
            header = buildfiles.notices_header(work, "X.INF", "a@b.c", "\u00dc")
        literals = re.findall(r'u"([^"]*)"', header)
        decoded = [bytes.fromhex("".join(u[2:] for u in re.findall(r"\\x[0-9A-F]{4}", lit)))
                   .decode("utf-16-be", "surrogatepass").encode("utf-16", "surrogatepass")
                   .decode("utf-16") for lit in literals]
        self.assertEqual(decoded, ["\u00dc Setup", "A X.INF\r\r\U0001F4E6 a@b.c", "\u65e5"])
        self.assertIn("{0x0009, false, LocalNoticeCaption,", header)
        self.assertIn("{0x0011, false, LocalNoticeCaption,", header)
        header.encode("ascii")

    def test_right_to_left_notices_keep_the_name_and_address_left_to_right(self):
        with tempfile.TemporaryDirectory() as work:
            write_notices(work, {"en.txt": "A {inf} {email}\n",
                                 "he.txt": "Caption: \u05d0\n\n\u05d1 {inf}\n{email}.\n",
                                 "fa-IR.txt": "\u067e {email}\n", "ur.txt": "\u0627\n",
                                 "ar.txt": "\u0627\n", "de.txt": "B {inf}\n"})
            notices = {n.tag: n for n in languages.read_notices(work, "X.INF", "a@b.c")}
        self.assertEqual({tag for tag, n in notices.items() if n.right_to_left},
                         {"he", "fa-IR", "ur", "ar"})
        self.assertEqual(notices["he"].caption, "\u05d0")
        self.assertEqual(notices["he"].text,
                         "\u05d1 \u202aX.INF\u202c\r\u202aa@b.c\u202c.")
        self.assertEqual(notices["fa-IR"].text, "\u067e \u202aa@b.c\u202c")
        self.assertEqual(notices["en"].text, "A X.INF a@b.c")
        self.assertEqual(notices["de"].text, "B X.INF")
        self.assertIsNone(notices["de"].caption)


class WineTrace(unittest.TestCase):
    """The demo and make try-cd print the notice from Wine's +msgbox trace,
    which shortens a long text: the cut is shown, not hidden."""

    def test_a_text_cut_by_the_trace_says_so(self):
        from tools import winehost
        stderr = ('0024:trace:msgbox:MSGBOX_OnInit L"Cannot find\\r\\rMail a@b.c"\n'
                  '0024:trace:msgbox:MSGBOX_OnInit L"\\05d4\\05e7\\r\\rX"...\n')
        run = winehost.Run(0, stderr, True)
        self.assertEqual(run.notice_texts(), [
            "Cannot find\r\rMail a@b.c",
            "\u05d4\u05e7\r\rX\r" + winehost.TRACE_CUT])


def version_strings(pe):
    tables = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                tables[table.LangID] = {k.decode(): v.decode() for k, v in table.entries.items()}
        elif info.Key == b"VarFileInfo":
            tables["Translation"] = info.Var[0].entry[b"Translation"]
    return tables


def resource_languages(pe):
    return {(kind.id, name.id, language.id)
            for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries
            for name in kind.directory.entries
            for language in name.directory.entries}


def resource_data(pe, kind_id):
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == kind_id:
            data = kind.directory.entries[0].directory.entries[0].data.struct
            return pe.get_data(data.OffsetToData, data.Size)
    return None


def manifest_of(pe):
    return resource_data(pe, RT_MANIFEST)


ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
WS2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
WS2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}


def element_paths(root):
    """Every element as a path of {namespace}names from the root."""
    paths = []

    def walk(element, prefix):
        path = prefix + "/" + element.tag
        paths.append(path)
        for child in element:
            walk(child, path)
    walk(root, "")
    return paths


class Builds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Builds of their own: the Wine suite's (tests/e2e/test_i18n.py, in
        # WORK/i18n) carry its probe and stand-in handler too.
        cls.work = os.path.join(WORK, "i18n-checks")
        os.makedirs(cls.work, exist_ok=True)

    def imports(self, exe):
        pe = pefile.PE(exe)
        return {i.name.decode() for entry in pe.DIRECTORY_ENTRY_IMPORT for i in entry.imports}

    def check_exe(self, exe):
        result = subprocess.run([PYTHON3, os.path.join(SOURCE, "tests", "check_exe.py"), exe],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        result = subprocess.run([PYTHON3, os.path.join(SOURCE, "tests", "check_resources.py"),
                                 exe, SOURCE], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])

    def test_new_settings_at_their_defaults_build_the_same_program(self):
        plain = build(os.path.join(self.work, "plain"))
        explicit = build(os.path.join(self.work, "explicit"), VARNOKE_VERSION="",
                         VARNOKE_COMPANY="", VARNOKE_DESCRIPTION="", VARNOKE_COPYRIGHT="",
                         VARNOKE_MANIFEST="none", VARNOKE_NOTICES="")
        self.assertTrue(filecmp.cmp(plain, explicit, shallow=False),
                        "the new settings at their defaults give another setup.exe")
        pe = pefile.PE(plain)
        self.assertEqual({kind.id for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries}, {3, 14})
        # The notice's wide calls; the program's folder is named in UTF-16 in
        # every build.
        wide = {name for name in self.imports(plain)
                if name == "MessageBoxW" or name.startswith("GetUserDefault")}
        self.assertEqual(wide, set())
        self.assertIn("MessageBoxA", self.imports(plain))

    def test_vendor_build_carries_version_manifest_and_notices(self):
        product = "M\u00fcller Werkzeuge"
        # The same settings as the Wine suite's build (tests/e2e/test_i18n.py).
        exe = build(os.path.join(self.work, "vendor"), VARNOKE_VERSION="2.1.0.0",
                    VARNOKE_COMPANY="M\u00fcller Software GmbH", VARNOKE_PRODUCT_NAME=product,
                    VARNOKE_SUPPORT_EMAIL="hilfe@mueller.example", VARNOKE_MANIFEST="user",
                    VARNOKE_NOTICES="examples/notices")
        self.check_exe(exe)
        pe = pefile.PE(exe)
        fixed = pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00020001, 0))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00020001, 0))
        self.assertEqual((fixed.FileOS, fixed.FileType, fixed.FileFlags), (0x40004, 1, 0))
        strings = version_strings(pe)
        self.assertEqual(strings["Translation"], "0x0409 0x04b0")
        self.assertEqual(strings[b"040904B0"], {
            "CompanyName": "M\u00fcller Software GmbH",
            "FileDescription": product + " Setup",
            "FileVersion": "2.1.0.0",
            "InternalName": "setup",
            "OriginalFilename": "setup.exe",
            "ProductName": product,
            "ProductVersion": "2.1.0.0"})
        self.assertIn((RT_VERSION, 1, 0x0409), resource_languages(pe))
        self.assertIn((RT_MANIFEST, 1, 0x0409), resource_languages(pe))
        self.check_manifest(manifest_of(pe), "asInvoker")
        # The notices in UTF-16, the English first; MessageBoxW, not A.
        imports = self.imports(exe)
        self.assertIn("MessageBoxW", imports)
        self.assertIn("GetUserDefaultUILanguage", imports)
        self.assertIn("GetUserDefaultLangID", imports)
        self.assertNotIn("MessageBoxA", imports)
        with open(exe, "rb") as f:
            data = f.read()
        for code in ("en", "de", "fr", "es", "ja", "zh", "zh-Hant", "pt-BR", "pt-PT"):
            with open(os.path.join(SOURCE, "examples", "notices", code + ".txt"),
                      encoding="utf-8") as f:
                text = f.read().rstrip("\n").replace("\n", "\r")
            text = text.replace("{inf}", "VARNOKE.INF").replace("{email}",
                                                               "hilfe@mueller.example")
            self.assertIn((text + "\0").encode("utf-16-le"), data, code)
        # The Hebrew one with its own caption, the name and address kept
        # left to right between LRE and PDF.
        with open(os.path.join(SOURCE, "examples", "notices", "he.txt"), encoding="utf-8") as f:
            caption, empty, text = f.read().rstrip("\n").split("\n", 2)
        self.assertEqual((caption[:9], empty), ("Caption: ", ""))
        text = text.replace("\n", "\r").replace("{inf}", "\u202aVARNOKE.INF\u202c").replace(
            "{email}", "\u202ahilfe@mueller.example\u202c")
        self.assertIn((text + "\0").encode("utf-16-le"), data)
        self.assertIn((caption[9:] + "\0").encode("utf-16-le"), data)
        self.assertIn((product + " Setup\0").encode("utf-16-le"), data)

    def check_manifest(self, manifest, level):
        self.assertIsNotNone(manifest, "no manifest resource")
        root = ElementTree.fromstring(manifest)
        self.assertEqual(root.tag, f"{{{ASM_V1}}}assembly")
        self.assertEqual(root.get("manifestVersion"), "1.0")
        trust = f"/{{{ASM_V1}}}assembly/{{{ASM_V3}}}trustInfo"
        compat = f"/{{{ASM_V1}}}assembly/{{{COMPAT}}}compatibility/{{{COMPAT}}}application"
        settings = f"/{{{ASM_V1}}}assembly/{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings"
        dependency = f"/{{{ASM_V1}}}assembly/{{{ASM_V1}}}dependency"
        self.assertEqual(sorted(element_paths(root)), sorted([
            f"/{{{ASM_V1}}}assembly",
            trust, f"{trust}/{{{ASM_V3}}}security",
            f"{trust}/{{{ASM_V3}}}security/{{{ASM_V3}}}requestedPrivileges",
            f"{trust}/{{{ASM_V3}}}security/{{{ASM_V3}}}requestedPrivileges/"
            f"{{{ASM_V3}}}requestedExecutionLevel",
            f"/{{{ASM_V1}}}assembly/{{{COMPAT}}}compatibility", compat]
            + [f"{compat}/{{{COMPAT}}}supportedOS"] * 4 + [
            f"/{{{ASM_V1}}}assembly/{{{ASM_V3}}}application", settings,
            f"{settings}/{{{WS2005}}}dpiAware", f"{settings}/{{{WS2016}}}dpiAwareness",
            dependency, f"{dependency}/{{{ASM_V1}}}dependentAssembly",
            f"{dependency}/{{{ASM_V1}}}dependentAssembly/{{{ASM_V1}}}assemblyIdentity"]))
        requested = root.find(f".//{{{ASM_V3}}}requestedExecutionLevel")
        self.assertEqual(requested.attrib, {"level": level, "uiAccess": "false"})
        self.assertEqual({e.get("Id") for e in root.iter(f"{{{COMPAT}}}supportedOS")},
                         SUPPORTED_OS)
        self.assertEqual(root.find(f".//{{{WS2005}}}dpiAware").text, "true/pm")
        self.assertEqual(root.find(f".//{{{WS2016}}}dpiAwareness").text,
                         "PerMonitorV2, PerMonitor")
        identity = root.find(f".//{{{ASM_V1}}}assemblyIdentity")
        self.assertEqual(identity.attrib, {
            "type": "win32", "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0", "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df", "language": "*"})

    def test_admin_manifest_and_texts_full_of_syntax(self):
        company = "Acme \"Quotes\" \\ back; semi $HOME `x` & <tag> ??= @FOO@"
        description = "\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7 \U0001F4E6"
        copyright = "\u00a9 2026 Acme, L\u00e6rer \u0421\u043e\u0444\u0442"
        exe = build(os.path.join(self.work, "admin"), VARNOKE_VERSION="3", VARNOKE_COMPANY=company,
                    VARNOKE_DESCRIPTION=description, VARNOKE_COPYRIGHT=copyright,
                    VARNOKE_MANIFEST="admin")
        self.check_exe(exe)
        pe = pefile.PE(exe)
        fixed = pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00030000, 0))
        strings = version_strings(pe)[b"040904B0"]
        self.assertEqual((strings["CompanyName"], strings["LegalCopyright"],
                          strings["FileVersion"], strings["ProductName"]),
                         (company, copyright, "3", "Varnoke"))
        # pefile spells a surrogate pair as two escapes: the resource's own
        # UTF-16 is read instead.
        self.assertIn("FileDescription", strings)
        self.assertIn(b"FileDescription\0".decode().encode("utf-16-le") + b"\0\0"
                      + (description + "\0").encode("utf-16-le"), resource_data(pe, RT_VERSION))
        self.check_manifest(manifest_of(pe), "requireAdministrator")
        self.assertIn("MessageBoxA", self.imports(exe))
        with open(os.path.join(self.work, "admin", "vendor-settings.json"), encoding="utf-8") as f:
            settings = json.load(f)
        self.assertEqual((settings["company"], settings["manifest"]), (company, "admin"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
