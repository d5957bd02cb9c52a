// A fake of the platform seam for the host build. A test resets it, says
// what each platform call answers, runs launcher code and then reads the
// log of calls. Nothing here touches the real file system or shell.
#ifndef SETUP_TESTS_FAKE_PLATFORM_H
#define SETUP_TESTS_FAKE_PLATFORM_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace fake {

enum class CodePage {
    SingleByte,  // e.g. 1252: no lead bytes
    Japanese932, // Shift-JIS: lead bytes 0x81-0x9F and 0xE0-0xFC
};

// What a query stores: the bytes as given (they may hold anything, even
// zero bytes) and, when `terminated`, a zero byte after them. The fake
// never stores more than the capacity it is handed: bytes beyond it are
// dropped, and so is a terminator that would not fit.
struct Stored {
    std::string bytes;
    bool terminated = true;
};

// The same for the UTF-16 queries, in units.
struct StoredWide {
    std::u16string units;
    bool terminated = true;
};

// GetFileAttributesW's answers.
constexpr unsigned long NoAttributes = 0xFFFFFFFF;  // INVALID_FILE_ATTRIBUTES
constexpr unsigned long ArchiveAttribute = 0x20;    // an ordinary file

struct Settings {
    // nullopt: the query fails and stores nothing.
    std::optional<Stored> currentDirectory = Stored{"C:\\SETUP"};
    std::optional<Stored> shortPath = Stored{"C:\\SETUP"};
    // The counts the queries return; nullopt: the stored text's length.
    std::optional<unsigned long> currentDirectoryCount;
    std::optional<unsigned long> shortPathCount;
    // The program's own path (GetModuleFileNameW) and the current directory
    // in UTF-16 (GetCurrentDirectoryW); nullopt: the query fails. By default
    // the program lies in the current directory.
    std::optional<StoredWide> moduleFileName = StoredWide{u"C:\\SETUP\\SETUP.EXE"};
    std::optional<unsigned long> moduleFileNameCount;
    std::optional<StoredWide> currentDirectoryWide = StoredWide{u"C:\\SETUP"};
    std::optional<unsigned long> currentDirectoryWideCount;
    // GetFileAttributesW of the install file beside the program, and the
    // last error it leaves when it answers NoAttributes.
    unsigned long fileAttributes = ArchiveAttribute;
    unsigned long fileAttributesError = 0;
    // GetShortPathNameW of that file: by default (nullopt) the path as it
    // was asked, as for a path already short; wideShortPathFails: the query
    // fails and stores nothing.
    std::optional<StoredWide> wideShortPath;
    std::optional<unsigned long> wideShortPathCount;
    bool wideShortPathFails = false;
    // The result of the one shell request (ShellExecuteA or ShellExecuteW),
    // and the thread's last error as it leaves it.
    uintptr_t shellResult = 42;
    unsigned long shellLastError = 0;
    CodePage codePage = CodePage::SingleByte;
    // GetVersion: packed, major in the low byte, minor in the next.
    unsigned long version = 0x4A640000 | 10;  // Windows 10, build 19044
    bool hasSetDefaultDllDirectories = true;
    bool hasSetDllDirectory = true;
};

// GetVersion's packing of a major and minor version.
constexpr unsigned long Version(unsigned major, unsigned minor) {
    return major | (minor << 8);
}

// One platform call: the Win32 name and its arguments rendered as text.
// Pointers to the launcher's buffers appear by name ("CurrentDir",
// "TargetPath", "CurrentDirWide", "ShortPathBesideProgram", and
// "ProgramPath+6" for one inside a buffer) where a call writes into them; a
// null pointer as "null"; the texts a call reads quoted, with \r and
// non-printable bytes escaped (UTF-16 units beyond ASCII as \uXXXX);
// numbers in decimal (styles, flags and attributes in hex).
struct Call {
    std::string function;
    std::vector<std::string> arguments;
    std::string ToString() const;
};

// Forgets the log and the captures and applies `settings`.
void Reset(const Settings& settings = Settings{});

// The calls in the order they were made. Lead-byte tests are pure look-ups
// and are counted apart, so that they do not clutter the order.
const std::vector<Call>& Log();
std::string LogText();  // one call a line
int LeadByteTests();

// Byte-for-byte copies of what the launcher handed over, taken at the call.
struct Captures {
    std::string shellFile;       // the file argument of the last ShellExecuteA
    std::vector<std::string> shellFiles;  // of every ShellExecuteA, in order
    std::vector<std::u16string> shellFilesWide;  // of every ShellExecuteW
    std::u16string attributesAsked;  // GetFileAttributesW's path
    std::u16string shortPathAsked;   // GetShortPathNameW's source
    std::string noticeText;      // MessageBoxA's text, or empty
    std::string noticeCaption;   // MessageBoxA's caption, or empty
    bool buffersClearAtFirstQuery = false;  // both all zero bytes
};
const Captures& Captured();

// Runs RunSetup until it ends the process and returns the exit status.
unsigned int RunSetupToExit();

}  // namespace fake

#endif
