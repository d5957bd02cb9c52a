// The rule between the two folders: when an install file exists in the
// program's own folder, no request is made for the current directory's;
// the current directory's is asked for only when the program's folder is
// known to hold none (or is the current directory). The program's folder is
// named in UTF-16, whatever it is called and however long its path.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "tests/case_name.h"
#include "tests/fake_platform.h"

namespace {

using fake::Stored;
using fake::StoredWide;
using Calls = std::vector<std::string>;
using Files = std::vector<std::string>;
using WideFiles = std::vector<std::u16string>;

// The current directory (C:\SETUP) and its install file.
const char kHere[] = "C:\\SETUP\\VARNOKE.INF";

// A folder path of `length` units under `root` made of long names, as
// Windows and Wine give the program's path: "<root>Long folder 1\...".
std::u16string LongFolder(const std::u16string& root, size_t length) {
    std::u16string path = root;
    while (path.size() < length) {
        path += u"Long folder name\\";
    }
    path.resize(length - 1);
    if (path.back() == u'\\') path.back() = u'x';
    return path + u"\\";
}

struct BesideCase {
    const char* name;
    // What the platform answers.
    std::optional<StoredWide> program = StoredWide{u"D:\\SETUP.EXE"};
    std::optional<unsigned long> programCount = std::nullopt;
    std::optional<StoredWide> currentDirectory = StoredWide{u"C:\\SETUP"};
    std::optional<unsigned long> currentDirectoryCount = std::nullopt;
    unsigned long attributes = fake::ArchiveAttribute;
    unsigned long attributesError = 0;
    std::optional<StoredWide> shortForm = std::nullopt;  // the path as asked
    bool shortFormFails = false;
    std::optional<unsigned long> shortFormCount = std::nullopt;
    uintptr_t shellResult = 42;
    unsigned long shellError = 0;
    // What the launcher does: its calls from the program's path on, the
    // path whose presence it asks, and the requests it makes.
    Calls calls = {};
    std::u16string asked = u"";
    Files here = {};
    WideFiles beside = {};
    bool notice = false;
};

// The calls of each branch, from GetModuleFileNameW to the process's end.
const Calls kRefused = {"GetModuleFileNameW", "MessageBoxA", "ExitProcess"};
const Calls kSameFolder = {"GetModuleFileNameW", "GetCurrentDirectoryW", "ShellExecuteA",
                           "ExitProcess"};
const Calls kSameFolderRefused = {"GetModuleFileNameW", "GetCurrentDirectoryW",
                                  "ShellExecuteA",      "GetLastError",
                                  "MessageBoxA",        "ExitProcess"};
const Calls kBeside = {"GetModuleFileNameW", "GetCurrentDirectoryW", "GetFileAttributesW",
                       "GetShortPathNameW", "ShellExecuteW", "ExitProcess"};
const Calls kBesideRefused = {"GetModuleFileNameW", "GetCurrentDirectoryW",
                              "GetFileAttributesW", "GetShortPathNameW",
                              "ShellExecuteW",      "GetLastError",
                              "MessageBoxA",        "ExitProcess"};
const Calls kBesideUnclear = {"GetModuleFileNameW", "GetCurrentDirectoryW",
                              "GetFileAttributesW", "GetLastError",
                              "GetShortPathNameW",  "ShellExecuteW",
                              "ExitProcess"};
const Calls kHereAfterCheck = {"GetModuleFileNameW", "GetCurrentDirectoryW",
                               "GetFileAttributesW", "GetLastError",
                               "ShellExecuteA",      "ExitProcess"};

const std::u16string kLong300 = LongFolder(u"D:\\", 300);
const std::u16string kShare300 = LongFolder(u"\\\\server\\share\\", 300);
// A folder whose install-file path is `length` units long.
std::u16string FolderForPath(size_t length) {
    return LongFolder(u"D:\\", length - 11);
}

const BesideCase kCases[] = {
    // The program's own path cannot be had: no folder is known to be safe
    // to ask, so nothing is asked and the notice appears.
    {.name = "program's path unknown", .program = std::nullopt, .calls = kRefused,
     .notice = true},
    {.name = "program's path cut short (Windows XP)",
     .program = StoredWide{std::u16string(LongPathSize, u'P'), false}, .calls = kRefused,
     .notice = true},
    {.name = "program's path cut short, terminated",
     .program = StoredWide{u"D:\\" + std::u16string(LongPathSize - 4, u'P')},
     .programCount = LongPathSize, .calls = kRefused, .notice = true},
    {.name = "program's path without a folder", .program = StoredWide{u"SETUP.EXE"},
     .calls = kRefused, .notice = true},
    {.name = "program's folder leaves no room for the file name",
     .program = StoredWide{u"D:\\" + std::u16string(LongPathSize - 12, u'F') + u"\\S"},
     .calls = kRefused, .notice = true},

    // The program's folder is the current directory: the one request is the
    // current directory's, in ANSI, as ever.
    {.name = "program in the current directory", .program = StoredWide{u"C:\\SETUP\\SETUP.EXE"},
     .calls = kSameFolder, .here = {kHere}},
    {.name = "program in the current directory, not found",
     .program = StoredWide{u"C:\\SETUP\\SETUP.EXE"}, .shellResult = 2,
     .calls = kSameFolderRefused, .here = {kHere}, .notice = true},
    {.name = "program in the current directory, in other case",
     .program = StoredWide{u"c:\\setup\\setup.exe"}, .calls = kSameFolder, .here = {kHere}},
    {.name = "program in the current directory, a root",
     .program = StoredWide{u"C:\\SETUP.EXE"}, .currentDirectory = StoredWide{u"C:\\"},
     .calls = kSameFolder, .here = {kHere}},
    {.name = "program in a Cyrillic current directory",
     .program = StoredWide{u"C:\\\u0423\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430 Acme\\SETUP.EXE"},
     .currentDirectory = StoredWide{u"C:\\\u0423\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430 Acme"},
     .calls = kSameFolder, .here = {kHere}},
    // Non-ASCII letters are compared as they are: another case is another
    // folder here (harmless: its own file is then asked for by name).
    {.name = "Cyrillic folders differing in case",
     .program = StoredWide{u"C:\\\u0423\\SETUP.EXE"}, .currentDirectory = StoredWide{u"C:\\\u0443"},
     .calls = kBeside, .asked = u"C:\\\u0423\\VARNOKE.INF", .beside = {u"C:\\\u0423\\VARNOKE.INF"}},
    {.name = "current directory a subfolder of the program's",
     .program = StoredWide{u"C:\\SETUP.EXE"}, .currentDirectory = StoredWide{u"C:\\SETUP"},
     .calls = kBeside, .asked = u"C:\\VARNOKE.INF", .beside = {u"C:\\VARNOKE.INF"}},

    // Another folder, or one that cannot be compared: the install file beside
    // the program is looked for, and handed over when it is there, whatever
    // the shell then answers.
    {.name = "file beside the program", .calls = kBeside, .asked = u"D:\\VARNOKE.INF",
     .beside = {u"D:\\VARNOKE.INF"}},
    {.name = "current directory unknown", .currentDirectory = std::nullopt, .calls = kBeside,
     .asked = u"D:\\VARNOKE.INF", .beside = {u"D:\\VARNOKE.INF"}},
    {.name = "current directory too long to compare",
     .currentDirectory = StoredWide{u"C:\\" + std::u16string(300, u'C')},
     .currentDirectoryCount = 304, .calls = kBeside, .asked = u"D:\\VARNOKE.INF",
     .beside = {u"D:\\VARNOKE.INF"}},
    {.name = "file beside the program, shell says not found", .shellResult = 2,
     .calls = kBesideRefused, .asked = u"D:\\VARNOKE.INF", .beside = {u"D:\\VARNOKE.INF"},
     .notice = true},
    {.name = "file beside the program, path not found", .shellResult = 3,
     .calls = kBesideRefused, .asked = u"D:\\VARNOKE.INF", .beside = {u"D:\\VARNOKE.INF"},
     .notice = true},
    {.name = "file beside the program, no handler", .shellResult = 31,
     .calls = kBesideRefused, .asked = u"D:\\VARNOKE.INF", .beside = {u"D:\\VARNOKE.INF"},
     .notice = true},
    {.name = "file beside the program, prompt declined", .shellResult = 5,
     .shellError = 1223,
     .calls = {"GetModuleFileNameW", "GetCurrentDirectoryW", "GetFileAttributesW",
               "GetShortPathNameW", "ShellExecuteW", "GetLastError", "ExitProcess"},
     .asked = u"D:\\VARNOKE.INF", .beside = {u"D:\\VARNOKE.INF"}},
    {.name = "program in a long folder named by its short form",
     .program = StoredWide{u"C:\\Users\\Ann\\Downloads\\Product Setup\\setup.exe"},
     .shortForm = StoredWide{u"C:\\Users\\Ann\\DOWNLO~1\\PRODUC~1\\VARNOKE.INF"},
     .calls = kBeside, .asked = u"C:\\Users\\Ann\\Downloads\\Product Setup\\VARNOKE.INF",
     .beside = {u"C:\\Users\\Ann\\DOWNLO~1\\PRODUC~1\\VARNOKE.INF"}},
    {.name = "Cyrillic folder on a Western code page",
     .program = StoredWide{u"D:\\\u0423\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430 Acme\\SETUP.EXE"},
     .shortForm = StoredWide{u"D:\\8F3A~1\\VARNOKE.INF"}, .calls = kBeside,
     .asked = u"D:\\\u0423\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430 Acme\\VARNOKE.INF",
     .beside = {u"D:\\8F3A~1\\VARNOKE.INF"}},
    {.name = "Chinese folder without a short name",
     .program = StoredWide{u"D:\\Acme \u5B89\u88C5\\SETUP.EXE"}, .calls = kBeside,
     .asked = u"D:\\Acme \u5B89\u88C5\\VARNOKE.INF",
     .beside = {u"D:\\Acme \u5B89\u88C5\\VARNOKE.INF"}},
    {.name = "short form fails: the long form", .shortFormFails = true, .calls = kBeside,
     .asked = u"D:\\VARNOKE.INF", .beside = {u"D:\\VARNOKE.INF"}},
    {.name = "short form does not fit: the long form",
     .shortForm = StoredWide{u"D:\\SHORT\\VARNOKE.INF"}, .shortFormCount = LongPathSize,
     .calls = kBeside, .asked = u"D:\\VARNOKE.INF", .beside = {u"D:\\VARNOKE.INF"}},
    // A short form is taken only when it ends in the file's own name.
    {.name = "short form cut short: the long form",
     .program = StoredWide{kLong300 + u"SETUP.EXE"},
     .shortForm = StoredWide{u"\\\\?\\D:\\LONGFO~1\\VARNOKE.IN"}, .calls = kBeside,
     .asked = u"\\\\?\\" + kLong300 + u"VARNOKE.INF", .beside = {kLong300 + u"VARNOKE.INF"}},
    {.name = "short form naming another file: the long form",
     .shortForm = StoredWide{u"D:\\XVARNOKE.INF"}, .calls = kBeside,
     .asked = u"D:\\VARNOKE.INF", .beside = {u"D:\\VARNOKE.INF"}},
    {.name = "short form of the bare name: the long form",
     .shortForm = StoredWide{u"VARNOKE.INF"}, .calls = kBeside,
     .asked = u"D:\\VARNOKE.INF", .beside = {u"D:\\VARNOKE.INF"}},
    {.name = "short form in lower case taken",
     .program = StoredWide{u"D:\\Product Setup\\SETUP.EXE"},
     .shortForm = StoredWide{u"d:\\produc~1\\varnoke.inf"}, .calls = kBeside,
     .asked = u"D:\\Product Setup\\VARNOKE.INF", .beside = {u"d:\\produc~1\\varnoke.inf"}},
    {.name = "short form without a terminator: the long form",
     .shortForm = StoredWide{std::u16string(LongPathSize, u'S'), false}, .shortFormCount = 20,
     .calls = kBeside, .asked = u"D:\\VARNOKE.INF", .beside = {u"D:\\VARNOKE.INF"}},

    // Paths of 260 units and more are asked for with the prefix, and
    // handed to the shell without it.
    {.name = "install-file path of 259 units: no prefix",
     .program = StoredWide{FolderForPath(259) + u"SETUP.EXE"}, .calls = kBeside,
     .asked = FolderForPath(259) + u"VARNOKE.INF",
     .beside = {FolderForPath(259) + u"VARNOKE.INF"}},
    {.name = "install-file path of 260 units: prefixed",
     .program = StoredWide{FolderForPath(260) + u"SETUP.EXE"}, .shortFormFails = true,
     .calls = kBeside, .asked = u"\\\\?\\" + FolderForPath(260) + u"VARNOKE.INF",
     .beside = {FolderForPath(260) + u"VARNOKE.INF"}},
    {.name = "program's path over 260 units, short form prefixed",
     .program = StoredWide{kLong300 + u"SETUP.EXE"},
     .shortForm = StoredWide{u"\\\\?\\D:\\LONGFO~1\\VARNOKE.INF"}, .calls = kBeside,
     .asked = u"\\\\?\\" + kLong300 + u"VARNOKE.INF", .beside = {u"D:\\LONGFO~1\\VARNOKE.INF"}},
    {.name = "program's path over 260 units, short form unprefixed",
     .program = StoredWide{kLong300 + u"SETUP.EXE"},
     .shortForm = StoredWide{u"D:\\LONGFO~1\\VARNOKE.INF"}, .calls = kBeside,
     .asked = u"\\\\?\\" + kLong300 + u"VARNOKE.INF", .beside = {u"D:\\LONGFO~1\\VARNOKE.INF"}},
    {.name = "program's path over 260 units, no short form",
     .program = StoredWide{kLong300 + u"SETUP.EXE"}, .shortFormFails = true,
     .shellResult = 2, .calls = kBesideRefused,
     .asked = u"\\\\?\\" + kLong300 + u"VARNOKE.INF", .beside = {kLong300 + u"VARNOKE.INF"},
     .notice = true},
    {.name = "share path over 260 units, short form",
     .program = StoredWide{kShare300 + u"SETUP.EXE"},
     .shortForm = StoredWide{u"\\\\?\\UNC\\server\\share\\LONGFO~1\\VARNOKE.INF"},
     .calls = kBeside, .asked = u"\\\\?\\UNC\\" + kShare300.substr(2) + u"VARNOKE.INF",
     .beside = {u"\\\\server\\share\\LONGFO~1\\VARNOKE.INF"}},
    {.name = "share path over 260 units, no short form",
     .program = StoredWide{kShare300 + u"SETUP.EXE"}, .shortFormFails = true,
     .calls = kBeside, .asked = u"\\\\?\\UNC\\" + kShare300.substr(2) + u"VARNOKE.INF",
     .beside = {kShare300 + u"VARNOKE.INF"}},
    {.name = "path already prefixed",
     .program = StoredWide{u"\\\\?\\" + kLong300 + u"SETUP.EXE"}, .calls = kBeside,
     .asked = u"\\\\?\\" + kLong300 + u"VARNOKE.INF",
     .beside = {u"\\\\?\\" + kLong300 + u"VARNOKE.INF"}},

    // Known to hold none: then, and only then, the current directory's.
    {.name = "file not found beside the program", .attributes = fake::NoAttributes,
     .attributesError = 2, .calls = kHereAfterCheck, .asked = u"D:\\VARNOKE.INF",
     .here = {kHere}},
    {.name = "path not found beside the program", .attributes = fake::NoAttributes,
     .attributesError = 3, .calls = kHereAfterCheck, .asked = u"D:\\VARNOKE.INF",
     .here = {kHere}},
    {.name = "not found in either", .attributes = fake::NoAttributes, .attributesError = 2,
     .shellResult = 2,
     .calls = {"GetModuleFileNameW", "GetCurrentDirectoryW", "GetFileAttributesW",
               "GetLastError", "ShellExecuteA", "GetLastError", "MessageBoxA",
               "ExitProcess"},
     .asked = u"D:\\VARNOKE.INF", .here = {kHere}, .notice = true},
    {.name = "not found in a long folder beside the program",
     .program = StoredWide{kLong300 + u"SETUP.EXE"}, .attributes = fake::NoAttributes,
     .attributesError = 2, .calls = kHereAfterCheck,
     .asked = u"\\\\?\\" + kLong300 + u"VARNOKE.INF", .here = {kHere}},
    {.name = "not found beside the program, prompt declined here",
     .attributes = fake::NoAttributes, .attributesError = 2, .shellResult = 5,
     .shellError = 1223,
     .calls = {"GetModuleFileNameW", "GetCurrentDirectoryW", "GetFileAttributesW",
               "GetLastError", "ShellExecuteA", "GetLastError", "ExitProcess"},
     .asked = u"D:\\VARNOKE.INF", .here = {kHere}},
    // Any other failure leaves the file possibly there: it is asked for.
    {.name = "access denied beside the program", .attributes = fake::NoAttributes,
     .attributesError = 5, .calls = kBesideUnclear, .asked = u"D:\\VARNOKE.INF",
     .beside = {u"D:\\VARNOKE.INF"}},
    {.name = "drive not ready beside the program", .attributes = fake::NoAttributes,
     .attributesError = 21, .calls = kBesideUnclear, .asked = u"D:\\VARNOKE.INF",
     .beside = {u"D:\\VARNOKE.INF"}},
    {.name = "name too long beside the program", .attributes = fake::NoAttributes,
     .attributesError = 206, .calls = kBesideUnclear, .asked = u"D:\\VARNOKE.INF",
     .beside = {u"D:\\VARNOKE.INF"}},
    // Something of that name that is a folder is still not "none".
    {.name = "a folder named like the install file", .attributes = 0x10, .shellResult = 2,
     .calls = kBesideRefused, .asked = u"D:\\VARNOKE.INF", .beside = {u"D:\\VARNOKE.INF"},
     .notice = true},
};

void PrintTo(const BesideCase& c, std::ostream* os) { *os << c.name; }

Calls CallNames() {
    Calls names;
    for (const fake::Call& call : fake::Log()) names.push_back(call.function);
    return names;
}

class BesideProgramTest : public ::testing::TestWithParam<BesideCase> {};

TEST_P(BesideProgramTest, AsksTheCurrentDirectoryOnlyWhenTheProgramsFolderHoldsNone) {
    const BesideCase& c = GetParam();
    fake::Settings settings;
    settings.moduleFileName = c.program;
    settings.moduleFileNameCount = c.programCount;
    settings.currentDirectoryWide = c.currentDirectory;
    settings.currentDirectoryWideCount = c.currentDirectoryCount;
    settings.fileAttributes = c.attributes;
    settings.fileAttributesError = c.attributesError;
    settings.wideShortPath = c.shortForm;
    settings.wideShortPathFails = c.shortFormFails;
    settings.wideShortPathCount = c.shortFormCount;
    settings.shellResult = c.shellResult;
    settings.shellLastError = c.shellError;
    fake::Reset(settings);

    unsigned int status = fake::RunSetupToExit();

    EXPECT_EQ(status, 0u);
    Calls names = CallNames();
    Calls tail(std::find(names.begin(), names.end(), "GetModuleFileNameW"), names.end());
    EXPECT_EQ(tail, c.calls) << fake::LogText();
    EXPECT_EQ(fake::Captured().attributesAsked, c.asked);
    EXPECT_EQ(fake::Captured().shellFiles, c.here);
    EXPECT_EQ(fake::Captured().shellFilesWide, c.beside);
    EXPECT_EQ(!fake::Captured().noticeText.empty(), c.notice);
    // The short form is asked of the very path whose presence was asked.
    if (std::find(tail.begin(), tail.end(), "GetShortPathNameW") != tail.end()) {
        EXPECT_EQ(fake::Captured().shortPathAsked, c.asked);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BesideProgramTest, ::testing::ValuesIn(kCases), CaseName());

TEST(BesideProgram, CallsAndTheirArguments) {
    fake::Settings settings;
    settings.moduleFileName = StoredWide{u"D:\\SETUP.EXE"};
    settings.wideShortPath = StoredWide{u"D:\\VARNOKE.INF"};
    settings.shellResult = 2;
    fake::Reset(settings);

    fake::RunSetupToExit();

    std::string log = fake::LogText();
    std::string tail = log.substr(log.find("GetCurrentDirectoryA"));
    EXPECT_EQ(tail.substr(0, tail.find("MessageBoxA")),
              "GetCurrentDirectoryA(261, CurrentDir)\n"
              "GetShortPathNameA(CurrentDir, TargetPath, 261)\n"
              "GetModuleFileNameW(null, ProgramPath+6, 4096)\n"
              "GetCurrentDirectoryW(261, CurrentDirWide)\n"
              "GetFileAttributesW(\"D:\\VARNOKE.INF\")\n"
              "GetShortPathNameW(\"D:\\VARNOKE.INF\", ShortPathBesideProgram, 4096)\n"
              "ShellExecuteW(null, \"install\", \"D:\\VARNOKE.INF\", null, null, 1)\n"
              "GetLastError()\n");
}

TEST(BesideProgram, PrefixRoomIsLeftUntouchedWhenNotNeeded) {
    // A short path is asked for as it is, from where the program's path
    // starts: nothing is written in front of it.
    for (unsigned long i = 0; i < LongPrefixRoom; ++i) ProgramPath[i] = u'#';
    fake::Settings settings;
    settings.moduleFileName = StoredWide{u"D:\\SETUP.EXE"};
    fake::Reset(settings);

    fake::RunSetupToExit();

    EXPECT_EQ(std::u16string(ProgramPath, LongPrefixRoom), std::u16string(LongPrefixRoom, u'#'));
    EXPECT_EQ(fake::Captured().attributesAsked, u"D:\\VARNOKE.INF");
}

}  // namespace
