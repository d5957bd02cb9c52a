// The failure notice: shown when the shell refuses the request. The build
// links one of two files behind ShowNotice: launcher/notice_ansi.cpp, the
// fixed English notice in the ANSI code page, or launcher/notice_wide.cpp,
// the vendor's notice in the user's language in UTF-16.
#ifndef SETUP_LAUNCHER_NOTICE_H
#define SETUP_LAUNCHER_NOTICE_H

// Shows the notice and returns once the user has closed it.
void ShowNotice();

// One language's notice: the language identifier of its file's tag (de:
// 0x0007, German of every region; pt-BR: 0x0416; zh-Hant: 0x7C04), whether
// the language is written right to left, the caption and the whole text,
// lines separated by a single carriage return.
struct LocalNotice {
    unsigned short language;
    bool rightToLeft;
    const char16_t* caption;
    const char16_t* text;
};

// The language identifier Windows reports for a Language Interface Pack it
// has no identifier for (LOCALE_CUSTOM_UI_DEFAULT): it names no language.
constexpr unsigned short CustomUiLanguage = 0x1400;

// The notice for the user's interface language `uiLanguage` (a language
// identifier, as GetUserDefaultUILanguage reports it) among `count`
// notices, the first of which is the English one: the file of exactly that
// language, else of the same language in the same script, else of the same
// language, else English. The rule and its table are in notice_choice.cpp.
const LocalNotice& ChooseNotice(const LocalNotice* notices, unsigned count,
                                unsigned short uiLanguage);

#endif
