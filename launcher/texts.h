// Every fixed text and number the launcher hands to the platform.
#ifndef SETUP_LAUNCHER_TEXTS_H
#define SETUP_LAUNCHER_TEXTS_H

// The vendor's settings: VARNOKE_SUPPORT_EMAIL (the notice's last line),
// VARNOKE_PRODUCT_NAME (its caption) and VARNOKE_INF_NAME (the install
// file). The build writes this header after checking each value against an
// allow-list, so none can break a text here.
#include "vendor_settings.h"

// The product's installation-information file, an upper-case 8.3 name: it
// is what the shell is asked to find, and what the notice names.
constexpr char InfFileName[] = VARNOKE_INF_NAME;
constexpr unsigned InfFileNameLength = sizeof(InfFileName) - 1;

// The shell verb for .inf files whose handler runs the DefaultInstall section.
constexpr char InstallVerb[] = "install";
constexpr char16_t InstallVerbWide[] = u"install";
constexpr int ShowNormal = 1;  // SW_SHOWNORMAL

// ShellExecute results from 0 to 32 are errors; anything above is success.
constexpr unsigned long ShellFailureBound = 32;
// The one refusal that is the user's own choice: SE_ERR_ACCESSDENIED with
// the thread's last error ERROR_CANCELLED is what the shell reports when
// the user declines the elevation prompt or the "open file - security
// warning" in front of the handler.
constexpr unsigned long ShellAccessDenied = 5;  // SE_ERR_ACCESSDENIED
constexpr unsigned long ErrorCancelled = 1223;  // ERROR_CANCELLED

// The notice shown when the shell refuses. Lines are separated by a single
// carriage return, as MessageBox expects; none follows the last line.
constexpr char NoticeCaption[] = VARNOKE_PRODUCT_NAME " Setup";
constexpr char NoticeText[] =
    "Cannot find file " VARNOKE_INF_NAME "\r"
    "\r"
    "Maybe the original file is corrupt\r"
    "or you accidentally deleted some setup files.\r"
    "\r"
    "If this problem persists, please\r"
    "contact our customer support at\r"
    VARNOKE_SUPPORT_EMAIL;
// MB_OK | MB_ICONEXCLAMATION: one OK button and the warning icon.
constexpr unsigned int NoticeStyle = 0x30;

constexpr unsigned int ExitStatus = 0;

#endif
