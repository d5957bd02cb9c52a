// The platform seam over the real Win32 calls; linked into setup.exe only.
// Each function passes its arguments straight through: all judgement of the
// results happens in the launcher.
#include "platform/platform.h"

#include <windows.h>
#include <shellapi.h>

unsigned long PlatformGetCurrentDirectory(unsigned long capacity, char* buffer) {
    return GetCurrentDirectoryA(capacity, buffer);
}

unsigned long PlatformGetShortPathName(const char* longPath, char* shortPath,
                                       unsigned long capacity) {
    return GetShortPathNameA(longPath, shortPath, capacity);
}

// On Windows wchar_t is the 16-bit UTF-16 unit that char16_t also is.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 units");

namespace {

wchar_t* Wide(char16_t* text) {
    return reinterpret_cast<wchar_t*>(text);
}

const wchar_t* Wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

}  // namespace

unsigned long PlatformGetModuleFileNameW(char16_t* buffer, unsigned long capacity) {
    return GetModuleFileNameW(nullptr, Wide(buffer), capacity);
}

unsigned long PlatformGetCurrentDirectoryW(unsigned long capacity, char16_t* buffer) {
    return GetCurrentDirectoryW(capacity, Wide(buffer));
}

unsigned long PlatformGetFileAttributesW(const char16_t* path) {
    return GetFileAttributesW(Wide(path));
}

unsigned long PlatformGetShortPathNameW(const char16_t* longPath, char16_t* shortPath,
                                        unsigned long capacity) {
    return GetShortPathNameW(Wide(longPath), Wide(shortPath), capacity);
}

bool PlatformIsLeadByte(unsigned char byte) {
    return IsDBCSLeadByte(byte) != FALSE;
}

uintptr_t PlatformShellExecute(void* owner, const char* operation,
                               const char* file, const char* parameters,
                               const char* directory, int showCommand) {
    return reinterpret_cast<uintptr_t>(ShellExecuteA(
        static_cast<HWND>(owner), operation, file, parameters, directory,
        showCommand));
}

uintptr_t PlatformShellExecuteW(void* owner, const char16_t* operation,
                                const char16_t* file, const char16_t* parameters,
                                const char16_t* directory, int showCommand) {
    return reinterpret_cast<uintptr_t>(ShellExecuteW(
        static_cast<HWND>(owner), Wide(operation), Wide(file), Wide(parameters),
        Wide(directory), showCommand));
}

unsigned long PlatformGetLastError() {
    return GetLastError();
}

void PlatformExitProcess(unsigned int status) {
    ExitProcess(status);
}

unsigned long PlatformGetVersion() {
    return GetVersion();
}

namespace {

// GetProcAddress returns a generic function pointer; going through the
// one function type that casts to any other without a warning.
typedef void (*AnyFunction)();

AnyFunction FindKernel32(const char* name) {
    return reinterpret_cast<AnyFunction>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), name));
}

}  // namespace

SetDefaultDllDirectoriesProc PlatformFindSetDefaultDllDirectories() {
    return reinterpret_cast<SetDefaultDllDirectoriesProc>(
        FindKernel32("SetDefaultDllDirectories"));
}

SetDllDirectoryProc PlatformFindSetDllDirectory() {
    return reinterpret_cast<SetDllDirectoryProc>(FindKernel32("SetDllDirectoryA"));
}
