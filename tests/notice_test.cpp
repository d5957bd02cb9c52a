// The notice in the user's language: which language's notice is chosen
// for the language Windows reports, and the whole run showing it in
// UTF-16 with the example notices of examples/notices.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/notice.h"
#include "tests/case_name.h"
#include "tests/fake_platform.h"
#include "tests/fake_platform_wide.h"
#include "vendor_settings.h"

namespace {

// -- The choice, as a table ---------------------------------------------------

// The language identifier of each file tag the rows use (Windows' own).
struct TagId {
    const char* tag;
    unsigned short language;
};

const TagId kTagIds[] = {
    {"en", 0x0009},      {"de", 0x0007},      {"de-AT", 0x0C07},   {"ja", 0x0011},
    {"fr", 0x000C},      {"he", 0x000D},      {"pt", 0x0016},      {"pt-BR", 0x0416},
    {"pt-PT", 0x0816},   {"zh", 0x7804},      {"zh-Hans", 0x0004}, {"zh-Hant", 0x7C04},
    {"zh-TW", 0x0404},   {"zh-CN", 0x0804},   {"zh-HK", 0x0C04},   {"hr", 0x001A},
    {"sr", 0x7C1A},      {"sr-Latn", 0x701A}, {"sr-Cyrl", 0x6C1A}, {"bs", 0x781A},
    {"no", 0x0014},      {"nb", 0x7C14},      {"nn", 0x7814},
};

unsigned short IdOf(const std::string& tag) {
    for (const TagId& t : kTagIds) {
        if (tag == t.tag) return t.language;
    }
    ADD_FAILURE() << "no identifier for " << tag;
    return 0;
}

struct ChoiceCase {
    const char* name;
    unsigned short uiLanguage;
    const char* files;  // the tags of the files present, English first
    const char* shown;  // the tag of the file shown
};

const ChoiceCase kChoiceCases[] = {
    // The exact language, or the plain file of the language.
    {"de-DE", 0x0407, "en de ja", "de"},
    {"ja-JP", 0x0411, "en de ja", "ja"},
    {"en-US", 0x0409, "en de ja", "en"},
    {"de-AT to de", 0x0C07, "en de ja", "de"},
    {"de-CH to de", 0x0807, "en de ja", "de"},
    {"de-AT exact", 0x0C07, "en de de-AT", "de-AT"},
    {"de-DE beside de-AT", 0x0407, "en de de-AT", "de"},
    {"de-DE, only de-AT", 0x0407, "en de-AT", "de-AT"},
    // No file of the language: English.
    {"fr-FR without fr", 0x040C, "en de ja", "en"},
    {"it-IT", 0x0410, "en de ja he", "en"},
    {"query failed", 0x0000, "en de ja", "en"},
    {"neutral with a region", 0x0400, "en de ja", "en"},
    {"sublanguage bits only", 0x07 << 10, "en de ja", "en"},
    {"custom UI language", 0x1400, "en de ja", "en"},
    // Portuguese: each region its own file; the other region's file before
    // English; the plain file for a region without one.
    {"pt-BR", 0x0416, "en pt-BR pt-PT", "pt-BR"},
    {"pt-PT", 0x0816, "en pt-BR pt-PT", "pt-PT"},
    {"pt-BR, only pt-PT", 0x0416, "en pt-PT", "pt-PT"},
    {"pt-PT, only pt-BR", 0x0816, "en pt-BR", "pt-BR"},
    {"pt-PT beside pt and pt-BR", 0x0816, "en pt pt-BR", "pt"},
    // Chinese by script.
    {"zh-CN to Simplified", 0x0804, "en zh-Hans zh-Hant", "zh-Hans"},
    {"zh-SG to Simplified", 0x1004, "en zh-Hans zh-Hant", "zh-Hans"},
    {"zh-TW to Traditional", 0x0404, "en zh-Hans zh-Hant", "zh-Hant"},
    {"zh-HK to Traditional", 0x0C04, "en zh-Hans zh-Hant", "zh-Hant"},
    {"zh-MO to Traditional", 0x1404, "en zh-Hans zh-Hant", "zh-Hant"},
    {"zh-HK to zh-TW, the same script", 0x0C04, "en zh-CN zh-TW", "zh-TW"},
    {"zh-SG to zh-CN, the same script", 0x1004, "en zh-TW zh-CN", "zh-CN"},
    {"zh-HK exact", 0x0C04, "en zh-Hant zh-HK", "zh-HK"},
    {"zh-TW to the plain file", 0x0404, "en zh zh-Hans", "zh"},
    {"zh-CN to the plain file", 0x0804, "en zh zh-Hant", "zh"},
    {"zh-TW, only Simplified", 0x0404, "en zh-Hans", "zh-Hans"},
    // Croatian, Serbian and Bosnian: three languages on one primary number.
    {"hr-HR, only Serbian", 0x041A, "en sr-Latn sr-Cyrl", "en"},
    {"hr-HR", 0x041A, "en hr sr-Latn", "hr"},
    {"sr-Latn-RS to Latin", 0x241A, "en hr sr-Latn sr-Cyrl", "sr-Latn"},
    {"sr-Cyrl-RS to Cyrillic", 0x281A, "en hr sr-Latn sr-Cyrl", "sr-Cyrl"},
    {"sr-Cyrl-BA to Cyrillic", 0x1C1A, "en sr-Latn sr-Cyrl", "sr-Cyrl"},
    {"sr-Latn-ME, only Croatian", 0x2C1A, "en hr", "en"},
    {"sr-Latn-RS to the plain file", 0x241A, "en sr", "sr"},
    {"bs-Latn-BA, only Croatian and Serbian", 0x141A, "en hr sr-Latn", "en"},
    {"bs-Latn-BA", 0x141A, "en hr sr bs", "bs"},
    {"an unknown Serbian sublanguage", 0x3C1A, "en hr sr", "en"},
    // Norwegian by written form.
    {"nb-NO", 0x0414, "en nb nn", "nb"},
    {"nn-NO", 0x0814, "en nb nn", "nn"},
    {"nn-NO, only Bokmal", 0x0814, "en nb", "nb"},
    {"nb-NO to the plain file", 0x0414, "en no nn", "no"},
};

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, PicksTheLanguageItsScriptOrEnglish) {
    const ChoiceCase& c = GetParam();
    std::vector<std::string> tags;
    std::istringstream words(c.files);
    for (std::string tag; words >> tag;) tags.push_back(tag);
    std::vector<LocalNotice> notices;
    for (const std::string& tag : tags) {
        notices.push_back({IdOf(tag), false, u"", nullptr});
    }
    const LocalNotice& chosen =
        ChooseNotice(notices.data(), static_cast<unsigned>(notices.size()), c.uiLanguage);
    size_t index = static_cast<size_t>(&chosen - notices.data());
    ASSERT_LT(index, tags.size());
    EXPECT_EQ(tags[index], c.shown);
}

INSTANTIATE_TEST_SUITE_P(Languages, Choice, ::testing::ValuesIn(kChoiceCases), CaseName());

// -- The whole run, with the example notices ---------------------------------

// UTF-8 to UTF-16, for the expected texts read from the example files.
std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += extra + 1;
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// What a file of examples/notices should show: its caption ("Caption: "
// and an empty line opening the file, else "<product> Setup") and its
// lines joined by single carriage returns, the install file and address
// filled in, kept left to right between LRE and PDF in a right-to-left
// notice.
struct Expected {
    std::u16string caption;
    std::u16string text;
};

Expected ExpectedNotice(const std::string& tag, bool rightToLeft = false) {
    std::ifstream file(std::string(EXAMPLE_NOTICES_DIR) + "/" + tag + ".txt",
                       std::ios::binary);
    EXPECT_TRUE(file) << tag << ".txt";
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    std::string caption = VARNOKE_PRODUCT_NAME " Setup";
    const std::string prefix = "Caption: ";
    if (text.compare(0, prefix.size(), prefix) == 0) {
        size_t end = text.find('\n');
        caption = text.substr(prefix.size(), end - prefix.size());
        EXPECT_EQ(text.substr(end, 2), "\n\n") << tag;
        text = text.substr(end + 2);
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    ReplaceAll(text, "\n", "\r");
    std::string lre = rightToLeft ? "\xE2\x80\xAA" : "";  // U+202A
    std::string pdf = rightToLeft ? "\xE2\x80\xAC" : "";  // U+202C
    ReplaceAll(text, "{inf}", lre + VARNOKE_INF_NAME + pdf);
    ReplaceAll(text, "{email}", lre + VARNOKE_SUPPORT_EMAIL + pdf);
    return {Utf16(caption), Utf16(text)};
}

constexpr unsigned int LeftToRight = 0x30;  // MB_OK | MB_ICONEXCLAMATION
// ... | MB_RIGHT | MB_RTLREADING
constexpr unsigned int RightToLeft = 0x00180030;

struct RunCase {
    const char* name;
    unsigned short uiLanguage;
    unsigned short formatLanguage;  // GetUserDefaultLangID's answer
    const char* file;
    unsigned int style;
};

const RunCase kRunCases[] = {
    {"English US", 0x0409, 0, "en", LeftToRight},
    {"German", 0x0407, 0, "de", LeftToRight},
    {"Austrian German", 0x0C07, 0, "de", LeftToRight},
    {"French", 0x040C, 0, "fr", LeftToRight},
    {"Canadian French", 0x0C0C, 0, "fr", LeftToRight},
    {"Spanish", 0x0C0A, 0, "es", LeftToRight},
    {"Mexican Spanish", 0x080A, 0, "es", LeftToRight},
    {"Japanese", 0x0411, 0, "ja", LeftToRight},
    {"Brazilian Portuguese", 0x0416, 0, "pt-BR", LeftToRight},
    {"European Portuguese", 0x0816, 0, "pt-PT", LeftToRight},
    {"Simplified Chinese", 0x0804, 0, "zh", LeftToRight},
    {"Singapore Chinese", 0x1004, 0, "zh", LeftToRight},
    {"Traditional Chinese", 0x0404, 0, "zh-Hant", LeftToRight},
    {"Hong Kong Chinese", 0x0C04, 0, "zh-Hant", LeftToRight},
    {"Hebrew", 0x040D, 0, "he", RightToLeft},
    {"Italian, which has none", 0x0410, 0, "en", LeftToRight},
    {"query failed", 0x0000, 0, "en", LeftToRight},
    // A Language Interface Pack without an identifier: the format language.
    {"custom UI, Hebrew format", 0x1400, 0x040D, "he", RightToLeft},
    {"custom UI, German format", 0x1400, 0x0C07, "de", LeftToRight},
    {"custom UI, custom format", 0x1400, 0x1000, "en", LeftToRight},
    {"custom UI, format query failed", 0x1400, 0, "en", LeftToRight},
};

class Run : public ::testing::TestWithParam<RunCase> {};

TEST_P(Run, RefusalShowsTheFileOfTheUsersLanguageInUtf16) {
    const RunCase& c = GetParam();
    fake::Settings settings;
    settings.shellResult = 2;  // SE_ERR_FNF
    fake::Reset(settings);
    fake::wide::Reset(c.uiLanguage, c.formatLanguage);

    EXPECT_EQ(fake::RunSetupToExit(), 0u);

    const fake::wide::Shown& seen = fake::wide::Seen();
    EXPECT_EQ(seen.languageQueries, 1);
    // The format language is asked for only when the interface language
    // names none.
    EXPECT_EQ(seen.formatLanguageQueries, c.uiLanguage == 0x1400 ? 1 : 0);
    ASSERT_EQ(seen.noticeCalls, 1);
    EXPECT_TRUE(seen.ownerNull);
    Expected expected = ExpectedNotice(c.file, c.style == RightToLeft);
    EXPECT_EQ(seen.text, expected.text);
    EXPECT_EQ(seen.caption, expected.caption);
    EXPECT_EQ(seen.style, c.style);
    EXPECT_EQ(fake::LogText().find("MessageBoxA"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Languages, Run, ::testing::ValuesIn(kRunCases), CaseName());

TEST(RunWide, EveryExampleHasEightLinesAndNoLineFeed) {
    for (const char* tag : {"en", "de", "fr", "es", "ja", "zh", "zh-Hant", "pt-BR", "pt-PT",
                            "he"}) {
        std::u16string text = ExpectedNotice(tag).text;
        EXPECT_EQ(std::count(text.begin(), text.end(), u'\r'), 7) << tag;
        EXPECT_EQ(text.find(u'\n'), std::u16string::npos) << tag;
        EXPECT_NE(text.back(), u'\r') << tag;
    }
    // The Hebrew example words its own caption.
    EXPECT_NE(ExpectedNotice("he").caption, u"Varnoke Setup");
}

struct QuietCase {
    const char* name;
    uintptr_t shellResult;
    unsigned long lastError;
};

const QuietCase kQuietCases[] = {
    {"shell took the request", 42, 0},
    {"user declined the prompt", 5, 1223},  // SE_ERR_ACCESSDENIED, ERROR_CANCELLED
};

class Quiet : public ::testing::TestWithParam<QuietCase> {};

TEST_P(Quiet, NoNoticeAndNoLanguageQuery) {
    const QuietCase& c = GetParam();
    fake::Settings settings;
    settings.shellResult = c.shellResult;
    settings.shellLastError = c.lastError;
    fake::Reset(settings);
    fake::wide::Reset(0x0407);

    EXPECT_EQ(fake::RunSetupToExit(), 0u);
    EXPECT_EQ(fake::wide::Seen().noticeCalls, 0);
    EXPECT_EQ(fake::wide::Seen().languageQueries, 0);
}

INSTANTIATE_TEST_SUITE_P(Results, Quiet, ::testing::ValuesIn(kQuietCases), CaseName());

}  // namespace
