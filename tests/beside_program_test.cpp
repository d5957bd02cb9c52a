// A setup.exe started from another folder (the Run box, a command prompt, a
// shortcut that starts elsewhere): the launcher asks for the install file
// beside the program first, and for the one in the current directory only
// when the shell finds no file or path there; the notice appears only when
// the last request fails.
#include <gtest/gtest.h>

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/fake_platform.h"

namespace {

using fake::Stored;
using Files = std::vector<std::string>;

const char kHere[] = "C:\\SETUP\\VARNOKE.INF";  // the current directory's
const char kBeside[] = "D:\\VARNOKE.INF";       // the program's folder's

struct BesideCase {
    const char* name;
    // What the platform answers (the current directory is C:\SETUP). The
    // first request is for the file beside the program whenever the two
    // folders differ.
    std::optional<Stored> moduleFileName;
    std::optional<Stored> programFolderShortPath;
    uintptr_t firstResult;
    unsigned long firstError;
    uintptr_t secondResult;
    unsigned long secondError;
    // What the launcher does.
    Files requested;
    bool notice;
    std::optional<unsigned long> moduleFileNameCount = std::nullopt;
    std::optional<unsigned long> programFolderShortPathCount = std::nullopt;
    std::optional<Stored> shortPath = Stored{"C:\\SETUP"};
    fake::CodePage codePage = fake::CodePage::SingleByte;
    // The folder whose short form is asked for, where it matters.
    const char* folderAsked = nullptr;
};

const Stored kProgramOnD{"D:\\SETUP.EXE"};
const Stored kRootD{"D:\\"};
const std::string kLong(250, 'L');

const BesideCase kCases[] = {
    // The program's folder comes first; a file there is the one installed,
    // whatever the current directory holds.
    {"found beside the program", kProgramOnD, kRootD, 42, 0, 0, 0, {kBeside}, false},
    // Not found there: the current directory's file is asked for, once.
    {"file not found beside the program, found here", kProgramOnD, kRootD, 2, 0, 42, 0,
     {kBeside, kHere}, false},
    {"path not found beside the program, found here", kProgramOnD, kRootD, 3, 0, 42, 0,
     {kBeside, kHere}, false},
    {"found in neither", kProgramOnD, kRootD, 2, 0, 2, 0, {kBeside, kHere}, true},
    {"path not found in either", kProgramOnD, kRootD, 3, 0, 3, 0, {kBeside, kHere}, true},
    {"here, no handler", kProgramOnD, kRootD, 2, 0, 31, 0, {kBeside, kHere}, true},
    {"program in a long folder named by its short form",
     Stored{"C:\\Users\\Ann\\Downloads\\Product Setup\\setup.exe"},
     Stored{"C:\\Users\\Ann\\DOWNLO~1\\PRODUC~1\\"}, 42, 0, 0, 0,
     {"C:\\Users\\Ann\\DOWNLO~1\\PRODUC~1\\VARNOKE.INF"}, false},
    // The declined-prompt rule holds for whichever request was made last.
    {"first request declined", kProgramOnD, kRootD, 5, 1223, 42, 0, {kBeside}, false},
    {"second request declined", kProgramOnD, kRootD, 2, 0, 5, 1223, {kBeside, kHere}, false},
    {"first request cancelled with file not found", kProgramOnD, kRootD, 2, 1223, 2, 0,
     {kBeside, kHere}, true},
    {"first request's last error not taken for the second's", kProgramOnD, kRootD, 2,
     1223, 5, 0, {kBeside, kHere}, true},
    // Other refusals are not helped by another folder.
    {"missing handler", kProgramOnD, kRootD, 31, 0, 42, 0, {kBeside}, true},
    {"out of memory", kProgramOnD, kRootD, 0, 0, 42, 0, {kBeside}, true},
    {"access denied", kProgramOnD, kRootD, 5, 5, 42, 0, {kBeside}, true},
    // The program's folder is the current directory: one request.
    {"program in the current directory", Stored{"C:\\SETUP\\SETUP.EXE"},
     Stored{"C:\\SETUP\\"}, 2, 0, 42, 0, {kHere}, true},
    {"program in the current directory, found", Stored{"C:\\SETUP\\SETUP.EXE"},
     Stored{"C:\\SETUP\\"}, 42, 0, 2, 0, {kHere}, false},
    {"program in the current directory, typed in lower case",
     Stored{"c:\\setup\\setup.exe"}, Stored{"c:\\setup\\"}, 2, 0, 42, 0, {kHere}, true},
    {"program folder's short form without its backslash",
     Stored{"C:\\SETUP\\SETUP.EXE"}, Stored{"C:\\SETUP"}, 2, 0, 42, 0, {kHere}, true},
    // The program's folder cannot be had, or the path would not fit: the
    // current directory's file alone is asked for.
    {"program's file name unknown", std::nullopt, kRootD, 2, 0, 42, 0, {kHere}, true},
    {"program's file name unknown, found here", std::nullopt, kRootD, 42, 0, 2, 0, {kHere},
     false},
    {"program's file name cut short (Windows XP)", Stored{std::string(261, 'P'), false},
     kRootD, 2, 0, 42, 0, {kHere}, true},
    {"program's file name cut short, terminated", Stored{"D:\\" + std::string(257, 'P')},
     kRootD, 2, 0, 42, 0, {kHere}, true, 261},
    {"program's file name without a folder", Stored{"SETUP.EXE"}, kRootD, 2, 0, 42, 0,
     {kHere}, true},
    {"short form of the program's folder fails", kProgramOnD, std::nullopt, 2, 0, 42, 0,
     {kHere}, true},
    {"short form of the program's folder does not fit", kProgramOnD,
     Stored{"D:\\" + kLong}, 2, 0, 42, 0, {kHere}, true, std::nullopt, 300},
    {"path beside the program would not fit", kProgramOnD, Stored{"D:\\" + kLong}, 2, 0,
     42, 0, {kHere}, true},
    {"path beside the program fits exactly", kProgramOnD,
     Stored{"D:\\" + std::string(245, 'F') + "\\"}, 2, 0, 42, 0,
     {"D:\\" + std::string(245, 'F') + "\\VARNOKE.INF", kHere}, false},
    // The current directory's path is kept whole for the second request,
    // up to its last byte.
    {"current directory's path of 260 characters kept whole", kProgramOnD, kRootD, 2, 0,
     42, 0, {kBeside, "C:\\" + std::string(245, 'C') + "\\VARNOKE.INF"}, false,
     std::nullopt, std::nullopt, Stored{"C:\\" + std::string(245, 'C')}},
    // An unknown current directory gave the bare name, asked for after the
    // file beside the program.
    {"current directory unknown", kProgramOnD, kRootD, 2, 0, 42, 0,
     {kBeside, "VARNOKE.INF"}, false, std::nullopt, std::nullopt, std::nullopt},
    // Double-byte code pages: a trail byte 0x5C is not the folder's end,
    // and trail bytes are compared as they are.
    {"Shift-JIS file name whose trail byte is 0x5C", Stored{"D:\\\x94\x5C" "SETUP.EXE"},
     kRootD, 2, 0, 42, 0, {kBeside, kHere}, false, std::nullopt, std::nullopt,
     Stored{"C:\\SETUP"}, fake::CodePage::Japanese932, "D:\\"},
    {"Shift-JIS folder ending in a trail byte 0x5C", Stored{"D:\\\x94\x5C\\SETUP.EXE"},
     kRootD, 2, 0, 42, 0, {kBeside, kHere}, false, std::nullopt, std::nullopt,
     Stored{"C:\\SETUP"}, fake::CodePage::Japanese932, "D:\\\x94\x5C\\"},
    {"Shift-JIS folders differing in a trail byte's case",
     Stored{"C:\\\x83\x41\\SETUP.EXE"}, Stored{"C:\\\x83\x41\\"}, 2, 0, 42, 0,
     {"C:\\\x83\x41\\VARNOKE.INF", "C:\\\x83\x61\\VARNOKE.INF"}, false, std::nullopt,
     std::nullopt, Stored{"C:\\\x83\x61"}, fake::CodePage::Japanese932},
};

void PrintTo(const BesideCase& c, std::ostream* os) { *os << c.name; }

class BesideProgramTest : public ::testing::TestWithParam<BesideCase> {};

TEST_P(BesideProgramTest, AsksBesideTheProgramFirstAndHereOnlyWhenItCanHelp) {
    const BesideCase& c = GetParam();
    fake::Settings settings;
    settings.shortPath = c.shortPath;
    settings.codePage = c.codePage;
    settings.moduleFileName = c.moduleFileName;
    settings.moduleFileNameCount = c.moduleFileNameCount;
    settings.programFolderShortPath = c.programFolderShortPath;
    settings.programFolderShortPathCount = c.programFolderShortPathCount;
    settings.shellResult = c.firstResult;
    settings.shellLastError = c.firstError;
    settings.secondShellResult = c.secondResult;
    settings.secondShellLastError = c.secondError;
    fake::Reset(settings);

    unsigned int status = fake::RunSetupToExit();

    EXPECT_EQ(status, 0u) << c.name;
    EXPECT_EQ(fake::Captured().shellFiles, c.requested) << c.name;
    EXPECT_EQ(!fake::Captured().noticeText.empty(), c.notice) << c.name;
    if (c.folderAsked) {
        EXPECT_EQ(fake::Captured().programFolder, c.folderAsked) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BesideProgramTest, ::testing::ValuesIn(kCases), CaseName());

TEST(BesideProgram, CallsInOrderAndTheLastErrorOfTheLastRequest) {
    fake::Settings settings;
    settings.moduleFileName = Stored{"D:\\SETUP.EXE"};
    settings.programFolderShortPath = Stored{"D:\\"};
    settings.shellResult = 2;
    settings.secondShellResult = 2;
    fake::Reset(settings);

    fake::RunSetupToExit();

    // The program's folder is formed before any request; the second request
    // is the current directory's, and the last error is read after it.
    std::string log = fake::LogText();
    std::string tail = log.substr(log.find("GetShortPathNameA(CurrentDir, TargetPath"));
    EXPECT_EQ(tail.substr(0, tail.find("MessageBoxA")),
              "GetShortPathNameA(CurrentDir, TargetPath, 261)\n"
              "GetModuleFileNameA(null, CurrentDir, 261)\n"
              "GetShortPathNameA(CurrentDir, CurrentDir, 261)\n"
              "ShellExecuteA(null, \"install\", TargetPath, null, null, 1)\n"
              "ShellExecuteA(null, \"install\", TargetPath, null, null, 1)\n"
              "GetLastError()\n");
    // The program's folder is cut after its last backslash before its short
    // form is asked for.
    EXPECT_EQ(fake::Captured().programFolder, "D:\\");
    EXPECT_EQ(fake::Captured().shellFiles,
              (Files{"D:\\VARNOKE.INF", "C:\\SETUP\\VARNOKE.INF"}));
}

}  // namespace
