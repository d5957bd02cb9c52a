// The host fake of the platform seam: answers from fake::Settings, logs
// every call, and turns the process end into a jump back to the test.
#include "tests/fake_platform.h"

#include <setjmp.h>

#include <algorithm>
#include <cstdio>

#include "launcher/launcher.h"
#include "platform/platform.h"

namespace fake {
namespace {

Settings settings;
std::vector<Call> log;
Captures captures;
int leadByteTests = 0;
bool queried = false;
unsigned long lastError = 0;
jmp_buf exitJump;
bool exitJumpSet = false;
unsigned int exitStatus = 0;

std::string Quote(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string QuoteWide(const char16_t* text) {
    std::string out = "\"";
    for (const char16_t* p = text; *p; ++p) {
        char16_t c = *p;
        if (c == u'\r') {
            out += "\\r";
        } else if (c == u'"') {
            out += "\\\"";
        } else if (c < 0x20 || c >= 0x7F) {
            const char digits[] = "0123456789ABCDEF";
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Text(const void* pointer) {
    if (pointer == nullptr) return "null";
    if (pointer == CurrentDir) return "CurrentDir";
    if (pointer == TargetPath) return "TargetPath";
    return Quote(static_cast<const char*>(pointer));
}

// A buffer a wide call writes into, by its name.
std::string Buffer(const char16_t* pointer) {
    struct Named {
        const char16_t* start;
        size_t size;
        const char* name;
    };
    const Named buffers[] = {
        {ProgramPath, sizeof ProgramPath / sizeof *ProgramPath, "ProgramPath"},
        {ShortPathBesideProgram, LongPathSize, "ShortPathBesideProgram"},
        {CurrentDirWide, PathBufferSize, "CurrentDirWide"},
    };
    for (const Named& buffer : buffers) {
        if (pointer >= buffer.start && pointer < buffer.start + buffer.size) {
            size_t offset = static_cast<size_t>(pointer - buffer.start);
            return offset ? std::string(buffer.name) + "+" + std::to_string(offset)
                          : std::string(buffer.name);
        }
    }
    return "unknown";
}

std::string TextWide(const char16_t* text) {
    return text == nullptr ? "null" : QuoteWide(text);
}

std::string Hex(unsigned long value) {
    char out[16];
    std::snprintf(out, sizeof out, "0x%lX", value);
    return out;
}

void Record(std::string function, std::vector<std::string> arguments) {
    log.push_back(Call{std::move(function), std::move(arguments)});
}

// Stores what a query answers, within `capacity` bytes, and returns the
// count the test chose or else the stored text's length.
unsigned long Store(const std::optional<Stored>& answer,
                    const std::optional<unsigned long>& count, char* buffer,
                    unsigned long capacity) {
    if (!answer) return count.value_or(0);
    size_t n = std::min<size_t>(answer->bytes.size(), capacity);
    std::copy_n(answer->bytes.data(), n, buffer);
    if (answer->terminated && n < capacity) buffer[n] = 0;
    return count.value_or(static_cast<unsigned long>(n));
}

// The same for the UTF-16 queries, in units.
unsigned long StoreWide(const std::optional<StoredWide>& answer,
                        const std::optional<unsigned long>& count, char16_t* buffer,
                        unsigned long capacity) {
    if (!answer) return count.value_or(0);
    size_t n = std::min<size_t>(answer->units.size(), capacity);
    std::copy_n(answer->units.data(), n, buffer);
    if (answer->terminated && n < capacity) buffer[n] = 0;
    return count.value_or(static_cast<unsigned long>(n));
}

void NoteFirstQuery() {
    if (queried) return;
    queried = true;
    auto clear = [](const char* buffer) {
        return std::all_of(buffer, buffer + PathBufferSize,
                           [](char c) { return c == 0; });
    };
    captures.buffersClearAtFirstQuery = clear(CurrentDir) && clear(TargetPath);
}

}  // namespace

std::string Call::ToString() const {
    std::string out = function + "(";
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) out += ", ";
        out += arguments[i];
    }
    return out + ")";
}

void Reset(const Settings& newSettings) {
    settings = newSettings;
    log.clear();
    captures = Captures{};
    leadByteTests = 0;
    queried = false;
    lastError = 0;
    exitStatus = 0;
}

const std::vector<Call>& Log() { return log; }

std::string LogText() {
    std::string out;
    for (const Call& call : log) out += call.ToString() + "\n";
    return out;
}

int LeadByteTests() { return leadByteTests; }

const Captures& Captured() { return captures; }

unsigned int RunSetupToExit() {
    if (setjmp(exitJump) == 0) {
        exitJumpSet = true;
        RunSetup();
    }
    exitJumpSet = false;
    return exitStatus;
}

}  // namespace fake

using namespace fake;

unsigned long PlatformGetCurrentDirectory(unsigned long capacity, char* buffer) {
    NoteFirstQuery();
    Record("GetCurrentDirectoryA", {std::to_string(capacity), Text(buffer)});
    return Store(settings.currentDirectory, settings.currentDirectoryCount,
                 buffer, capacity);
}

unsigned long PlatformGetShortPathName(const char* longPath, char* shortPath,
                                       unsigned long capacity) {
    NoteFirstQuery();
    Record("GetShortPathNameA",
           {Text(longPath), Text(shortPath), std::to_string(capacity)});
    return Store(settings.shortPath, settings.shortPathCount, shortPath, capacity);
}

unsigned long PlatformGetModuleFileNameW(char16_t* buffer, unsigned long capacity) {
    Record("GetModuleFileNameW", {"null", Buffer(buffer), std::to_string(capacity)});
    return StoreWide(settings.moduleFileName, settings.moduleFileNameCount, buffer,
                     capacity);
}

unsigned long PlatformGetCurrentDirectoryW(unsigned long capacity, char16_t* buffer) {
    Record("GetCurrentDirectoryW", {std::to_string(capacity), Buffer(buffer)});
    return StoreWide(settings.currentDirectoryWide, settings.currentDirectoryWideCount,
                     buffer, capacity);
}

unsigned long PlatformGetFileAttributesW(const char16_t* path) {
    Record("GetFileAttributesW", {TextWide(path)});
    captures.attributesAsked = path ? path : u"";
    if (settings.fileAttributes == NoAttributes) lastError = settings.fileAttributesError;
    return settings.fileAttributes;
}

unsigned long PlatformGetShortPathNameW(const char16_t* longPath, char16_t* shortPath,
                                        unsigned long capacity) {
    Record("GetShortPathNameW",
           {TextWide(longPath), Buffer(shortPath), std::to_string(capacity)});
    captures.shortPathAsked = longPath ? longPath : u"";
    if (settings.wideShortPathFails) return settings.wideShortPathCount.value_or(0);
    StoredWide echo{captures.shortPathAsked};
    return StoreWide(settings.wideShortPath ? settings.wideShortPath : echo,
                     settings.wideShortPathCount, shortPath, capacity);
}

bool PlatformIsLeadByte(unsigned char byte) {
    ++leadByteTests;
    if (settings.codePage == CodePage::Japanese932) {
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    }
    return false;
}

uintptr_t PlatformShellExecute(void* owner, const char* operation,
                               const char* file, const char* parameters,
                               const char* directory, int showCommand) {
    Record("ShellExecuteA", {Text(owner), Text(operation), Text(file),
                             Text(parameters), Text(directory),
                             std::to_string(showCommand)});
    captures.shellFile = file ? file : "";
    captures.shellFiles.push_back(captures.shellFile);
    lastError = settings.shellLastError;
    return settings.shellResult;
}

uintptr_t PlatformShellExecuteW(void* owner, const char16_t* operation,
                                const char16_t* file, const char16_t* parameters,
                                const char16_t* directory, int showCommand) {
    Record("ShellExecuteW", {Text(owner), TextWide(operation), TextWide(file),
                             TextWide(parameters), TextWide(directory),
                             std::to_string(showCommand)});
    captures.shellFilesWide.push_back(file ? file : u"");
    lastError = settings.shellLastError;
    return settings.shellResult;
}

unsigned long PlatformGetLastError() {
    Record("GetLastError", {});
    return lastError;
}

int PlatformMessageBox(void* owner, const char* text, const char* caption,
                       unsigned int style) {
    Record("MessageBoxA", {Text(owner), Text(text), Text(caption), Hex(style)});
    captures.noticeText = text ? text : "";
    captures.noticeCaption = caption ? caption : "";
    return 1;  // IDOK
}

unsigned long PlatformGetVersion() {
    Record("GetVersion", {});
    return settings.version;
}

namespace {

int PLATFORM_API FakeSetDefaultDllDirectories(unsigned long flags) {
    Record("SetDefaultDllDirectories", {Hex(flags)});
    return 1;
}

int PLATFORM_API FakeSetDllDirectory(const char* path) {
    Record("SetDllDirectoryA", {Text(path)});
    return 1;
}

}  // namespace

SetDefaultDllDirectoriesProc PlatformFindSetDefaultDllDirectories() {
    Record("GetProcAddress", {"kernel32", "\"SetDefaultDllDirectories\""});
    return settings.hasSetDefaultDllDirectories ? FakeSetDefaultDllDirectories : nullptr;
}

SetDllDirectoryProc PlatformFindSetDllDirectory() {
    Record("GetProcAddress", {"kernel32", "\"SetDllDirectoryA\""});
    return settings.hasSetDllDirectory ? FakeSetDllDirectory : nullptr;
}

void PlatformExitProcess(unsigned int status) {
    Record("ExitProcess", {std::to_string(status)});
    exitStatus = status;
    if (!exitJumpSet) {
        std::fprintf(stderr, "ExitProcess called outside RunSetupToExit\n");
        std::abort();
    }
    longjmp(exitJump, 1);
}
