#!/usr/bin/python3
"""The languages and notices: the language tags Windows has a language for
(with their identifiers, parents and direction), the rules a shown text is
checked by, and the notices folder read and checked. tools/settings.py is
the only reader of the settings and calls these rules; tools/buildfiles.py
writes the checked notices into the build.

check_text refuses a value that is empty, longer than its limit, not
UTF-8, or holds a control character, a line break, a bidirectional control
or an unassigned or private code point. read_notices refuses a folder
without en.txt, a file named by no language tag Windows has a language
for (suggesting the nearest), two files for one language, and a file that
is not a regular file, not UTF-8 (a UTF-16 or UTF-32 one is named so, with
the command that converts it), holds more than MAX_LINES lines, ends in an
empty line, has a line over MAX_LINE characters once {inf} and {email} are
filled in, a control character, an unknown {placeholder}, a bad "Caption:"
line or a notice that begins with a bidirectional control. Each refusal
(Refused) is one line naming the setting, the file and the line.
"""
import os
import re
import unicodedata

from tools.kitfiles import Refused, file_problem

SETTING = "VARNOKE_NOTICES"
MAX_LINES = 8
MAX_LINE = 160
# A notice file's size, read no further: eight lines of 160 characters of
# four bytes each, with room for a caption and line ends.
MAX_FILE = 8192
PLACEHOLDER = re.compile(r"\{([A-Za-z_]*)\}")
PLACEHOLDERS = ("inf", "email")

# ISO 639-1 code -> the primary language Windows reports in the low ten
# bits of a language identifier (winnt.h's LANG_* name and value). A file
# named by the code alone serves every region of the language: its
# identifier is the language's neutral one (the primary language with the
# sublanguage 0). Serbian, Croatian and Bosnian share one primary language,
# and Chinese and Norwegian have several written forms: their files are
# named in NEUTRALS below.
LANGUAGES = {
    "af": ("LANG_AFRIKAANS", 0x36), "ar": ("LANG_ARABIC", 0x01),
    "be": ("LANG_BELARUSIAN", 0x23), "bg": ("LANG_BULGARIAN", 0x02),
    "bn": ("LANG_BENGALI", 0x45), "ca": ("LANG_CATALAN", 0x03),
    "cs": ("LANG_CZECH", 0x05), "cy": ("LANG_WELSH", 0x52),
    "da": ("LANG_DANISH", 0x06), "de": ("LANG_GERMAN", 0x07),
    "dv": ("LANG_DIVEHI", 0x65),
    "el": ("LANG_GREEK", 0x08), "en": ("LANG_ENGLISH", 0x09),
    "es": ("LANG_SPANISH", 0x0A), "et": ("LANG_ESTONIAN", 0x25),
    "eu": ("LANG_BASQUE", 0x2D), "fa": ("LANG_PERSIAN", 0x29),
    "fi": ("LANG_FINNISH", 0x0B), "fr": ("LANG_FRENCH", 0x0C),
    "ga": ("LANG_IRISH", 0x3C), "gl": ("LANG_GALICIAN", 0x56),
    "he": ("LANG_HEBREW", 0x0D), "hi": ("LANG_HINDI", 0x39),
    "hu": ("LANG_HUNGARIAN", 0x0E), "hy": ("LANG_ARMENIAN", 0x2B),
    "id": ("LANG_INDONESIAN", 0x21), "is": ("LANG_ICELANDIC", 0x0F),
    "it": ("LANG_ITALIAN", 0x10), "ja": ("LANG_JAPANESE", 0x11),
    "ka": ("LANG_GEORGIAN", 0x37), "kk": ("LANG_KAZAK", 0x3F),
    "ko": ("LANG_KOREAN", 0x12), "lt": ("LANG_LITHUANIAN", 0x27),
    "lv": ("LANG_LATVIAN", 0x26), "mk": ("LANG_MACEDONIAN", 0x2F),
    "ms": ("LANG_MALAY", 0x3E), "mt": ("LANG_MALTESE", 0x3A),
    "nl": ("LANG_DUTCH", 0x13), "pl": ("LANG_POLISH", 0x15),
    "ps": ("LANG_PASHTO", 0x63),
    "pt": ("LANG_PORTUGUESE", 0x16), "ro": ("LANG_ROMANIAN", 0x18),
    "ru": ("LANG_RUSSIAN", 0x19), "sk": ("LANG_SLOVAK", 0x1B),
    "sl": ("LANG_SLOVENIAN", 0x24), "sq": ("LANG_ALBANIAN", 0x1C),
    "sv": ("LANG_SWEDISH", 0x1D), "sw": ("LANG_SWAHILI", 0x41),
    "ta": ("LANG_TAMIL", 0x49), "th": ("LANG_THAI", 0x1E),
    "tr": ("LANG_TURKISH", 0x1F), "ug": ("LANG_UIGHUR", 0x80),
    "uk": ("LANG_UKRAINIAN", 0x22),
    "ur": ("LANG_URDU", 0x20), "vi": ("LANG_VIETNAMESE", 0x2A),
}

# Tags of the languages and written forms whose identifier is not the
# primary language alone: tag -> (winnt.h name or None, identifier). The
# identifiers winnt.h lacks are Windows' own (its locale list,
# [MS-LCID]); GetUserDefaultUILanguage never reports them, so the launcher
# reaches them from the specific sublanguages (launcher/notice_choice.cpp).
NEUTRALS = {
    "zh": (None, 0x7804),                              # Chinese, either script
    "zh-Hans": ("LANG_CHINESE_SIMPLIFIED", 0x0004),
    "zh-Hant": ("LANG_CHINESE_TRADITIONAL", 0x7C04),
    "hr": ("LANG_CROATIAN", 0x001A),
    "sr": ("LANG_SERBIAN_NEUTRAL", 0x7C1A),            # Serbian, either script
    "sr-Latn": (None, 0x701A),
    "sr-Cyrl": (None, 0x6C1A),
    "bs": ("LANG_BOSNIAN_NEUTRAL", 0x781A),            # Bosnian, either script
    "bs-Latn": (None, 0x681A),
    "bs-Cyrl": (None, 0x641A),
    "no": ("LANG_NORWEGIAN", 0x0014),                  # Norwegian, either form
    "nb": (None, 0x7C14),                              # Bokmål
    "nn": (None, 0x7814),                              # Nynorsk
}

# Tags of a language in a region (and script): tag -> (LANG_*, SUBLANG_*),
# the identifier being MAKELANGID of the two. Tags after the first of an
# identifier (ALIASES) are other spellings Windows accepts for it.
REGIONS = {
    "ar-SA": ("LANG_ARABIC", "SUBLANG_ARABIC_SAUDI_ARABIA"),
    "ar-EG": ("LANG_ARABIC", "SUBLANG_ARABIC_EGYPT"),
    "ar-MA": ("LANG_ARABIC", "SUBLANG_ARABIC_MOROCCO"),
    "ar-AE": ("LANG_ARABIC", "SUBLANG_ARABIC_UAE"),
    "de-DE": ("LANG_GERMAN", "SUBLANG_GERMAN"),
    "de-AT": ("LANG_GERMAN", "SUBLANG_GERMAN_AUSTRIAN"),
    "de-CH": ("LANG_GERMAN", "SUBLANG_GERMAN_SWISS"),
    "de-LU": ("LANG_GERMAN", "SUBLANG_GERMAN_LUXEMBOURG"),
    "de-LI": ("LANG_GERMAN", "SUBLANG_GERMAN_LIECHTENSTEIN"),
    "en-US": ("LANG_ENGLISH", "SUBLANG_ENGLISH_US"),
    "en-GB": ("LANG_ENGLISH", "SUBLANG_ENGLISH_UK"),
    "en-AU": ("LANG_ENGLISH", "SUBLANG_ENGLISH_AUS"),
    "en-CA": ("LANG_ENGLISH", "SUBLANG_ENGLISH_CAN"),
    "en-NZ": ("LANG_ENGLISH", "SUBLANG_ENGLISH_NZ"),
    "en-IE": ("LANG_ENGLISH", "SUBLANG_ENGLISH_IRELAND"),
    "en-ZA": ("LANG_ENGLISH", "SUBLANG_ENGLISH_SOUTH_AFRICA"),
    "en-IN": ("LANG_ENGLISH", "SUBLANG_ENGLISH_INDIA"),
    "en-SG": ("LANG_ENGLISH", "SUBLANG_ENGLISH_SINGAPORE"),
    "es-ES": ("LANG_SPANISH", "SUBLANG_SPANISH_MODERN"),
    "es-MX": ("LANG_SPANISH", "SUBLANG_SPANISH_MEXICAN"),
    "es-AR": ("LANG_SPANISH", "SUBLANG_SPANISH_ARGENTINA"),
    "es-CO": ("LANG_SPANISH", "SUBLANG_SPANISH_COLOMBIA"),
    "es-CL": ("LANG_SPANISH", "SUBLANG_SPANISH_CHILE"),
    "es-US": ("LANG_SPANISH", "SUBLANG_SPANISH_US"),
    "fa-IR": ("LANG_PERSIAN", "SUBLANG_PERSIAN_IRAN"),
    "fr-FR": ("LANG_FRENCH", "SUBLANG_FRENCH"),
    "fr-BE": ("LANG_FRENCH", "SUBLANG_FRENCH_BELGIAN"),
    "fr-CA": ("LANG_FRENCH", "SUBLANG_FRENCH_CANADIAN"),
    "fr-CH": ("LANG_FRENCH", "SUBLANG_FRENCH_SWISS"),
    "fr-LU": ("LANG_FRENCH", "SUBLANG_FRENCH_LUXEMBOURG"),
    "he-IL": ("LANG_HEBREW", "SUBLANG_HEBREW_ISRAEL"),
    "it-IT": ("LANG_ITALIAN", "SUBLANG_ITALIAN"),
    "it-CH": ("LANG_ITALIAN", "SUBLANG_ITALIAN_SWISS"),
    "ja-JP": ("LANG_JAPANESE", "SUBLANG_JAPANESE_JAPAN"),
    "ko-KR": ("LANG_KOREAN", "SUBLANG_KOREAN"),
    "nl-NL": ("LANG_DUTCH", "SUBLANG_DUTCH"),
    "nl-BE": ("LANG_DUTCH", "SUBLANG_DUTCH_BELGIAN"),
    "pt-BR": ("LANG_PORTUGUESE", "SUBLANG_PORTUGUESE_BRAZILIAN"),
    "pt-PT": ("LANG_PORTUGUESE", "SUBLANG_PORTUGUESE_PORTUGAL"),
    "ru-RU": ("LANG_RUSSIAN", "SUBLANG_RUSSIAN_RUSSIA"),
    "sv-SE": ("LANG_SWEDISH", "SUBLANG_SWEDISH_SWEDEN"),
    "sv-FI": ("LANG_SWEDISH", "SUBLANG_SWEDISH_FINLAND"),
    "ur-PK": ("LANG_URDU", "SUBLANG_URDU_PAKISTAN"),
    "ur-IN": ("LANG_URDU", "SUBLANG_URDU_INDIA"),
    "zh-CN": ("LANG_CHINESE", "SUBLANG_CHINESE_SIMPLIFIED"),
    "zh-SG": ("LANG_CHINESE", "SUBLANG_CHINESE_SINGAPORE"),
    "zh-TW": ("LANG_CHINESE", "SUBLANG_CHINESE_TRADITIONAL"),
    "zh-HK": ("LANG_CHINESE", "SUBLANG_CHINESE_HONGKONG"),
    "zh-MO": ("LANG_CHINESE", "SUBLANG_CHINESE_MACAU"),
    "zh-Hans-CN": ("LANG_CHINESE", "SUBLANG_CHINESE_SIMPLIFIED"),
    "zh-Hans-SG": ("LANG_CHINESE", "SUBLANG_CHINESE_SINGAPORE"),
    "zh-Hant-TW": ("LANG_CHINESE", "SUBLANG_CHINESE_TRADITIONAL"),
    "zh-Hant-HK": ("LANG_CHINESE", "SUBLANG_CHINESE_HONGKONG"),
    "zh-Hant-MO": ("LANG_CHINESE", "SUBLANG_CHINESE_MACAU"),
    "hr-HR": ("LANG_CROATIAN", "SUBLANG_CROATIAN_CROATIA"),
    "hr-BA": ("LANG_CROATIAN", "SUBLANG_CROATIAN_BOSNIA_HERZEGOVINA_LATIN"),
    "sr-Latn-CS": ("LANG_SERBIAN", "SUBLANG_SERBIAN_LATIN"),
    "sr-Cyrl-CS": ("LANG_SERBIAN", "SUBLANG_SERBIAN_CYRILLIC"),
    "sr-Latn-RS": ("LANG_SERBIAN", "SUBLANG_SERBIAN_SERBIA_LATIN"),
    "sr-Cyrl-RS": ("LANG_SERBIAN", "SUBLANG_SERBIAN_SERBIA_CYRILLIC"),
    "sr-Latn-BA": ("LANG_SERBIAN", "SUBLANG_SERBIAN_BOSNIA_HERZEGOVINA_LATIN"),
    "sr-Cyrl-BA": ("LANG_SERBIAN", "SUBLANG_SERBIAN_BOSNIA_HERZEGOVINA_CYRILLIC"),
    "sr-Latn-ME": ("LANG_SERBIAN", "SUBLANG_SERBIAN_MONTENEGRO_LATIN"),
    "sr-Cyrl-ME": ("LANG_SERBIAN", "SUBLANG_SERBIAN_MONTENEGRO_CYRILLIC"),
    "bs-Latn-BA": ("LANG_BOSNIAN", "SUBLANG_BOSNIAN_BOSNIA_HERZEGOVINA_LATIN"),
    "bs-Cyrl-BA": ("LANG_BOSNIAN", "SUBLANG_BOSNIAN_BOSNIA_HERZEGOVINA_CYRILLIC"),
    "nb-NO": ("LANG_NORWEGIAN", "SUBLANG_NORWEGIAN_BOKMAL"),
    "nn-NO": ("LANG_NORWEGIAN", "SUBLANG_NORWEGIAN_NYNORSK"),
}
ALIASES = {"zh-Hans-CN", "zh-Hans-SG", "zh-Hant-TW", "zh-Hant-HK", "zh-Hant-MO"}

# The values of the winnt.h names REGIONS uses (a test reads them from
# the header).
SUBLANGUAGES = {
    "SUBLANG_ARABIC_SAUDI_ARABIA": 0x01, "SUBLANG_ARABIC_EGYPT": 0x03,
    "SUBLANG_ARABIC_MOROCCO": 0x06, "SUBLANG_ARABIC_UAE": 0x0E,
    "SUBLANG_GERMAN": 0x01, "SUBLANG_GERMAN_AUSTRIAN": 0x03, "SUBLANG_GERMAN_SWISS": 0x02,
    "SUBLANG_GERMAN_LUXEMBOURG": 0x04, "SUBLANG_GERMAN_LIECHTENSTEIN": 0x05,
    "SUBLANG_ENGLISH_US": 0x01, "SUBLANG_ENGLISH_UK": 0x02, "SUBLANG_ENGLISH_AUS": 0x03,
    "SUBLANG_ENGLISH_CAN": 0x04, "SUBLANG_ENGLISH_NZ": 0x05, "SUBLANG_ENGLISH_IRELAND": 0x06,
    "SUBLANG_ENGLISH_SOUTH_AFRICA": 0x07, "SUBLANG_ENGLISH_INDIA": 0x10,
    "SUBLANG_ENGLISH_SINGAPORE": 0x12,
    "SUBLANG_SPANISH_MODERN": 0x03, "SUBLANG_SPANISH_MEXICAN": 0x02,
    "SUBLANG_SPANISH_ARGENTINA": 0x0B, "SUBLANG_SPANISH_COLOMBIA": 0x09,
    "SUBLANG_SPANISH_CHILE": 0x0D, "SUBLANG_SPANISH_US": 0x15,
    "SUBLANG_PERSIAN_IRAN": 0x01,
    "SUBLANG_FRENCH": 0x01, "SUBLANG_FRENCH_BELGIAN": 0x02, "SUBLANG_FRENCH_CANADIAN": 0x03,
    "SUBLANG_FRENCH_SWISS": 0x04, "SUBLANG_FRENCH_LUXEMBOURG": 0x05,
    "SUBLANG_HEBREW_ISRAEL": 0x01, "SUBLANG_ITALIAN": 0x01, "SUBLANG_ITALIAN_SWISS": 0x02,
    "SUBLANG_JAPANESE_JAPAN": 0x01, "SUBLANG_KOREAN": 0x01,
    "SUBLANG_DUTCH": 0x01, "SUBLANG_DUTCH_BELGIAN": 0x02,
    "SUBLANG_PORTUGUESE_BRAZILIAN": 0x01, "SUBLANG_PORTUGUESE_PORTUGAL": 0x02,
    "SUBLANG_RUSSIAN_RUSSIA": 0x01, "SUBLANG_SWEDISH_SWEDEN": 0x01,
    "SUBLANG_SWEDISH_FINLAND": 0x02, "SUBLANG_URDU_PAKISTAN": 0x01, "SUBLANG_URDU_INDIA": 0x02,
    "SUBLANG_CHINESE_SIMPLIFIED": 0x02, "SUBLANG_CHINESE_SINGAPORE": 0x04,
    "SUBLANG_CHINESE_TRADITIONAL": 0x01, "SUBLANG_CHINESE_HONGKONG": 0x03,
    "SUBLANG_CHINESE_MACAU": 0x05,
    "SUBLANG_CROATIAN_CROATIA": 0x01, "SUBLANG_CROATIAN_BOSNIA_HERZEGOVINA_LATIN": 0x04,
    "SUBLANG_SERBIAN_LATIN": 0x02, "SUBLANG_SERBIAN_CYRILLIC": 0x03,
    "SUBLANG_SERBIAN_SERBIA_LATIN": 0x09, "SUBLANG_SERBIAN_SERBIA_CYRILLIC": 0x0A,
    "SUBLANG_SERBIAN_BOSNIA_HERZEGOVINA_LATIN": 0x06,
    "SUBLANG_SERBIAN_BOSNIA_HERZEGOVINA_CYRILLIC": 0x07,
    "SUBLANG_SERBIAN_MONTENEGRO_LATIN": 0x0B, "SUBLANG_SERBIAN_MONTENEGRO_CYRILLIC": 0x0C,
    "SUBLANG_BOSNIAN_BOSNIA_HERZEGOVINA_LATIN": 0x05,
    "SUBLANG_BOSNIAN_BOSNIA_HERZEGOVINA_CYRILLIC": 0x08,
    "SUBLANG_NORWEGIAN_BOKMAL": 0x01, "SUBLANG_NORWEGIAN_NYNORSK": 0x02,
}
PRIMARIES = dict(LANGUAGES.values())
PRIMARIES.update({"LANG_CROATIAN": 0x1A, "LANG_SERBIAN": 0x1A, "LANG_BOSNIAN": 0x1A,
                  "LANG_NORWEGIAN": 0x14, "LANG_CHINESE": 0x04})

# Languages written right to left: their notice is shown right-aligned in
# right-to-left reading order.
RIGHT_TO_LEFT = {"ar", "dv", "fa", "he", "ps", "ug", "ur"}


def language_tags():
    """{tag: (language identifier, winnt.h names)} of every file name a
    notice may have."""
    tags = {code: (primary, name) for code, (name, primary) in LANGUAGES.items()}
    tags.update({tag: (value, name) for tag, (name, value) in NEUTRALS.items()})
    for tag, (language, sublanguage) in REGIONS.items():
        tags[tag] = ((SUBLANGUAGES[sublanguage] << 10) | PRIMARIES[language],
                     f"{language}, {sublanguage}")
    return tags


TAGS = language_tags()
TAG_BY_LOWER = {tag.lower(): tag for tag in TAGS}


# The bidirectional controls: marks, embeddings, overrides and isolates.
# A name or caption holding one could turn the reading order of what
# follows it, and two left-to-right marks opening the file description
# make Windows lay out the whole process right to left. The joiners
# (U+200C, U+200D) are not among them: Persian and Indic scripts need them.
BIDI_CONTROLS = {0x061C, 0x200E, 0x200F, *range(0x202A, 0x202F), *range(0x2066, 0x206A)}
# The marks kept around a filled-in file name or address in a right-to-left
# notice: LEFT-TO-RIGHT EMBEDDING ... POP DIRECTIONAL FORMATTING.
LTR_START, LTR_END = "\u202A", "\u202C"


def bad_character(text):
    """The first character a shown text must not hold, or None: controls
    (tabs and line breaks included), line and paragraph separators,
    surrogates, private-use and unassigned code points."""
    for position, character in enumerate(text, 1):
        if unicodedata.category(character) in ("Cc", "Zl", "Zp", "Cs", "Co", "Cn"):
            return position, f"U+{ord(character):04X}"
    return None


def bidi_control(text):
    """The first bidirectional control of `text` as (position, U+XXXX), or None."""
    for position, character in enumerate(text, 1):
        if ord(character) in BIDI_CONTROLS:
            return position, f"U+{ord(character):04X}"
    return None


def check_text(setting, limit, value):
    if value == "":
        raise Refused(f"{setting} is empty")
    if len(value) > limit:
        raise Refused(f"{setting} '{value}' is {len(value)} characters long: at most {limit}")
    bad = bad_character(value)
    if bad:
        raise Refused(f"{setting} '{value}' holds a control or unassigned character "
                      f"({bad[1]} at character {bad[0]}): use printable text only")
    bidi = bidi_control(value)
    if bidi:
        raise Refused(f"{setting} holds a bidirectional control ({bidi[1]} at character "
                      f"{bidi[0]}): leave the reading order to Windows")


def from_argument(setting, argument):
    """A command-line argument's text, refusing bytes that are not UTF-8."""
    try:
        return os.fsencode(argument).decode("utf-8")
    except UnicodeDecodeError:
        raise Refused(f"{setting} is not UTF-8 text")


CAPTION_PREFIX = "Caption:"
# A caption of its own is as long as the longest "<product> Setup".
MAX_CAPTION = 40 + len(" Setup")


class Notice:
    """One language's notice, checked: its tag, file name, language
    identifier, direction, caption (None: "<product> Setup") and text
    (lines joined by single carriage returns, {inf} and {email} filled in)."""

    def __init__(self, tag, name, language, right_to_left, caption, text):
        self.tag, self.name, self.language = tag, name, language
        self.right_to_left, self.caption, self.text = right_to_left, caption, text


# Byte-order marks of the wide encodings Windows editors save in, the
# four-byte ones first (UTF-32LE's begins with UTF-16LE's).
WIDE_MARKS = [(b"\xff\xfe\x00\x00", "UTF-32LE"), (b"\x00\x00\xfe\xff", "UTF-32BE"),
              (b"\xff\xfe", "UTF-16LE"), (b"\xfe\xff", "UTF-16BE")]


def wide_encoding(data):
    """(encoding, has a byte-order mark) when `data` is text in UTF-16 or
    UTF-32, else None. Without a mark the NUL bytes tell: UTF-8 text holds
    none, while each ASCII character of a wide one brings one to three."""
    for mark, encoding in WIDE_MARKS:
        if data.startswith(mark):
            return encoding, True
    if b"\0" not in data:
        return None
    # Of the readings that hold a line end and no NUL character, the one
    # with the most ASCII (line ends, blanks, {inf}): read in the wrong
    # byte order these are characters far beyond it. A UTF-8 file with a
    # stray NUL has no such reading and is refused for the NUL.
    readings = []
    for encoding in ("UTF-32LE", "UTF-32BE", "UTF-16LE", "UTF-16BE"):
        try:
            text = data.decode(encoding)
        except UnicodeDecodeError:
            continue
        if "\0" not in text and "\n" in text:
            readings.append((sum(c < "\x80" for c in text), encoding))
    if not readings:
        return None
    return max(readings)[1], False


def wide_refusal(name, data):
    """The refusal of a notice saved in UTF-16 or UTF-32, with the command
    that converts it in place, or None for any other file. iconv takes the
    byte order from the mark when there is one and needs it named when not."""
    found = wide_encoding(data)
    if not found:
        return None
    encoding, marked = found
    source = encoding[:-2] if marked else encoding
    order = "little" if encoding.endswith("LE") else "big"
    how = "with a byte-order mark" if marked else "without a byte-order mark"
    return Refused(f"{SETTING}: {name} is {encoding[:-2]} ({order}-endian, {how}), not "
                   f"UTF-8: convert it in the notices folder with iconv -f {source} "
                   f"-t UTF-8 {name} > {name}.new && mv {name}.new {name}")


def decoded_lines(path):
    """The lines of a file as (number, text), the byte-order mark, the
    newline after the last line and Windows line ends taken off."""
    name = os.path.basename(path)
    problem = file_problem(path)
    if problem:
        raise Refused(f"{SETTING}: {name}: {problem}")
    with open(path, "rb") as f:
        data = f.read(MAX_FILE + 1)
    wide = wide_refusal(name, data)
    if wide:
        raise wide
    if len(data) > MAX_FILE:
        raise Refused(f"{SETTING}: {name} is over {MAX_FILE} bytes, more than a notice of "
                      f"{MAX_LINES} lines holds")
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]  # Notepad's byte-order mark
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()  # the newline that ends the last line
    out = []
    for number, raw in enumerate(lines, 1):
        if raw.endswith(b"\r"):
            raw = raw[:-1]  # Windows line ends
        try:
            out.append((number, raw.decode("utf-8")))
        except UnicodeDecodeError as error:
            raise Refused(f"{SETTING}: {name} line {number}: not UTF-8 (byte "
                          f"0x{raw[error.start]:02X} at byte {error.start + 1} of the line)")
    return out


def notice_file(path, tag, inf, email):
    """One notice file, checked, as a Notice."""
    name = os.path.basename(path)
    lines = decoded_lines(path)
    caption = None
    if lines and lines[0][1].startswith(CAPTION_PREFIX):
        caption = lines[0][1][len(CAPTION_PREFIX):].strip()
        where = f"{SETTING}: {name} line 1"
        if caption == "":
            raise Refused(f"{where}: the caption is empty: write it after 'Caption:' or "
                          "leave the line out")
        bad = bad_character(caption)
        if bad:
            raise Refused(f"{where}: the caption holds a control or unassigned character "
                          f"({bad[1]} at character {bad[0]}): use printable text only")
        bidi = bidi_control(caption)
        if bidi:
            raise Refused(f"{where}: the caption holds a bidirectional control ({bidi[1]} at "
                          f"character {bidi[0]}): its direction comes from the file's "
                          "language")
        if len(caption) > MAX_CAPTION:
            raise Refused(f"{where}: the caption is {len(caption)} characters long: at "
                          f"most {MAX_CAPTION}")
        if len(lines) < 2 or lines[1][1] != "":
            raise Refused(f"{SETTING}: {name} line 2: the Caption: line needs an empty "
                          "line after it, then the notice")
        lines = lines[2:]
    if not lines:
        raise Refused(f"{SETTING}: {name} is empty" if caption is None else
                      f"{SETTING}: {name} holds a caption but no notice")
    first = lines[0][0]
    if len(lines) > MAX_LINES:
        raise Refused(f"{SETTING}: {name} line {first + MAX_LINES}: a notice has at most "
                      f"{MAX_LINES} lines, this file has {len(lines)}")
    right_to_left = tag.split("-")[0] in RIGHT_TO_LEFT
    mark = (lambda value: LTR_START + value + LTR_END) if right_to_left else (lambda v: v)
    texts = []
    for number, line in lines:
        where = f"{SETTING}: {name} line {number}"
        bad = bad_character(line)
        if bad:
            raise Refused(f"{where}: a control or unassigned character ({bad[1]} at "
                          f"character {bad[0]}): use printable text only")
        if number == first and line and ord(line[0]) in BIDI_CONTROLS:
            raise Refused(f"{where}: the notice begins with a bidirectional control "
                          f"(U+{ord(line[0]):04X}): its direction comes from the file's "
                          "language")
        for match in PLACEHOLDER.finditer(line):
            if match.group(1) not in PLACEHOLDERS:
                raise Refused(f"{where}: unknown placeholder {match.group(0)}: only "
                              + " and ".join("{" + p + "}" for p in PLACEHOLDERS))
        # The length the user sees: with the file name and address filled in.
        shown = line.replace("{inf}", inf).replace("{email}", email)
        if len(shown) > MAX_LINE:
            raise Refused(f"{where}: {len(shown)} characters with {{inf}} and {{email}} "
                          f"filled in, at most {MAX_LINE}")
        texts.append(line.replace("{inf}", mark(inf)).replace("{email}", mark(email)))
    if texts[-1].strip() == "":
        raise Refused(f"{SETTING}: {name} line {lines[-1][0]}: the notice ends in an empty "
                      "line")
    return Notice(tag, name, TAGS[tag][0], right_to_left, caption, "\r".join(texts))


# Language codes ISO 639 has withdrawn, which older tools still write
# (Java's locales among them), and the codes that replaced them.
RETIRED_CODES = {"iw": "he", "in": "id", "mo": "ro"}
# The script tag that serves every region of a Chinese script.
CHINESE_SCRIPTS = {"cn": "zh-Hans", "sg": "zh-Hans", "tw": "zh-Hant", "hk": "zh-Hant",
                   "mo": "zh-Hant"}


def nearest_tags(name):
    """The tags a refused notice file name most likely meant: Unix's
    underscore (pt_BR) for BCP 47's hyphen, a retired language code
    (iw for Hebrew), a region Windows has no language for (the language
    alone), another extension; for a Chinese region also its script."""
    stem = name.split(".")[0]
    parts = [part for part in re.split(r"[-_@]", stem) if part]
    if not parts:
        return []
    parts[0] = RETIRED_CODES.get(parts[0].lower(), parts[0])
    found = []
    for length in range(len(parts), 0, -1):
        tag = TAG_BY_LOWER.get("-".join(parts[:length]).lower())
        if tag:
            found.append(tag)
            break
    if parts[0].lower() == "zh" and len(parts) > 1:
        script = CHINESE_SCRIPTS.get(parts[-1].lower())
        if script and script not in found:
            found.append(script)
    return found


def read_notices(folder, inf, email):
    """The notices of a folder, checked, the English one first and the
    others by tag; raises Refused with one message naming the file."""
    if not os.path.isdir(folder):
        raise Refused(f"{SETTING}: no such folder: {folder}")
    by_tag = {}
    for name in sorted(os.listdir(folder)):
        stem, dot, extension = name.partition(".")
        tag = TAG_BY_LOWER.get(stem.lower())
        if extension != "txt" or tag is None:
            near = nearest_tags(name)
            hint = (" (did you mean " + " or ".join(t + ".txt" for t in near) + "?)"
                    if near else "")
            raise Refused(f"{SETTING}: {name} is not named by a language tag Windows has "
                          "a language for: name each file by its language (de.txt), "
                          "language and region (pt-BR.txt) or language and script "
                          f"(zh-Hant.txt), as Windows names its languages{hint}")
        if tag in by_tag:
            raise Refused(f"{SETTING}: {by_tag[tag]} and {name} are two spellings of "
                          f"{tag}: keep one")
        by_tag[tag] = name
    by_language = {}
    for tag, name in by_tag.items():
        language = TAGS[tag][0]
        if language in by_language:
            raise Refused(f"{SETTING}: {by_language[language]} and {name} are for the same "
                          f"Windows language (0x{language:04X}): keep one")
        by_language[language] = name
    if "en" not in by_tag:
        raise Refused(f"{SETTING}: {folder} holds no en.txt, the English notice shown "
                      "when the user's language has none")
    order = ["en"] + sorted((tag for tag in by_tag if tag != "en"), key=str.lower)
    return [notice_file(os.path.join(folder, by_tag[tag]), tag, inf, email) for tag in order]


