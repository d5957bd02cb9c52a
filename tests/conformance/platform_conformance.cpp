// Checks the real side of the platform seam (platform/platform_win32.cpp,
// the ANSI notice's platform/platform_win32_ansi.cpp and the UTF-16
// notice's platform/platform_win32_wide.cpp) against the Win32 calls it
// wraps, under Wine or Windows. The unit tests cover the launcher against a
// fake; this covers what the fake cannot: that each seam function answers
// exactly what the real call answers, and keeps the promises about counts
// and terminators that the launcher's checks rest on.
//
// It prints one line a row and ends, through the seam's own ExitProcess,
// with status 0 when every row holds and 1 otherwise; each failing line
// starts with FAIL and names its row.
//
// Environment: CONFORMANCE_CODE_PAGE, the ANSI code page the run must be
// in (932 or 1252), so that a lead-byte row cannot pass in the wrong
// locale without saying so.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"
#include "platform/platform_wide.h"

namespace {

int failures = 0;

void Row(bool ok, const char* row, const char* detail) {
    std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", row, detail);
    if (!ok) ++failures;
}

// ---- lead bytes -------------------------------------------------------

void CheckCodePage() {
    char detail[128];
    const char* wanted = std::getenv("CONFORMANCE_CODE_PAGE");
    unsigned acp = GetACP();
    std::snprintf(detail, sizeof detail, "GetACP() = %u, wanted %s", acp,
                  wanted ? wanted : "(any)");
    Row(wanted == nullptr || acp == std::strtoul(wanted, nullptr, 10),
        "code page of the run", detail);
}

void CheckLeadBytes() {
    int leads = 0, mismatches = 0, first = -1;
    for (int b = 0; b < 256; ++b) {
        bool real = IsDBCSLeadByte(static_cast<BYTE>(b)) != FALSE;
        bool seam = PlatformIsLeadByte(static_cast<unsigned char>(b));
        if (real) ++leads;
        if (real != seam) {
            ++mismatches;
            if (first < 0) first = b;
        }
    }
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "%d of 256 bytes are lead bytes in code page %u; %d answers "
                  "differ from IsDBCSLeadByte (first 0x%02X)",
                  leads, GetACP(), mismatches, first < 0 ? 0 : first);
    Row(mismatches == 0, "PlatformIsLeadByte", detail);
}

// ---- directory queries ------------------------------------------------

constexpr unsigned long Size = 300;
constexpr char Marker = '\xA5';  // shows an overrun or a missing terminator

// Compares one seam query with its real call at one capacity: the count
// returned and every byte of a marker-filled buffer.
template <typename Seam, typename Real>
void CompareQuery(const char* row, unsigned long capacity, Seam seam, Real real) {
    char mine[Size], theirs[Size];
    std::memset(mine, Marker, Size);
    std::memset(theirs, Marker, Size);
    unsigned long a = seam(capacity, mine);
    unsigned long b = real(capacity, theirs);
    bool same = a == b && std::memcmp(mine, theirs, Size) == 0;
    char detail[200];
    std::snprintf(detail, sizeof detail,
                  "capacity %lu: seam returned %lu, the real call %lu; buffers %s",
                  capacity, a, b, std::memcmp(mine, theirs, Size) == 0 ? "equal" : "differ");
    Row(same, row, detail);
}

void CheckDirectoryQueries() {
    char current[Size];
    unsigned long length = GetCurrentDirectoryA(Size, current);
    char shortForm[Size];
    unsigned long shortLength = GetShortPathNameA(current, shortForm, Size);
    // Too small, one short of the terminator, exact, and roomy.
    const unsigned long capacities[] = {0, 1, 3, length - 1, length, length + 1, 261};
    for (unsigned long capacity : capacities) {
        CompareQuery("PlatformGetCurrentDirectory", capacity,
                     [](unsigned long c, char* out) { return PlatformGetCurrentDirectory(c, out); },
                     [](unsigned long c, char* out) { return static_cast<unsigned long>(GetCurrentDirectoryA(c, out)); });
    }
    const unsigned long shortCapacities[] = {0, 1, 3, shortLength - 1, shortLength,
                                             shortLength + 1, 261};
    static char source[Size];
    std::memcpy(source, current, Size);
    for (unsigned long capacity : shortCapacities) {
        CompareQuery("PlatformGetShortPathName", capacity,
                     [](unsigned long c, char* out) { return PlatformGetShortPathName(source, out, c); },
                     [](unsigned long c, char* out) { return static_cast<unsigned long>(GetShortPathNameA(source, out, c)); });
    }
    // A source that names nothing: both fail the same way.
    CompareQuery("PlatformGetShortPathName of a missing folder", 261,
                 [](unsigned long c, char* out) { return PlatformGetShortPathName("C:\\NO\\SUCH\\DIR", out, c); },
                 [](unsigned long c, char* out) { return static_cast<unsigned long>(GetShortPathNameA("C:\\NO\\SUCH\\DIR", out, c)); });
}

// ---- UTF-16 path queries ----------------------------------------------

constexpr wchar_t WideMarker = 0xA5A5;

char16_t* Units(wchar_t* text) { return reinterpret_cast<char16_t*>(text); }
const char16_t* Units(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

// The same comparison for a UTF-16 query: count and every unit of a
// marker-filled buffer.
template <typename Seam, typename Real>
void CompareWideQuery(const char* row, unsigned long capacity, Seam seam, Real real) {
    static wchar_t mine[Size], theirs[Size];
    for (unsigned long i = 0; i < Size; ++i) mine[i] = theirs[i] = WideMarker;
    unsigned long a = seam(capacity, mine);
    unsigned long b = real(capacity, theirs);
    bool equal = std::memcmp(mine, theirs, sizeof mine) == 0;
    char detail[200];
    std::snprintf(detail, sizeof detail,
                  "capacity %lu: seam returned %lu, the real call %lu; buffers %s",
                  capacity, a, b, equal ? "equal" : "differ");
    Row(a == b && equal, row, detail);
}

// What the launcher relies on from GetModuleFileNameW: a path that fits
// comes back with its length and a terminator after it; one that does not
// fit gives the capacity as the count, whatever it stores (Windows XP no
// terminator, later systems one in the last unit), so that a count equal to
// the capacity always means "cut short".
void CheckModuleFileName() {
    static wchar_t full[Size * 2];
    unsigned long length = GetModuleFileNameW(nullptr, full, Size * 2);
    const unsigned long capacities[] = {1, 3, length - 1, length, length + 1, Size};
    for (unsigned long capacity : capacities) {
        CompareWideQuery("PlatformGetModuleFileNameW", capacity,
                         [](unsigned long c, wchar_t* out) { return PlatformGetModuleFileNameW(Units(out), c); },
                         [](unsigned long c, wchar_t* out) { return static_cast<unsigned long>(GetModuleFileNameW(nullptr, out, c)); });
        static wchar_t out[Size];
        for (wchar_t& unit : out) unit = WideMarker;
        unsigned long count = PlatformGetModuleFileNameW(Units(out), capacity);
        bool fits = capacity > length;
        bool kept = fits ? count == length && out[length] == 0 &&
                               std::memcmp(out, full, length * sizeof(wchar_t)) == 0
                         : count == capacity && out[capacity] == WideMarker;
        char detail[160];
        std::snprintf(detail, sizeof detail,
                      "path of %lu units, capacity %lu: count %lu, %s", length, capacity,
                      count, fits ? "whole and terminated expected" : "the capacity expected");
        Row(kept, "PlatformGetModuleFileNameW count when cut short", detail);
    }
}

void CheckCurrentDirectoryWide() {
    static wchar_t current[Size];
    unsigned long length = GetCurrentDirectoryW(Size, current);
    const unsigned long capacities[] = {0, 1, 3, length - 1, length, length + 1, 261};
    for (unsigned long capacity : capacities) {
        CompareWideQuery("PlatformGetCurrentDirectoryW", capacity,
                         [](unsigned long c, wchar_t* out) { return PlatformGetCurrentDirectoryW(c, Units(out)); },
                         [](unsigned long c, wchar_t* out) { return static_cast<unsigned long>(GetCurrentDirectoryW(c, out)); });
    }
    // Too small: the size needed, never below the capacity it was given.
    static wchar_t out[Size];
    unsigned long count = PlatformGetCurrentDirectoryW(length, Units(out));
    char detail[120];
    std::snprintf(detail, sizeof detail, "directory of %lu units, capacity %lu: count %lu",
                  length, length, count);
    Row(count == length + 1, "PlatformGetCurrentDirectoryW count when it does not fit", detail);
}

// A folder under the current directory whose path is longer than 260
// units, made with the prefix; its install-file stand-in, and the same
// path with the prefix in front.
static wchar_t longFolder[Size * 2], longFile[Size * 2], prefixedFile[Size * 2 + 8];

bool MakeLongFolder() {
    wchar_t current[Size];
    GetCurrentDirectoryW(Size, current);
    std::swprintf(longFolder, Size * 2, L"\\\\?\\%ls", current);
    for (int i = 0; std::wcslen(longFolder) < 300; ++i) {
        std::wcscat(longFolder, L"\\Conformance long folder name");
        CreateDirectoryW(longFolder, nullptr);
    }
    std::swprintf(prefixedFile, Size * 2 + 8, L"%ls\\VARNOKE.INF", longFolder);
    HANDLE file = CreateFileW(prefixedFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    std::wcscpy(longFile, prefixedFile + 4);
    return true;
}

void CheckFileAttributes() {
    wchar_t current[Size], present[Size], missing[Size], noFolder[Size];
    GetCurrentDirectoryW(Size, current);
    GetModuleFileNameW(nullptr, present, Size);
    std::swprintf(missing, Size, L"%ls\\NOSUCH.INF", current);
    std::swprintf(noFolder, Size, L"%ls\\NOSUCH\\NOSUCH.INF", current);
    struct Case {
        const char* name;
        const wchar_t* path;
    } cases[] = {
        {"the program itself", present},
        {"a missing file", missing},
        {"a file in a missing folder", noFolder},
        {"a file in a folder over 260 units, prefixed", prefixedFile},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        unsigned long seam = PlatformGetFileAttributesW(Units(c.path));
        unsigned long seamError = GetLastError();
        SetLastError(0);
        unsigned long real = GetFileAttributesW(c.path);
        unsigned long realError = GetLastError();
        char detail[200];
        std::snprintf(detail, sizeof detail,
                      "%s: seam 0x%lX (last error %lu), GetFileAttributesW 0x%lX (last error %lu)",
                      c.name, seam, seamError, real, realError);
        Row(seam == real && seamError == realError, "PlatformGetFileAttributesW", detail);
    }
    // The answers the launcher tells apart: there, not there (2), no such
    // folder (3).
    SetLastError(0);
    bool there = PlatformGetFileAttributesW(Units(prefixedFile)) != INVALID_FILE_ATTRIBUTES;
    bool none = PlatformGetFileAttributesW(Units(missing)) == INVALID_FILE_ATTRIBUTES &&
                GetLastError() == ERROR_FILE_NOT_FOUND;
    bool noSuchFolder = PlatformGetFileAttributesW(Units(noFolder)) == INVALID_FILE_ATTRIBUTES &&
                        GetLastError() == ERROR_PATH_NOT_FOUND;
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "a file over 260 units found %s; missing file: error 2 %s; missing folder: error 3 %s",
                  there ? "yes" : "no", none ? "yes" : "no", noSuchFolder ? "yes" : "no");
    Row(there && none && noSuchFolder, "PlatformGetFileAttributesW answers", detail);
}

void CheckShortPathWide() {
    static wchar_t module[Size];
    GetModuleFileNameW(nullptr, module, Size);
    static wchar_t shortForm[Size];
    unsigned long shortLength = GetShortPathNameW(module, shortForm, Size);
    const unsigned long capacities[] = {0, 1, 3, shortLength - 1, shortLength,
                                        shortLength + 1, Size};
    for (unsigned long capacity : capacities) {
        CompareWideQuery("PlatformGetShortPathNameW", capacity,
                         [](unsigned long c, wchar_t* out) { return PlatformGetShortPathNameW(Units(module), Units(out), c); },
                         [](unsigned long c, wchar_t* out) { return static_cast<unsigned long>(GetShortPathNameW(module, out, c)); });
    }
    CompareWideQuery("PlatformGetShortPathNameW of a prefixed path over 260 units", Size,
                     [](unsigned long c, wchar_t* out) { return PlatformGetShortPathNameW(Units(prefixedFile), Units(out), c); },
                     [](unsigned long c, wchar_t* out) { return static_cast<unsigned long>(GetShortPathNameW(prefixedFile, out, c)); });
    CompareWideQuery("PlatformGetShortPathNameW of a missing file", Size,
                     [](unsigned long c, wchar_t* out) { return PlatformGetShortPathNameW(u"C:\\NO\\SUCH.INF", Units(out), c); },
                     [](unsigned long c, wchar_t* out) { return static_cast<unsigned long>(GetShortPathNameW(L"C:\\NO\\SUCH.INF", out, c)); });
}

// ---- the notice ---------------------------------------------------------

// What a message box showed, read from its window by a hook on this
// thread's window creation, which then presses the button asked for.
struct Shown {
    wchar_t caption[128];
    wchar_t text[512];
    bool cancelButton;
    bool warningIcon;
};
Shown shown;
HHOOK hook;
int pressButton;

// Whether a child window is a static showing an icon.
BOOL CALLBACK FindIcon(HWND child, LPARAM found) {
    wchar_t kind[16];
    GetClassNameW(child, kind, 16);
    if (_wcsicmp(kind, L"Static") == 0 &&
        (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
        SendMessageW(child, STM_GETICON, 0, 0) != 0) {
        *reinterpret_cast<bool*>(found) = true;
    }
    return TRUE;
}

HWND box;
UINT_PTR timer;

// Runs in the box's own message loop, once it has been laid out: reads it
// and presses the button.
void CALLBACK ReadBox(HWND, UINT, UINT_PTR, DWORD) {
    KillTimer(nullptr, timer);
    GetWindowTextW(box, shown.caption, 128);
    GetDlgItemTextW(box, 0xFFFF, shown.text, 512);  // the text's static
    shown.cancelButton = GetDlgItem(box, IDCANCEL) != nullptr;
    shown.warningIcon = false;
    EnumChildWindows(box, FindIcon, reinterpret_cast<LPARAM>(&shown.warningIcon));
    PostMessageW(box, WM_COMMAND, pressButton, 0);
}

LRESULT CALLBACK WatchBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && box == nullptr) {
        box = reinterpret_cast<HWND>(wParam);
        timer = SetTimer(nullptr, 0, 100, ReadBox);
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

template <typename Show>
Shown ShowAndPress(Show show, int button, int* result) {
    shown = Shown{};
    box = nullptr;
    pressButton = button;
    hook = SetWindowsHookExW(WH_CBT, WatchBox, nullptr, GetCurrentThreadId());
    *result = show();
    UnhookWindowsHookEx(hook);
    return shown;
}

bool SameShown(const Shown& a, const Shown& b) {
    return std::wcscmp(a.caption, b.caption) == 0 && std::wcscmp(a.text, b.text) == 0 &&
           a.cancelButton == b.cancelButton && a.warningIcon == b.warningIcon;
}

void CheckMessageBoxes() {
    // OK and Cancel with the warning icon (0x31), Cancel pressed: the text
    // with its carriage returns, the caption, the buttons and the icon the
    // style asks for, and the button pressed as the result.
    const unsigned style = MB_OKCANCEL | MB_ICONEXCLAMATION;
    int seamResult = 0, realResult = 0;
    Shown seam = ShowAndPress([&] { return PlatformMessageBox(nullptr, "Line one\r\rLine three",
                                                               "Conformance caption", style); },
                              IDCANCEL, &seamResult);
    Shown real = ShowAndPress([&] { return MessageBoxA(nullptr, "Line one\r\rLine three",
                                                        "Conformance caption", style); },
                              IDCANCEL, &realResult);
    char detail[200];
    std::snprintf(detail, sizeof detail,
                  "seam returned %d, MessageBoxA %d; caption, text, buttons and icon %s "
                  "(Cancel %d, icon %d)",
                  seamResult, realResult, SameShown(seam, real) ? "the same" : "differ",
                  seam.cancelButton, seam.warningIcon);
    Row(seamResult == realResult && seamResult == IDCANCEL && SameShown(seam, real) &&
            seam.cancelButton && seam.warningIcon && std::wcscmp(seam.caption, L"Conformance caption") == 0,
        "PlatformMessageBox", detail);

    seam = ShowAndPress([&] { return PlatformMessageBoxW(nullptr, u"\u0423\u0441\u0442\r\rAcme \u5b89\u88c5",
                                                          u"\u05d4\u05ea\u05e7\u05e0\u05d4", MB_OK | MB_ICONEXCLAMATION); },
                        IDOK, &seamResult);
    real = ShowAndPress([&] { return MessageBoxW(nullptr, L"\u0423\u0441\u0442\r\rAcme \u5b89\u88c5",
                                                  L"\u05d4\u05ea\u05e7\u05e0\u05d4", MB_OK | MB_ICONEXCLAMATION); },
                        IDOK, &realResult);
    std::snprintf(detail, sizeof detail,
                  "seam returned %d, MessageBoxW %d; caption, text, buttons and icon %s "
                  "(Cancel %d, icon %d)",
                  seamResult, realResult, SameShown(seam, real) ? "the same" : "differ",
                  seam.cancelButton, seam.warningIcon);
    Row(seamResult == realResult && seamResult == IDOK && SameShown(seam, real) &&
            !seam.cancelButton && seam.warningIcon &&
            std::wcscmp(seam.caption, L"\u05d4\u05ea\u05e7\u05e0\u05d4") == 0,
        "PlatformMessageBoxW", detail);
}

void CheckLanguages() {
    char detail[120];
    unsigned short seam = PlatformGetUserDefaultUILanguage(), real = GetUserDefaultUILanguage();
    std::snprintf(detail, sizeof detail, "seam 0x%04X, GetUserDefaultUILanguage 0x%04X", seam, real);
    Row(seam == real && seam != 0, "PlatformGetUserDefaultUILanguage", detail);
    seam = PlatformGetUserDefaultLangID();
    real = GetUserDefaultLangID();
    std::snprintf(detail, sizeof detail, "seam 0x%04X, GetUserDefaultLangID 0x%04X", seam, real);
    Row(seam == real && seam != 0, "PlatformGetUserDefaultLangID", detail);
}

// ---- looked-up functions ----------------------------------------------

FARPROC Kernel32(const char* name) {
    return GetProcAddress(GetModuleHandleA("kernel32.dll"), name);
}

// How far the stack pointer moved across one call through a looked-up
// function pointer: 0 when the pointer's type and the function agree on
// who removes the argument (the callee, for __stdcall on x86). Afterwards
// the stack pointer is put back where the compiler believes it is (where
// it was before the call: no pops are deferred), so that a wrong
// convention is reported as a row instead of wrecking this function's
// return. The build names the register (esp or rsp).
template <typename Proc, typename Argument>
__attribute__((noinline)) long StackDrift(Proc proc, Argument argument, int* result) {
    uintptr_t before, after;
    asm volatile("mov %%" STACK_POINTER_REGISTER ", %0" : "=r"(before));
    *result = proc(argument);
    asm volatile("mov %%" STACK_POINTER_REGISTER ", %0" : "=r"(after));
    asm volatile("mov %0, %%" STACK_POINTER_REGISTER : : "r"(before));
    return static_cast<long>(after - before);
}

// Stand-ins with the real functions' signature and Win32 calling convention
// (WINAPI), which record what arrives. A seam pointer type whose convention
// differs from Win32's passes the argument where these do not look for it,
// or leaves the stack unbalanced.
constexpr int ProbeResult = 7;
unsigned long probedFlags;
const char* probedPath;
int WINAPI ProbeSetDefaultDllDirectories(DWORD flags) {
    probedFlags = flags;
    return ProbeResult;
}
int WINAPI ProbeSetDllDirectory(LPCSTR path) {
    probedPath = path;
    return ProbeResult;
}

// Calls a WINAPI stand-in through the seam's pointer type `Proc` with two
// different arguments: both must arrive, the result come back and the stack
// stay balanced. Returns whether the row holds.
template <typename Proc, typename Stand, typename Argument, typename Seen>
bool CheckConvention(Stand* stand, const char* row, Argument first, Argument second,
                     Seen* seen) {
    Proc proc = reinterpret_cast<Proc>(reinterpret_cast<void*>(stand));
    bool ok = true;
    long drift = 0;
    const Argument arguments[] = {first, second};
    for (Argument argument : arguments) {
        int result = 0;
        *seen = Seen();
        drift = StackDrift(proc, argument, &result);
        ok = ok && drift == 0 && result == ProbeResult && *seen == argument;
    }
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "%s through the seam's pointer type (stack moved by %ld bytes)",
                  ok ? "arguments and result arrive" : "arguments or result lost", drift);
    Row(ok, row, detail);
    return ok;
}

// One looked-up function: the seam finds what GetProcAddress finds, and a
// call through the seam's pointer type leaves the stack balanced. The real
// function is called only once its pointer and convention have held.
template <typename Proc, typename Argument>
void CheckLookedUp(Proc found, const char* name, const char* findRow, const char* callRow,
                   bool conventionHolds, Argument argument) {
    char detail[200];
    FARPROC real = Kernel32(name);
    std::snprintf(detail, sizeof detail, "seam %p, GetProcAddress %p",
                  reinterpret_cast<void*>(found), reinterpret_cast<void*>(real));
    Row(found != nullptr && reinterpret_cast<void*>(found) == reinterpret_cast<void*>(real),
        findRow, detail);
    // A pointer that is not the function, or a convention that would hand
    // it a wrong argument, is never called.
    if (found == nullptr || reinterpret_cast<void*>(found) != reinterpret_cast<void*>(real) ||
        !conventionHolds) {
        return;
    }
    int result = 0;
    long drift = StackDrift(found, argument, &result);
    std::snprintf(detail, sizeof detail, "returned %d, stack moved by %ld bytes", result, drift);
    Row(drift == 0 && result != 0, callRow, detail);
}

void CheckLookedUpFunctions() {
    static const char empty[] = "", other[] = "C:\\";
    bool defaultHolds = CheckConvention<SetDefaultDllDirectoriesProc>(
        ProbeSetDefaultDllDirectories, "convention of SetDefaultDllDirectoriesProc",
        0x800ul, 0x1000ul, &probedFlags);
    bool directoryHolds = CheckConvention<SetDllDirectoryProc>(
        ProbeSetDllDirectory, "convention of SetDllDirectoryProc", empty, other, &probedPath);
    CheckLookedUp(PlatformFindSetDefaultDllDirectories(), "SetDefaultDllDirectories",
                  "PlatformFindSetDefaultDllDirectories",
                  "call through SetDefaultDllDirectoriesProc", defaultHolds,
                  0x800ul);  // LOAD_LIBRARY_SEARCH_SYSTEM32
    CheckLookedUp(PlatformFindSetDllDirectory(), "SetDllDirectoryA",
                  "PlatformFindSetDllDirectory", "call through SetDllDirectoryProc",
                  directoryHolds, empty);
}

// ---- the rest ---------------------------------------------------------

void CheckVersionAndLastError() {
    char detail[128];
    unsigned long seam = PlatformGetVersion(), real = GetVersion();
    std::snprintf(detail, sizeof detail, "seam 0x%08lX, GetVersion 0x%08lX", seam, real);
    Row(seam == real, "PlatformGetVersion", detail);

    const unsigned long codes[] = {0, 2, 1223};
    for (unsigned long code : codes) {
        SetLastError(code);
        unsigned long got = PlatformGetLastError();
        std::snprintf(detail, sizeof detail, "after SetLastError(%lu): %lu", code, got);
        Row(got == code, "PlatformGetLastError", detail);
    }
}

void CheckShellExecuteWide() {
    // The same for the UTF-16 request, with a name beyond the code page.
    const char16_t* file = u"\u0423\u0441\u0442\\NOSUCH.INF";
    SetLastError(0);
    uintptr_t seam = PlatformShellExecuteW(nullptr, u"install", file, nullptr, nullptr, 1);
    unsigned long seamError = GetLastError();
    SetLastError(0);
    uintptr_t real = reinterpret_cast<uintptr_t>(ShellExecuteW(
        nullptr, L"install", reinterpret_cast<const wchar_t*>(file), nullptr, nullptr,
        SW_SHOWNORMAL));
    unsigned long realError = GetLastError();
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "missing file: seam %lu (last error %lu), ShellExecuteW %lu (last error %lu)",
                  static_cast<unsigned long>(seam), seamError,
                  static_cast<unsigned long>(real), realError);
    Row(seam == real && seam <= 32 && seamError == realError, "PlatformShellExecuteW", detail);
}

void CheckShellExecute() {
    // A file that is not there: both refuse it with the same result and
    // leave the same last error.
    const char* file = "NOSUCH.INF";
    SetLastError(0);
    uintptr_t seam = PlatformShellExecute(nullptr, "install", file, nullptr, nullptr, 1);
    unsigned long seamError = GetLastError();
    SetLastError(0);
    uintptr_t real = reinterpret_cast<uintptr_t>(
        ShellExecuteA(nullptr, "install", file, nullptr, nullptr, SW_SHOWNORMAL));
    unsigned long realError = GetLastError();
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "missing file: seam %lu (last error %lu), ShellExecuteA %lu (last error %lu)",
                  static_cast<unsigned long>(seam), seamError,
                  static_cast<unsigned long>(real), realError);
    Row(seam == real && seam <= 32 && seamError == realError, "PlatformShellExecute", detail);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    CheckCodePage();
    CheckLeadBytes();
    CheckDirectoryQueries();
    CheckModuleFileName();
    CheckCurrentDirectoryWide();
    Row(MakeLongFolder(), "a folder over 260 units made for the rows below", "CreateFileW");
    CheckFileAttributes();
    CheckShortPathWide();
    CheckVersionAndLastError();
    CheckShellExecute();
    CheckShellExecuteWide();
    CheckMessageBoxes();
    CheckLanguages();
    CheckLookedUpFunctions();
    std::printf("%d failing rows\n", failures);
    // The seam's own process end: the status the runner sees comes through it.
    PlatformExitProcess(failures == 0 ? 0 : 1);
}
