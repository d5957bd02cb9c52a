// The host fake of the seam's UTF-16 calls: answers the languages a test
// set and copies what the notice shows.
#include "tests/fake_platform_wide.h"

#include "platform/platform_wide.h"

namespace fake {
namespace wide {
namespace {

unsigned short language = 0;
unsigned short formatLanguage = 0;
Shown seen;

}  // namespace

void Reset(unsigned short uiLanguage, unsigned short userFormatLanguage) {
    language = uiLanguage;
    formatLanguage = userFormatLanguage;
    seen = Shown{};
}

const Shown& Seen() {
    return seen;
}

}  // namespace wide
}  // namespace fake

unsigned short PlatformGetUserDefaultUILanguage() {
    ++fake::wide::seen.languageQueries;
    return fake::wide::language;
}

unsigned short PlatformGetUserDefaultLangID() {
    ++fake::wide::seen.formatLanguageQueries;
    return fake::wide::formatLanguage;
}

int PlatformMessageBoxW(void* owner, const char16_t* text, const char16_t* caption,
                        unsigned int style) {
    fake::wide::Shown& seen = fake::wide::seen;
    ++seen.noticeCalls;
    seen.ownerNull = owner == nullptr;
    seen.text = text ? text : u"";
    seen.caption = caption ? caption : u"";
    seen.style = style;
    return 1;  // IDOK
}
