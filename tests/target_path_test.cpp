// Forming the install-file path from what the two directory queries store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/launcher.h"
#include "tests/case_name.h"
#include "tests/fake_platform.h"

namespace {

using fake::CodePage;
using fake::Stored;

// A short directory text of exactly `length` bytes made of 8.3 names,
// ending in a backslash when asked.
std::string Directory(size_t length, bool trailingBackslash) {
    std::string text = "C:";
    while (text.size() < length) {
        text += (text.size() % 9 == 2) ? '\\' : 'D';
    }
    text.resize(length);
    if (trailingBackslash) text.back() = '\\';
    else if (text.back() == '\\') text.back() = 'D';
    return text;
}

struct PathCase {
    const char* name;
    std::optional<Stored> currentDirectory;
    std::optional<Stored> shortPath;
    std::string expected;
    CodePage codePage = CodePage::SingleByte;
    std::optional<unsigned long> shortPathCount = std::nullopt;
};

std::string Bare() { return "VARNOKE.INF"; }

const PathCase kPathCases[] = {
    // Ordinary directories: one backslash between directory and name.
    {"plain directory", Stored{"C:\\SETUP"}, Stored{"C:\\SETUP"},
     "C:\\SETUP\\VARNOKE.INF"},
    {"drive root keeps its one backslash", Stored{"D:\\"}, Stored{"D:\\"},
     "D:\\VARNOKE.INF"},
    {"forward slash is not a separator", Stored{"D:/SETUP/"}, Stored{"D:/SETUP/"},
     "D:/SETUP/\\VARNOKE.INF"},
    {"case of the directory is kept", Stored{"c:\\Setup\\disk1"},
     Stored{"c:\\Setup\\disk1"}, "c:\\Setup\\disk1\\VARNOKE.INF"},
    {"UNC share", Stored{"\\\\server\\share\\CD"}, Stored{"\\\\server\\share\\CD"},
     "\\\\server\\share\\CD\\VARNOKE.INF"},

    // The short form is used, not the long one.
    {"short form differs from the long one",
     Stored{"C:\\Program Files\\Varnoke Setup"}, Stored{"C:\\PROGRA~1\\VARNOK~1"},
     "C:\\PROGRA~1\\VARNOK~1\\VARNOKE.INF"},

    // Failed queries leave the bare name.
    {"short-form query stores nothing", Stored{"C:\\SETUP"}, std::nullopt, Bare()},
    {"short-form query stores the empty text", Stored{"C:\\SETUP"}, Stored{""},
     Bare()},
    {"current directory unknown", std::nullopt, std::nullopt, Bare()},

    // The returned count plays no part, only the stored text.
    {"count smaller than the text", Stored{"C:\\SETUP"}, Stored{"C:\\SETUP"},
     "C:\\SETUP\\VARNOKE.INF", CodePage::SingleByte, 3},
    {"count larger than the buffer", Stored{"C:\\SETUP"}, Stored{"C:\\SETUP"},
     "C:\\SETUP\\VARNOKE.INF", CodePage::SingleByte, 5000},
    {"count zero", Stored{"C:\\SETUP"}, Stored{"C:\\SETUP"},
     "C:\\SETUP\\VARNOKE.INF", CodePage::SingleByte, 0},

    // At the limit: the finished path of 260 characters still fits.
    {"248 characters, no backslash", std::nullopt,
     Stored{Directory(248, false)}, Directory(248, false) + "\\VARNOKE.INF"},
    {"249 characters ending in a backslash", std::nullopt,
     Stored{Directory(249, true)}, Directory(249, true) + "VARNOKE.INF"},
    {"247 characters, no backslash", std::nullopt,
     Stored{Directory(247, false)}, Directory(247, false) + "\\VARNOKE.INF"},

    // Too long to hold the file name: the bare name, nothing written beyond.
    {"249 characters, no backslash", std::nullopt,
     Stored{Directory(249, false)}, Bare()},
    {"250 characters, no backslash", std::nullopt,
     Stored{Directory(250, false)}, Bare()},
    {"260 characters, no backslash", std::nullopt,
     Stored{Directory(260, false)}, Bare()},
    {"250 characters ending in a backslash", std::nullopt,
     Stored{Directory(250, true)}, Bare()},
    {"260 characters ending in a backslash", std::nullopt,
     Stored{Directory(260, true)}, Bare()},
    {"261 bytes with no terminator", std::nullopt,
     Stored{Directory(261, false), false}, Bare()},

    // Double-byte code page 932: a trail byte 0x5C is not a separator.
    {"932: trail byte 0x5C gets a separator",
     std::nullopt, Stored{"C:\\\x8B\x40\x94\x5C"},
     "C:\\\x8B\x40\x94\x5C\\VARNOKE.INF", CodePage::Japanese932},
    {"932: real backslash after a double-byte character",
     std::nullopt, Stored{"C:\\\x8B\x40\x94\x5C\\"},
     "C:\\\x8B\x40\x94\x5C\\VARNOKE.INF", CodePage::Japanese932},
    {"932: plain directory ending in a backslash", std::nullopt,
     Stored{"C:\\SETUP\\"}, "C:\\SETUP\\VARNOKE.INF", CodePage::Japanese932},
    {"932: drive root", std::nullopt, Stored{"D:\\"}, "D:\\VARNOKE.INF",
     CodePage::Japanese932},
    {"932: half-width katakana is one byte", std::nullopt,
     Stored{"C:\\\xB1\\"}, "C:\\\xB1\\VARNOKE.INF", CodePage::Japanese932},
    {"932: lead byte with no trail byte at the end", std::nullopt,
     Stored{"C:\\\x81"}, "C:\\\x81\\VARNOKE.INF", CodePage::Japanese932},
    {"932: 248 characters ending in a trail byte 0x5C", std::nullopt,
     Stored{Directory(246, false) + "\x94\x5C"},
     Directory(246, false) + "\x94\x5C\\VARNOKE.INF", CodePage::Japanese932},
    {"932: 249 characters ending in a trail byte 0x5C", std::nullopt,
     Stored{Directory(247, false) + "\x94\x5C"}, Bare(), CodePage::Japanese932},
    // The same bytes in a single-byte code page end in a backslash.
    {"1252: 0x5C after 0x94 is a separator", std::nullopt,
     Stored{"C:\\\x8B\x40\x94\x5C"}, "C:\\\x8B\x40\x94\x5CVARNOKE.INF"},
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class BuildTargetPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(BuildTargetPathTest, FormsThePath) {
    const PathCase& c = GetParam();
    fake::Settings settings;
    settings.currentDirectory = c.currentDirectory;
    settings.shortPath = c.shortPath;
    settings.shortPathCount = c.shortPathCount;
    settings.codePage = c.codePage;
    fake::Reset(settings);
    std::memset(CurrentDir, 0, PathBufferSize);
    std::memset(TargetPath, 0, PathBufferSize);

    BuildTargetPath();

    // Measured within the buffer: a missing terminator shows as 261.
    size_t length = strnlen(TargetPath, PathBufferSize);
    ASSERT_LT(length, PathBufferSize) << c.name << ": no terminator";
    EXPECT_EQ(std::string(TargetPath, length), c.expected) << c.name;
    EXPECT_LE(length, 260u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildTargetPathTest, ::testing::ValuesIn(kPathCases),
                         CaseName());

TEST(BuildTargetPath, AsksForTheDirectoryThenItsShortForm) {
    fake::Settings settings;
    settings.currentDirectory = Stored{"C:\\Program Files\\Varnoke Setup"};
    settings.shortPath = Stored{"C:\\PROGRA~1\\VARNOK~1"};
    fake::Reset(settings);
    std::memset(CurrentDir, 0, PathBufferSize);
    std::memset(TargetPath, 0, PathBufferSize);

    BuildTargetPath();

    EXPECT_EQ(fake::LogText(),
              "GetCurrentDirectoryA(261, CurrentDir)\n"
              "GetShortPathNameA(CurrentDir, TargetPath, 261)\n");
    // The long form stays where the first query put it; only the short form
    // reaches the finished path.
    EXPECT_STREQ(CurrentDir, "C:\\Program Files\\Varnoke Setup");
}

TEST(BuildTargetPath, TheFinishedPathOf260CharactersEndsInTheLastByte) {
    fake::Settings settings;
    settings.shortPath = Stored{Directory(248, false)};
    fake::Reset(settings);
    std::memset(CurrentDir, 0, PathBufferSize);
    std::memset(TargetPath, 0, PathBufferSize);

    BuildTargetPath();

    EXPECT_EQ(TargetPath[PathBufferSize - 1], 0);
    EXPECT_EQ(std::string(TargetPath + 249, 11), "VARNOKE.INF");
    EXPECT_EQ(TargetPath[248], '\\');
}

}  // namespace
