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

int PlatformMessageBox(void* owner, const char* text, const char* caption,
                       unsigned int style) {
    return MessageBoxA(static_cast<HWND>(owner), text, caption, style);
}

void PlatformExitProcess(unsigned int status) {
    ExitProcess(status);
}
