// The platform seam: the few Win32 services the launcher needs, as plain
// functions with Win32-shaped arguments and results.
//
// The launcher's logic (launcher/) includes this header and nothing of the
// platform itself. The Windows build links platform/platform_win32.cpp, where
// each function is a one-line call of the Win32 function it is named after;
// the host build links tests/fake_platform.cpp instead, which records every
// call and answers what a test has set. Nothing here interprets a result:
// deciding what a count or a shell result means is the launcher's job, so
// that the tests reach it.
//
// Every text is zero-terminated: 8-bit characters in the system's ANSI code
// page for the current directory's path, the shell request for it and the
// English notice; UTF-16 (char16_t, Windows' WCHAR) for the functions whose
// names end in W, which name the program's own folder whatever it is called
// and however long its path.
#ifndef SETUP_PLATFORM_PLATFORM_H
#define SETUP_PLATFORM_PLATFORM_H

#include <stdint.h>

#if defined(_WIN32)
#define PLATFORM_API __stdcall
#else
#define PLATFORM_API
#endif

// GetCurrentDirectoryA: stores the current directory in `buffer` (at most
// `capacity` bytes with the terminator); leaves it untouched when the
// directory does not fit. Returns a count the launcher does not use.
unsigned long PlatformGetCurrentDirectory(unsigned long capacity, char* buffer);

// GetShortPathNameA: stores the short (8.3) form of `longPath` in
// `shortPath`, or nothing when it cannot; the two may be the same buffer.
// Returns the length stored, 0 when it fails, or the size needed when the
// short form does not fit.
unsigned long PlatformGetShortPathName(const char* longPath, char* shortPath,
                                       unsigned long capacity);

// GetModuleFileNameW for the program's own file: stores its full path in
// `buffer` (at most `capacity` units). Returns the length stored, 0 when it
// fails, and `capacity` when the path was cut short (Windows XP then stores
// no terminator; later systems store one in the last unit).
unsigned long PlatformGetModuleFileNameW(char16_t* buffer, unsigned long capacity);

// GetCurrentDirectoryW: stores the current directory in `buffer` (at most
// `capacity` units with the terminator). Returns the length stored, 0 when
// it fails, or the size needed, and stores nothing, when it does not fit.
unsigned long PlatformGetCurrentDirectoryW(unsigned long capacity, char16_t* buffer);

// GetFileAttributesW: the attributes of what `path` names, or 0xFFFFFFFF
// (INVALID_FILE_ATTRIBUTES) with the reason in the last error: 2 when the
// folder holds nothing of that name, 3 when the folder is not there. Takes
// the "\\?\" prefix for paths of 260 characters and more.
unsigned long PlatformGetFileAttributesW(const char16_t* path);

// GetShortPathNameW: as GetShortPathNameA, in UTF-16, for a path that
// exists; takes and keeps the "\\?\" prefix. A component without a short
// name keeps its long one.
unsigned long PlatformGetShortPathNameW(const char16_t* longPath, char16_t* shortPath,
                                        unsigned long capacity);

// IsDBCSLeadByte: whether `byte` starts a double-byte character in the
// system's ANSI code page.
bool PlatformIsLeadByte(unsigned char byte);

// ShellExecuteA: asks the shell to carry out `operation` on `file`. Returns
// the shell's result as a number: above 32 means the shell took the request.
uintptr_t PlatformShellExecute(void* owner, const char* operation,
                               const char* file, const char* parameters,
                               const char* directory, int showCommand);

// ShellExecuteW: the same request with UTF-16 texts.
uintptr_t PlatformShellExecuteW(void* owner, const char16_t* operation,
                                const char16_t* file, const char16_t* parameters,
                                const char16_t* directory, int showCommand);

// GetLastError: the calling thread's last error code, as the call before
// left it.
unsigned long PlatformGetLastError();

// MessageBoxA: shows a modal message box and returns once it is closed.
// On Windows in a file of its own (platform/platform_win32_ansi.cpp), so
// that a build showing its notice in UTF-16 does not import it.
int PlatformMessageBox(void* owner, const char* text, const char* caption,
                       unsigned int style);

// ExitProcess: ends the process with `status`.
[[noreturn]] void PlatformExitProcess(unsigned int status);

// GetVersion: the packed system version (major in the low byte, minor in the
// next byte).
unsigned long PlatformGetVersion();

// SetDefaultDllDirectories and SetDllDirectoryA, looked up in kernel32 at
// run time because older systems lack them (the first is in Windows 8 and
// later, and in Vista and 7 with update KB2533623; the second came with
// XP SP1): null where it is missing.
typedef int(PLATFORM_API* SetDefaultDllDirectoriesProc)(unsigned long flags);
typedef int(PLATFORM_API* SetDllDirectoryProc)(const char* path);
SetDefaultDllDirectoriesProc PlatformFindSetDefaultDllDirectories();
SetDllDirectoryProc PlatformFindSetDllDirectory();

#endif
