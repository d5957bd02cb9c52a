// The host fake of the seam's UTF-16 calls (platform/platform_wide.h), for
// the build that shows the vendor's notice in the user's language. It sits
// beside tests/fake_platform.*, which still answers every other call.
#ifndef SETUP_TESTS_FAKE_PLATFORM_WIDE_H
#define SETUP_TESTS_FAKE_PLATFORM_WIDE_H

#include <string>

namespace fake {
namespace wide {

// What the wide calls saw: how often the language was asked for, and the
// message boxes shown, with their arguments copied at the call.
struct Shown {
    int languageQueries = 0;
    int formatLanguageQueries = 0;
    int noticeCalls = 0;
    bool ownerNull = false;
    std::u16string text;
    std::u16string caption;
    unsigned int style = 0;
};

// Forgets what was seen; GetUserDefaultUILanguage will answer `uiLanguage`
// and GetUserDefaultLangID `userFormatLanguage`.
void Reset(unsigned short uiLanguage, unsigned short userFormatLanguage = 0);
const Shown& Seen();

}  // namespace wide
}  // namespace fake

#endif
