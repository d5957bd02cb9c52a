// The platform seam's UTF-16 side: the calls the notice in the user's
// language needs. Linked only into builds that carry notices in several
// languages (platform/platform_win32_wide.cpp on Windows, the host fake in
// the tests), so that the default build imports none of them.
#ifndef SETUP_PLATFORM_PLATFORM_WIDE_H
#define SETUP_PLATFORM_PLATFORM_WIDE_H

// GetUserDefaultUILanguage: the language identifier of the user's
// interface language (0 where it cannot be had).
unsigned short PlatformGetUserDefaultUILanguage();

// GetUserDefaultLangID: the language identifier of the user's format
// (region) setting.
unsigned short PlatformGetUserDefaultLangID();

// MessageBoxW: shows a modal message box with UTF-16 texts and returns once
// it is closed.
int PlatformMessageBoxW(void* owner, const char16_t* text, const char16_t* caption,
                        unsigned int style);

#endif
