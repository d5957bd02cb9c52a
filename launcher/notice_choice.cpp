// Picks the notice of the user's language among the vendor's, the way
// Windows picks resources: the exact language, then its parents in turn
// (the language in the same script, then the language itself), then
// English.
//
// A language identifier holds the primary language in its low ten bits and
// the sublanguage (region, script) above them. The parent of an identifier
// is the primary language alone (de-AT 0x0C07 -> de 0x0007), except where
// the table below says otherwise:
// - Chinese goes through its script: zh-TW, zh-HK and zh-MO to Traditional
//   (zh-Hant 0x7C04), zh-CN and zh-SG to Simplified (zh-Hans 0x0004), both
//   on to Chinese (zh 0x7804).
// - Croatian, Serbian and Bosnian share the primary language 0x1A but are
//   three languages: each sublanguage goes to its own language (Serbian and
//   Bosnian through their script), never to another of the three.
// - Norwegian goes through its written form: Bokmal (nb 0x7C14) or Nynorsk
//   (nn 0x7814), both on to Norwegian (no 0x0014).
// At each step of that chain the file of exactly that identifier is taken,
// else a file below it (a region or script of it: zh-TW.txt for a zh-HK
// user when there is no zh-Hant.txt, pt-PT.txt for a pt-BR user when there
// is no pt.txt), the first in the table's order. The neutral script and
// language identifiers (0x7C04, 0x701A, 0x7C14, ...) are Windows' own, but
// GetUserDefaultUILanguage never reports them: only the files are named by
// them. docs/explanation.md shows the same table (a test holds the two
// together).
#include "launcher/notice.h"

namespace {

constexpr unsigned short PrimaryLanguageMask = 0x3FF;
// The primary language Croatian, Serbian and Bosnian share: no identifier
// of it falls back to the primary language alone.
constexpr unsigned short SharedPrimaryLanguage = 0x1A;
// No chain is longer (zh-HK -> zh-Hant -> zh); a bound all the same.
constexpr int MaxChain = 4;

struct Parent {
    unsigned short language;
    unsigned short parent;  // 0: none
};

constexpr Parent Parents[] = {
    // Chinese, by script.
    {0x0404, 0x7C04},  // zh-TW -> zh-Hant
    {0x0C04, 0x7C04},  // zh-HK -> zh-Hant
    {0x1404, 0x7C04},  // zh-MO -> zh-Hant
    {0x0804, 0x0004},  // zh-CN -> zh-Hans
    {0x1004, 0x0004},  // zh-SG -> zh-Hans
    {0x7C04, 0x7804},  // zh-Hant -> zh
    {0x0004, 0x7804},  // zh-Hans -> zh
    // Croatian.
    {0x041A, 0x001A},  // hr-HR -> hr
    {0x101A, 0x001A},  // hr-BA -> hr
    // Serbian, by script.
    {0x081A, 0x701A},  // sr-Latn-CS -> sr-Latn
    {0x181A, 0x701A},  // sr-Latn-BA -> sr-Latn
    {0x241A, 0x701A},  // sr-Latn-RS -> sr-Latn
    {0x2C1A, 0x701A},  // sr-Latn-ME -> sr-Latn
    {0x0C1A, 0x6C1A},  // sr-Cyrl-CS -> sr-Cyrl
    {0x1C1A, 0x6C1A},  // sr-Cyrl-BA -> sr-Cyrl
    {0x281A, 0x6C1A},  // sr-Cyrl-RS -> sr-Cyrl
    {0x301A, 0x6C1A},  // sr-Cyrl-ME -> sr-Cyrl
    {0x701A, 0x7C1A},  // sr-Latn -> sr
    {0x6C1A, 0x7C1A},  // sr-Cyrl -> sr
    // Bosnian, by script.
    {0x141A, 0x681A},  // bs-Latn-BA -> bs-Latn
    {0x201A, 0x641A},  // bs-Cyrl-BA -> bs-Cyrl
    {0x681A, 0x781A},  // bs-Latn -> bs
    {0x641A, 0x781A},  // bs-Cyrl -> bs
    // Norwegian, by written form.
    {0x0414, 0x7C14},  // nb-NO -> nb
    {0x0814, 0x7814},  // nn-NO -> nn
    {0x7C14, 0x0014},  // nb -> no
    {0x7814, 0x0014},  // nn -> no
    // The languages of the chains: Chinese, Serbian and Bosnian have a
    // sublanguage but no parent.
    {0x7804, 0},
    {0x7C1A, 0},
    {0x781A, 0},
};

unsigned short ParentOf(unsigned short language) {
    for (const Parent& row : Parents) {
        if (row.language == language) return row.parent;
    }
    unsigned short primary = language & PrimaryLanguageMask;
    if (primary == SharedPrimaryLanguage || primary == language) return 0;
    return primary;
}

// Whether `ancestor` is `language` or on its chain of parents.
bool IsWithin(unsigned short language, unsigned short ancestor) {
    for (int step = 0; step < MaxChain && language != 0; ++step) {
        if (language == ancestor) return true;
        language = ParentOf(language);
    }
    return false;
}

}  // namespace

const LocalNotice& ChooseNotice(const LocalNotice* notices, unsigned count,
                                unsigned short uiLanguage) {
    unsigned short step = uiLanguage;
    for (int depth = 0; depth < MaxChain && step != 0; ++depth) {
        for (unsigned i = 0; i < count; ++i) {
            if (notices[i].language == step) return notices[i];
        }
        for (unsigned i = 0; i < count; ++i) {
            if (IsWithin(notices[i].language, step)) return notices[i];
        }
        step = ParentOf(step);
    }
    return notices[0];
}
