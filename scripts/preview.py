#!/usr/bin/python3
"""`make preview`: the notice of this build in each language of its notices
folder, under Wine, each in a Unix locale that makes Windows report that
language, so that the launcher picks that file.

usage (from the repository's root):
  python3 -m scripts.preview SETUP_EXE BUILD_DIR

The build's settings are those it was built with (vendor-settings.json
beside SETUP_EXE). Each language gets a default locale (he_IL for he.txt,
pt_BR for pt-BR.txt, for a language alone one of its countries whose own
file would not come first); PREVIEW_LOCALES chooses instead, a list of
locales (ar_EG) or tag=locale pairs (ar=ar_EG): then only those are shown.
The locales are compiled into BUILD_DIR/locale (tools/locales.py).

Each notice is pictured as BUILD_DIR/preview/notice-<tag>.png, and all of
them side by side, each with its tag under it, in
BUILD_DIR/preview/contact-sheet.png. Per language it prints the locale,
the caption and the style the launcher passed (read from Wine's relay
trace: right to left is MB_RIGHT|MB_RTLREADING, which Wine's own drawing
ignores). It checks that each locale showed the file meant for it (its
caption and text).

Exit status 0 when every picture and the contact sheet were made; 1 when a
locale cannot be made, a notice did not appear, a locale showed another
language's file, or a picture is missing; each is named.
"""
import glob
import os
import shutil
import subprocess
import sys

from tools import locales, settings as vendor_settings, winehost
from tools.kitfiles import Refused
from tools.languages import TAG_BY_LOWER, read_notices

MB_RIGHT, MB_RTLREADING = 0x80000, 0x100000
RELAY = "user32.MessageBoxW;user32.MessageBoxA"
PICTURES = "preview"
SHEET = "contact-sheet.png"
SHEET_COLUMNS = 5

# The locales a file named by a language alone is shown in: the first
# whose own region (or script) has no file, which would come first.
LANGUAGE_LOCALES = {
    "af": ["af_ZA"], "ar": ["ar_SA", "ar_EG", "ar_MA", "ar_AE", "ar_JO"], "be": ["be_BY"],
    "bg": ["bg_BG"], "bn": ["bn_BD", "bn_IN"], "ca": ["ca_ES"], "cs": ["cs_CZ"],
    "cy": ["cy_GB"], "da": ["da_DK"], "de": ["de_DE", "de_AT", "de_CH", "de_LU", "de_LI"],
    "dv": ["dv_MV"], "el": ["el_GR"],
    "en": ["en_US", "en_GB", "en_AU", "en_CA", "en_NZ", "en_IE", "en_ZA", "en_IN", "en_SG"],
    "es": ["es_ES", "es_MX", "es_AR", "es_CO", "es_CL", "es_US"], "et": ["et_EE"],
    "eu": ["eu_ES"], "fa": ["fa_IR"], "fi": ["fi_FI"],
    "fr": ["fr_FR", "fr_BE", "fr_CA", "fr_CH", "fr_LU"], "ga": ["ga_IE"], "gl": ["gl_ES"],
    "he": ["he_IL"], "hi": ["hi_IN"], "hu": ["hu_HU"], "hy": ["hy_AM"], "id": ["id_ID"],
    "is": ["is_IS"], "it": ["it_IT", "it_CH"], "ja": ["ja_JP"], "ka": ["ka_GE"],
    "kk": ["kk_KZ"], "ko": ["ko_KR"], "lt": ["lt_LT"], "lv": ["lv_LV"], "mk": ["mk_MK"],
    "ms": ["ms_MY"], "mt": ["mt_MT"], "nl": ["nl_NL", "nl_BE"], "pl": ["pl_PL"],
    "ps": ["ps_AF"], "pt": ["pt_BR", "pt_PT"], "ro": ["ro_RO"], "ru": ["ru_RU"],
    "sk": ["sk_SK"], "sl": ["sl_SI"], "sq": ["sq_AL"], "sv": ["sv_SE", "sv_FI"],
    "sw": ["sw_KE"], "ta": ["ta_IN"], "th": ["th_TH"], "tr": ["tr_TR"], "ug": ["ug_CN"],
    "uk": ["uk_UA"], "ur": ["ur_PK", "ur_IN"], "vi": ["vi_VN"],
    "zh": ["zh_CN", "zh_SG", "zh_TW", "zh_HK"], "zh-Hans": ["zh_CN", "zh_SG"],
    "zh-Hant": ["zh_TW", "zh_HK"], "hr": ["hr_HR"], "sr": ["sr_RS", "sr_RS@latin", "sr_ME"],
    "sr-Latn": ["sr_RS@latin"], "sr-Cyrl": ["sr_RS", "sr_ME"], "bs": ["bs_BA"],
    "bs-Latn": ["bs_BA"], "bs-Cyrl": ["bs_BA"], "no": ["nb_NO", "nn_NO"], "nb": ["nb_NO"],
    "nn": ["nn_NO"],
}
# The script of the Chinese and Serbian locales, between the region and
# the language in the order Windows looks for a file.
SCRIPTS = {"zh_CN": "zh-Hans", "zh_SG": "zh-Hans", "zh_TW": "zh-Hant", "zh_HK": "zh-Hant",
           "sr_RS@latin": "sr-Latn", "sr_RS": "sr-Cyrl", "sr_ME": "sr-Latn"}


class Failed(Exception):
    pass


def shown(path):
    """A path as the user gave it: relative to the current folder inside it."""
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative


def say(message):
    print("==> " + message, flush=True)


def tags_before(locale, tag):
    """The tags whose file a user in `locale` gets before the file `tag`
    names, by the order Windows looks for one: the region, its script."""
    base = locale.split("@")[0]
    language, region = base.split("_")
    script = SCRIPTS.get(locale)
    tags = [f"{language}-{region}"]
    if script:
        tags += [f"{script}-{region}", script]
    return [TAG_BY_LOWER[t.lower()] for t in tags if t.lower() in TAG_BY_LOWER and
            t.lower() != tag.lower()]


def default_locale(tag, present):
    """The locale that shows the file `tag` names, the other files being
    `present`."""
    parts = tag.split("-")
    if len(parts) > 1 and len(parts[-1]) == 2:  # a region: pt-BR, zh-Hant-TW, sr-Latn-RS
        locale = f"{parts[0]}_{parts[-1]}"
        if len(parts) == 3 and parts[1] == "Latn" and parts[0] in ("sr", "bs"):
            locale += "@latin" if parts[0] == "sr" else ""
        return locale
    candidates = LANGUAGE_LOCALES.get(tag, [f"{tag}_{tag.upper()}"])
    for locale in candidates:
        if not any(t in present for t in tags_before(locale, tag)):
            return locale
    raise Failed(f"{tag}.txt: each locale of the language shows another file first "
                 f"({', '.join(candidates)}): give one with PREVIEW_LOCALES={tag}=<locale>")


def plan(notices, chosen):
    """[(tag or None, locale)]: the runs to make. `chosen` is PREVIEW_LOCALES,
    split; a bare locale leaves its tag to be found from what it shows."""
    present = {notice.tag for notice in notices}
    if not chosen:
        return [(tag, default_locale(tag, present)) for tag in sorted(present,
                key=lambda t: (t != "en", t.lower()))]
    runs = []
    for entry in chosen:
        tag, equals, locale = entry.rpartition("=")
        if equals:
            known = TAG_BY_LOWER.get(tag.lower())
            if known not in present:
                raise Failed(f"PREVIEW_LOCALES: {entry}: the notices hold no {tag}.txt "
                             f"(they hold {', '.join(t + '.txt' for t in sorted(present))})")
            tag = known
        runs.append((tag or None, locale))
    return runs


def check_locales(runs):
    named = []
    for tag, locale in runs:
        name = locales.canonical(locale)
        if not name:
            raise Failed(f"{locale!r} is not a locale's name: language_TERRITORY, e.g. he_IL "
                         "or ar_EG (sr_RS@latin with a modifier)")
        named.append((tag, name))
    return named


def build_notices(settings):
    """The notices of the build, as tools/languages.py reads them; a build
    without any shows its one English notice (MessageBoxA)."""
    if not settings.get("notices"):
        class English:
            tag, caption, text, right_to_left = "en", None, None, False
        return [English()]
    try:
        return read_notices(settings["notices"], settings["inf_name"],
                            settings["support_email"])
    except Refused as refusal:
        raise Failed(f"{refusal} (the notices changed since the build: make preview "
                     "builds again)")


def shown_notice(run, notices, product_caption):
    """(notice, caption, style): which file the run showed, found by its
    caption and text. None for the notice when none matches."""
    boxes = run.relay_calls("user32.MessageBoxW") or run.relay_calls("user32.MessageBoxA")
    if len(boxes) != 1:
        return None, None, None
    (_, _, caption, style), _ = boxes[0]
    caption = winehost.relay_text(caption)
    style = int(style, 16) & 0xFFFFFFFF
    texts = run.notice_texts()
    text = texts[0] if texts else ""
    cut = text.endswith("\r" + winehost.TRACE_CUT)
    text = text[:-len("\r" + winehost.TRACE_CUT)] if cut else text
    for notice in notices:
        if (notice.caption or product_caption) != caption:
            continue
        if notice.text is None or notice.text == text or (cut and text and
                                                          notice.text.startswith(text)):
            return notice, caption, style
    return None, caption, style


def judge(run, tag, locale, notices, product_caption):
    """(problem, None) when the run did not show the notice meant for it,
    else (None, (notice, style, caption))."""
    name = tag or locale
    if not run.notice_seen:
        return (f"{name}: under {locale} no notice appeared (setup.exe ended with status "
                f"{run.status})"), None
    notice, caption, style = shown_notice(run, notices, product_caption)
    if notice is None:
        return (f"{name}: under {locale} the notice shown is none of the build's (caption "
                f"{caption!r})"), None
    if tag and notice.tag != tag:
        return (f"{tag}.txt: under {locale} the launcher shows {notice.tag}.txt instead: "
                f"give a locale for {tag} with PREVIEW_LOCALES={tag}=<locale>"), None
    right_to_left = bool(style & MB_RIGHT and style & MB_RTLREADING)
    if right_to_left != notice.right_to_left:
        return (f"{notice.tag}: shown with style 0x{style:08X}, but its language reads "
                f"{'right to left' if notice.right_to_left else 'left to right'}"), None
    return None, (notice, style, caption)


def preview(setup_exe, build):
    settings = winehost.vendor_settings(setup_exe)
    product_caption = vendor_settings.caption(settings["product_name"])
    notices = build_notices(settings)
    if not settings.get("notices"):
        say("this build has its English notice only (VARNOKE_NOTICES adds languages)")
    runs = check_locales(plan(notices, os.environ.get("PREVIEW_LOCALES", "").split()))
    out = os.path.join(build, PICTURES)
    os.makedirs(out, exist_ok=True)
    # Only pictures of this run are left to show.
    for old in glob.glob(os.path.join(out, "notice-*.png")) + [os.path.join(out, SHEET)]:
        if os.path.isfile(old):
            os.remove(old)

    folder = os.path.join(build, "locale")
    say("making the locales %s in %s" % (" ".join(sorted({l for _, l in runs})),
                                         shown(folder)))
    try:
        locales.make(folder, [locale for _, locale in runs])
    except locales.LocaleError as error:
        raise Failed(str(error))

    if settings.get("arch") == "x64":
        prefix, arch = os.path.join(build, "wine-prefix64"), "win64"
    else:
        prefix, arch = os.path.join(build, "wine-prefix"), "win32"
    failures, made = [], []
    say("starting a private X display and Wine (prefix in %s)" % shown(prefix))
    with winehost.WineHost(prefix, arch=arch, log=say) as host:
        # In a folder without the install file the launcher shows its notice.
        empty = host.work_folder()
        exe = os.path.join(empty, "setup.exe")
        shutil.copy(setup_exe, exe)
        captions = winehost.notice_captions(settings)
        shot = os.path.join(out, ".notice.png")
        for tag, locale in runs:
            if os.path.exists(shot):
                os.remove(shot)
            try:
                run = host.run(exe, empty, extra_env=locales.environment(folder, locale),
                               notice_title=captions, debug="+msgbox,+relay", relay=RELAY,
                               screenshot=shot)
            except winehost.WineError as error:  # it did not end, and was stopped
                failures.append(f"{tag or locale}: under {locale} {error}")
                continue
            problem, line = judge(run, tag, locale, notices, product_caption)
            if problem:
                failures.append(problem)
                continue
            notice, style, caption = line
            picture = os.path.join(out, f"notice-{notice.tag}.png")
            if any(earlier == notice.tag for earlier, _, _ in made):
                picture = os.path.join(out, f"notice-{notice.tag}-{locale}.png")
            if not os.path.isfile(shot) or os.path.getsize(shot) == 0:
                failures.append(f"{notice.tag}: under {locale} the notice appeared but no "
                                f"picture of it was made")
                continue
            os.replace(shot, picture)
            direction = ("right to left" if style & MB_RIGHT and style & MB_RTLREADING
                         else "left to right")
            print(f"   {notice.tag:<10} {locale:<12} caption \u201c{caption}\u201d, "
                  f"{direction} (style 0x{style:08X}): {shown(picture)}", flush=True)
            made.append((notice.tag, locale, picture))

    if os.path.exists(shot):
        os.remove(shot)  # the picture of a run that failed
    if failures:
        raise Failed(*failures)
    sheet = os.path.join(out, SHEET)
    contact_sheet(made, sheet)
    say("preview: %d notice%s and the contact sheet %s: OK"
        % (len(made), "" if len(made) == 1 else "s", shown(sheet)))


def contact_sheet(made, sheet):
    """Every picture side by side (at most SHEET_COLUMNS a row), each with
    its tag under it (ImageMagick's montage)."""
    # ImageMagick's own default font is a PostScript one Debian may lack:
    # the labels take the system's sans-serif face, found by fontconfig.
    try:
        font = subprocess.run(["fc-match", "-f", "%{file}", "sans-serif"],
                              capture_output=True, text=True).stdout
    except OSError:
        font = ""
    command = ["montage"] + (["-font", font] if os.path.isfile(font) else [])
    for tag, locale, picture in made:
        command += ["-label", f"{tag} ({locale})", picture]
    columns = min(len(made), SHEET_COLUMNS)
    command += ["-tile", f"{columns}x", "-geometry", "+16+12", "-pointsize", "16",
                "-background", "white", "-define", "png:exclude-chunks=date,time", sheet]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0 or not os.path.isfile(sheet):
        if os.path.isfile(sheet):
            os.remove(sheet)
        raise Failed("the contact sheet could not be made (montage: %s)"
                     % " ".join(result.stderr.split())[-300:])


def main():
    if len(sys.argv) != 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        preview(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    except (Failed, winehost.WineError, vendor_settings.Refused) as error:
        for problem in error.args:
            print(f"preview: {problem}", file=sys.stderr)
        print("preview: not every notice was pictured", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
