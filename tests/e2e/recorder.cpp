// A stand-in handler for the shell's "install" verb in the end-to-end
// tests: it writes its own command line, byte for byte, to the file named
// by the environment variable SETUP_RECORDER_OUT, so that a test sees the
// path the shell was handed. Started as "recorder.exe --short-cwd" it
// writes the short form of its current directory instead, as the system
// reports it.
#include <windows.h>

namespace {

void WriteOut(const char* text) {
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("SETUP_RECORDER_OUT", path, sizeof path);
    if (n == 0 || n >= sizeof path) return;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD length = 0;
    while (text[length] != 0) ++length;
    DWORD written;
    WriteFile(file, text, length, &written, nullptr);
    CloseHandle(file);
}

bool EndsWith(const char* text, const char* tail) {
    const char* t = text;
    while (*t) ++t;
    const char* u = tail;
    while (*u) ++u;
    while (u > tail) {
        if (t == text || *--t != *--u) return false;
    }
    return true;
}

}  // namespace

int main() {
    const char* commandLine = GetCommandLineA();
    if (EndsWith(commandLine, " --short-cwd")) {
        char current[MAX_PATH + 1];
        char shortForm[MAX_PATH + 1];
        GetCurrentDirectoryA(sizeof current, current);
        shortForm[0] = 0;
        GetShortPathNameA(current, shortForm, sizeof shortForm);
        WriteOut(shortForm);
    } else {
        WriteOut(commandLine);
    }
    return 0;
}
