#!/usr/bin/python3
"""`make preview` as a vendor runs it: a product file of their own (a 64-bit
product whose folder and name hold blanks, notices in English, German,
Brazilian Portuguese, and Hebrew and Arabic with captions of their own),
one picture per notice file and the contact sheet, the right-to-left style
for Hebrew and Arabic; a locale that cannot be made and a locale that
shows another file fail the command, naming them; and the demo, under the
Hebrew locale the preview used, finds and closes the Hebrew notice.

Run from the repository's root: python3 -m tests.e2e.test_preview
Configured through the environment (CTest sets it): SOURCE_DIR, WORK_DIR
(the product's folder and the build folder `make` is given).
"""
import os
import re
import shutil
import subprocess
import unittest

from tools import locales

SOURCE = os.environ.get("SOURCE_DIR", os.getcwd())
WORK = os.path.abspath(os.environ.get("WORK_DIR", os.path.join(SOURCE, "build",
                                                               "preview-tests")))
PRODUCT_DIR = os.path.join(WORK, "Fernhill Audio")
PRODUCT = os.path.join(PRODUCT_DIR, "fernhill audio.toml")
BUILD = os.path.join(WORK, "build")
PICTURES = os.path.join(BUILD, "preview")

ARABIC = ("Caption: \u0628\u0631\u0646\u0627\u0645\u062c \u0627\u0644\u0625\u0639\u062f\u0627\u062f\n\n"
          "\u062a\u0639\u0630\u0651\u0631 \u0627\u0644\u0639\u062b\u0648\u0631 \u0639\u0644\u0649 "
          "\u0627\u0644\u0645\u0644\u0641 {inf}.\n\n"
          "\u0644\u0644\u0645\u0633\u0627\u0639\u062f\u0629 \u0631\u0627\u0633\u0644\u0646\u0627 "
          "\u0639\u0644\u0649 {email}\n")
ARABIC_CAPTION = ARABIC.split("\n")[0][len("Caption: "):]
HEBREW_CAPTION = "\u05ea\u05d5\u05db\u05e0\u05d9\u05ea \u05d4\u05d4\u05ea\u05e7\u05e0\u05d4"
RIGHT_TO_LEFT = "right to left (style 0x00180030)"
LEFT_TO_RIGHT = "left to right (style 0x00000030)"
# tag: (the locale make preview takes for it, its caption, its style)
EXPECTED = {
    "en": ("en_US", "Fernhill Audio Setup", LEFT_TO_RIGHT),
    "ar": ("ar_SA", ARABIC_CAPTION, RIGHT_TO_LEFT),
    "de": ("de_DE", "Fernhill Audio Setup", LEFT_TO_RIGHT),
    "he": ("he_IL", HEBREW_CAPTION, RIGHT_TO_LEFT),
}


def setUpModule():
    shutil.rmtree(PRODUCT_DIR, ignore_errors=True)
    notices = os.path.join(PRODUCT_DIR, "notices")
    os.makedirs(notices)
    for tag in ("en", "de", "he"):
        shutil.copy(os.path.join(SOURCE, "examples", "notices", tag + ".txt"), notices)
    with open(os.path.join(notices, "ar.txt"), "w", encoding="utf-8") as f:
        f.write(ARABIC)
    with open(PRODUCT, "w", encoding="utf-8") as f:
        f.write('product_name = "Fernhill Audio"\n'
                'inf_name = "FERNHILL.INF"\n'
                'support_email = "help@fernhill.example"\n'
                'arch = "x64"\n'
                'notices = "notices"\n')
    # The locales other suites compile too come from the folder they share
    # (LOCALE_DIR), compiled once for all of them.
    shared = os.environ.get("LOCALE_DIR")
    if shared and not os.path.lexists(os.path.join(BUILD, "locale")):
        os.makedirs(BUILD, exist_ok=True)
        os.makedirs(shared, exist_ok=True)
        os.symlink(shared, os.path.join(BUILD, "locale"))


def make(target, **variables):
    """make TARGET PRODUCT=... BUILD=... in the source folder, as a vendor
    types it; make's and the settings' variables of this run kept out."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS") and not k.startswith("VARNOKE_")}
    env.update(variables.pop("env", {}))
    arguments = [f"{name}={value}" for name, value in variables.items()]
    return subprocess.run(["make", "--no-print-directory", target, "PRODUCT=" + PRODUCT,
                           "BUILD=" + BUILD] + arguments, cwd=SOURCE, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=600)


def picture_size(path):
    result = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                            capture_output=True, text=True)
    return tuple(int(n) for n in result.stdout.split())


class Preview(unittest.TestCase):
    def test_1_every_notice_file_pictured_with_its_caption_and_style(self):
        result = make("preview")
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output[-4000:])
        self.assertTrue(result.stdout.rstrip().endswith(": OK"), output[-2000:])
        names = sorted(os.listdir(PICTURES))
        self.assertEqual(names, sorted(["contact-sheet.png"] +
                                       [f"notice-{tag}.png" for tag in EXPECTED]))
        sizes = {}
        for tag, (locale, caption, style) in EXPECTED.items():
            with self.subTest(tag=tag):
                picture = os.path.join(PICTURES, f"notice-{tag}.png")
                line = re.search(rf"^   {re.escape(tag)} +{locale} +caption \u201c(.*)\u201d, "
                                 rf"(.*): (.*)$", result.stdout, re.M)
                self.assertIsNotNone(line, result.stdout)
                self.assertEqual(line.group(1), caption)
                self.assertEqual(line.group(2), style)
                self.assertEqual(os.path.abspath(os.path.join(SOURCE, line.group(3))), picture)
                sizes[tag] = picture_size(picture)
                width, height = sizes[tag]
                self.assertTrue(200 < width < 800 and 80 < height < 400, sizes[tag])
        # The languages side by side, each above its label.
        width, height = picture_size(os.path.join(PICTURES, "contact-sheet.png"))
        self.assertGreater(width, sum(w for w, _ in sizes.values()))
        self.assertGreater(height, max(h for _, h in sizes.values()))

    def test_2_a_locale_that_cannot_be_made_fails_naming_it(self):
        # Named alone and for a file; the command stops before Wine starts.
        for chosen in ("xx_XX", "he=zz_ZZ ar_EG"):
            with self.subTest(chosen=chosen):
                result = make("preview", PREVIEW_LOCALES=chosen)
                missing = chosen.split()[0].split("=")[-1]
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(f"preview: cannot make the locale {missing} (localedef:",
                              result.stderr)
                self.assertNotIn("OK", result.stdout)
                self.assertEqual(os.listdir(PICTURES), [])

    def test_3_a_locale_that_shows_another_file_fails_naming_both(self):
        # ar_EG shows ar.txt, pictured by the tag it showed; an Italian
        # user gets the English notice, not the German one asked for.
        result = make("preview", PREVIEW_LOCALES="ar_EG de=it_IT")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("preview: de.txt: under it_IT the launcher shows en.txt instead",
                      result.stderr)
        self.assertRegex(result.stdout, r"(?m)^   ar +ar_EG +caption")
        self.assertNotIn("OK", result.stdout)
        self.assertEqual(os.listdir(PICTURES), ["notice-ar.png"])

    def test_4_demo_under_the_hebrew_locale_closes_the_hebrew_notice(self):
        # The Hebrew notice has a caption of its own: the demo waits for the
        # window by every caption the build's notices may have.
        folder = os.path.join(BUILD, "locale")
        locales.make(folder, ["he_IL"])
        result = make("demo", env=locales.environment(folder, "he_IL"))
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output[-4000:])
        self.assertIn("the notice appeared", result.stdout)
        self.assertIn("\u05dc\u05d0 \u05e0\u05de\u05e6\u05d0", result.stdout)  # "not found"
        self.assertIn("closed it with Return; setup.exe ended with exit status 0",
                      result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
