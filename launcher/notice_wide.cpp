// The vendor's notice in the user's interface language, shown in UTF-16 so
// that any script displays whatever the system's ANSI code page is. The
// texts come from the header the build writes from VARNOKE_NOTICES.
#include "launcher/notice.h"
#include "launcher/texts.h"
#include "platform/platform_wide.h"
#include "vendor_notices.h"

namespace {

// A message box reads left to right and aligns left unless asked: a notice
// in a right-to-left language asks for right alignment (MB_RIGHT) and
// right-to-left reading order (MB_RTLREADING), as Windows' own programs do.
constexpr unsigned int RightAligned = 0x00080000;        // MB_RIGHT
constexpr unsigned int RightToLeftReading = 0x00100000;  // MB_RTLREADING

// The user's interface language. A Language Interface Pack Windows has no
// identifier for reports LOCALE_CUSTOM_UI_DEFAULT, which names no language:
// then the language of the user's format setting (GetUserDefaultLangID, on
// every Windows) is the best guess there is, unless it names none either.
unsigned short UserLanguage() {
    unsigned short language = PlatformGetUserDefaultUILanguage();
    if (language == CustomUiLanguage) {
        language = PlatformGetUserDefaultLangID();
    }
    return language;
}

}  // namespace

void ShowNotice() {
    const LocalNotice& notice =
        ChooseNotice(LocalNotices, sizeof(LocalNotices) / sizeof(LocalNotices[0]),
                     UserLanguage());
    unsigned int style = NoticeStyle;
    if (notice.rightToLeft) style |= RightAligned | RightToLeftReading;
    PlatformMessageBoxW(nullptr, notice.text, notice.caption, style);
}
