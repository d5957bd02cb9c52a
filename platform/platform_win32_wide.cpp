// The UTF-16 calls of the platform seam over the real Win32 functions;
// linked into setup.exe only when it carries notices in several languages.
#include "platform/platform_wide.h"

#include <windows.h>

unsigned short PlatformGetUserDefaultUILanguage() {
    return GetUserDefaultUILanguage();
}

unsigned short PlatformGetUserDefaultLangID() {
    return GetUserDefaultLangID();
}

int PlatformMessageBoxW(void* owner, const char16_t* text, const char16_t* caption,
                        unsigned int style) {
    return MessageBoxW(static_cast<HWND>(owner), reinterpret_cast<const wchar_t*>(text),
                       reinterpret_cast<const wchar_t*>(caption), style);
}
