// The whole run: buffers cleared, path formed, shell asked, notice shown
// when the shell refuses, process ended with status 0.
#include <gtest/gtest.h>

#include <stdint.h>

#include <cstring>
#include <string>

#include "launcher/launcher.h"
#include "tests/case_name.h"
#include "tests/fake_platform.h"
#include "vendor_settings.h"

namespace {

using fake::Stored;

const std::string kNoticeText =
    "Cannot find file VARNOKE.INF\r"
    "\r"
    "Maybe the original file is corrupt\r"
    "or you accidentally deleted some setup files.\r"
    "\r"
    "If this problem persists, please\r"
    "contact our customer support at\r" VARNOKE_SUPPORT_EMAIL;

// The path of the current directory, then the program's own folder, both
// before the one request (the fake's program lies in the current directory,
// so the request is the current directory's).
const char kCallsBeforeNotice[] =
    "GetVersion()\n"
    "GetProcAddress(kernel32, \"SetDefaultDllDirectories\")\n"
    "SetDefaultDllDirectories(0x800)\n"
    "GetCurrentDirectoryA(261, CurrentDir)\n"
    "GetShortPathNameA(CurrentDir, TargetPath, 261)\n"
    "GetModuleFileNameW(null, ProgramPath+6, 4096)\n"
    "GetCurrentDirectoryW(261, CurrentDirWide)\n"
    "ShellExecuteA(null, \"install\", TargetPath, null, null, 1)\n";

std::string NoticeCall() {
    std::string escaped;
    for (char c : kNoticeText) escaped += (c == '\r') ? std::string("\\r") : std::string(1, c);
    return "MessageBoxA(null, \"" + escaped + "\", \"Varnoke Setup\", 0x30)\n";
}

struct ResultCase {
    const char* name;
    uintptr_t shellResult;
    bool notice;
};

const ResultCase kResultCases[] = {
    // 0 to 32: the shell refused.
    {"out of memory (0)", 0, true},
    {"file not found (2)", 2, true},
    {"path not found (3)", 3, true},
    {"no association (31)", 31, true},
    {"bound itself (32)", 32, true},
    // Above 32: the shell took the request.
    {"just above the bound (33)", 33, false},
    {"typical success (42)", 42, false},
    {"32-bit top bit set", 0x80000000u, false},
    {"all bits set", UINTPTR_MAX, false},
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class RunSetupResultTest : public ::testing::TestWithParam<ResultCase> {};

TEST_P(RunSetupResultTest, NoticeOnlyWhenTheShellRefuses) {
    const ResultCase& c = GetParam();
    fake::Settings settings;
    settings.shellResult = c.shellResult;
    fake::Reset(settings);

    unsigned int status = fake::RunSetupToExit();

    EXPECT_EQ(status, 0u) << c.name;
    std::string expected = kCallsBeforeNotice;
    // The last error is read on every refusal and only then.
    if (c.notice) expected += "GetLastError()\n" + NoticeCall();
    expected += "ExitProcess(0)\n";
    EXPECT_EQ(fake::LogText(), expected) << c.name;
    EXPECT_EQ(fake::Captured().shellFile, "C:\\SETUP\\VARNOKE.INF") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Results, RunSetupResultTest, ::testing::ValuesIn(kResultCases),
                         CaseName());

// A refusal the user chose (a declined elevation prompt or security
// warning) is not a missing file: no notice. Only that exact pair counts.
struct DeclineCase {
    const char* name;
    uintptr_t shellResult;
    unsigned long lastError;
    bool notice;
};

const DeclineCase kDeclineCases[] = {
    // SE_ERR_ACCESSDENIED with ERROR_CANCELLED: the user said no.
    {"access denied and cancelled", 5, 1223, false},
    // Access denied for any other reason keeps the notice.
    {"access denied, access denied (5)", 5, 5, true},
    {"access denied, no error set", 5, 0, true},
    {"access denied, elevation required (740)", 5, 740, true},
    {"access denied, cancelled plus one", 5, 1224, true},
    // Cancelled with any other result keeps the notice.
    {"file not found, cancelled", 2, 1223, true},
    {"out of memory, cancelled", 0, 1223, true},
    {"no association, cancelled", 31, 1223, true},
    {"bound itself, cancelled", 32, 1223, true},
    {"access denied plus one, cancelled", 6, 1223, true},
    {"access denied minus one, cancelled", 4, 1223, true},
};

void PrintTo(const DeclineCase& c, std::ostream* os) { *os << c.name; }

class RunSetupDeclineTest : public ::testing::TestWithParam<DeclineCase> {};

TEST_P(RunSetupDeclineTest, DeclinedPromptEndsQuietly) {
    const DeclineCase& c = GetParam();
    fake::Settings settings;
    settings.shellResult = c.shellResult;
    settings.shellLastError = c.lastError;
    fake::Reset(settings);

    unsigned int status = fake::RunSetupToExit();

    EXPECT_EQ(status, 0u) << c.name;
    std::string expected = kCallsBeforeNotice + std::string("GetLastError()\n");
    if (c.notice) expected += NoticeCall();
    expected += "ExitProcess(0)\n";
    EXPECT_EQ(fake::LogText(), expected) << c.name;
    EXPECT_EQ(fake::Captured().noticeText, c.notice ? kNoticeText : "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Declines, RunSetupDeclineTest, ::testing::ValuesIn(kDeclineCases),
                         CaseName());

TEST(RunSetup, AcceptedRequestNeverReadsTheLastError) {
    // A success that leaves ERROR_CANCELLED behind (the shell's internals
    // may) still shows nothing and does not look at it.
    fake::Settings settings;
    settings.shellResult = 42;
    settings.shellLastError = 1223;
    fake::Reset(settings);

    fake::RunSetupToExit();

    EXPECT_EQ(fake::LogText().find("GetLastError"), std::string::npos) << fake::LogText();
    EXPECT_TRUE(fake::Captured().noticeText.empty());
}

TEST(RunSetup, NoticeTextIsEightLinesSeparatedBySingleCarriageReturns) {
    fake::Settings settings;
    settings.shellResult = 2;
    fake::Reset(settings);

    fake::RunSetupToExit();

    const std::string& text = fake::Captured().noticeText;
    EXPECT_EQ(text, kNoticeText);
    EXPECT_EQ(fake::Captured().noticeCaption, "Varnoke Setup");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\r');

    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\r') lines.emplace_back();
        else lines.back() += c;
    }
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Cannot find file VARNOKE.INF");
    EXPECT_TRUE(lines[1].empty());
    EXPECT_TRUE(lines[4].empty());
    EXPECT_EQ(lines[7], VARNOKE_SUPPORT_EMAIL);
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        EXPECT_NE(line.front(), ' ') << line;
        EXPECT_NE(line.back(), ' ') << line;
    }
}

TEST(RunSetup, ClearsBothBuffersBeforeTheFirstQuery) {
    // Left-overs from an earlier use of the buffers must not reach the path:
    // here the short-form query stores nothing, so any byte not cleared
    // would show in the text handed to the shell.
    std::memset(CurrentDir, 'X', PathBufferSize);
    std::memset(TargetPath, 'Y', PathBufferSize);
    fake::Settings settings;
    settings.currentDirectory = std::nullopt;
    settings.shortPath = std::nullopt;
    fake::Reset(settings);

    fake::RunSetupToExit();

    EXPECT_TRUE(fake::Captured().buffersClearAtFirstQuery);
    EXPECT_EQ(fake::Captured().shellFile, "VARNOKE.INF");
}

TEST(RunSetup, ShortTextOverDirtyBufferEndsAtItsOwnTerminator) {
    std::memset(TargetPath, 'Y', PathBufferSize);
    fake::Settings settings;
    settings.shortPath = Stored{"D:\\"};
    fake::Reset(settings);

    fake::RunSetupToExit();

    EXPECT_EQ(fake::Captured().shellFile, "D:\\VARNOKE.INF");
}

TEST(RunSetup, RefusedBareNameStillShowsTheNoticeAndExitsZero) {
    // A directory too long for the finished path: the shell gets the bare
    // name, and when it refuses that too the user sees the notice.
    fake::Settings settings;
    settings.shortPath = Stored{std::string(255, 'D')};
    settings.shellResult = 3;  // path not found
    fake::Reset(settings);

    unsigned int status = fake::RunSetupToExit();

    EXPECT_EQ(fake::Captured().shellFile, "VARNOKE.INF");
    EXPECT_EQ(fake::Captured().noticeText, kNoticeText);
    EXPECT_EQ(status, 0u);
}

// Restricting the DLL search comes before everything else, and takes what
// the system offers.
struct HardeningCase {
    const char* name;
    unsigned long version;
    bool hasSetDefaultDllDirectories;
    bool hasSetDllDirectory;
    std::string calls;
};

const std::string kVersion = "GetVersion()\n";
const std::string kFindDefault = "GetProcAddress(kernel32, \"SetDefaultDllDirectories\")\n";
const std::string kFindSetDll = "GetProcAddress(kernel32, \"SetDllDirectoryA\")\n";
const std::string kSystem32Only = "SetDefaultDllDirectories(0x800)\n";
const std::string kNoCurrentDir = "SetDllDirectoryA(\"\")\n";

// What GetVersion returns: major in the low byte, minor in the next, the
// build number in bits 16 to 30 (bit 31 clear on NT).
constexpr unsigned long Packed(unsigned major, unsigned minor, unsigned long build) {
    return fake::Version(major, minor) | (build << 16);
}

const HardeningCase kHardeningCases[] = {
    // Where SetDefaultDllDirectories exists, it alone is called. Windows 10
    // tells a program without a manifest, as setup.exe is, that it is 6.2
    // build 9200.
    {"Windows 10", Packed(6, 2, 9200), true, true,
     kVersion + kFindDefault + kSystem32Only},
    {"Windows 10 reporting its own version", Packed(10, 0, 19045), true, true,
     kVersion + kFindDefault + kSystem32Only},
    {"Windows 7 with KB2533623", Packed(6, 1, 7601), true, true,
     kVersion + kFindDefault + kSystem32Only},
    // Without it, the current directory leaves the search.
    {"Windows 7 without the update", Packed(6, 1, 7600), false, true,
     kVersion + kFindDefault + kFindSetDll + kNoCurrentDir},
    // Vista never calls it, even where an update put it there.
    {"Vista with the function present", Packed(6, 0, 6002), true, true,
     kVersion + kFindSetDll + kNoCurrentDir},
    {"Vista without it", Packed(6, 0, 6000), false, true,
     kVersion + kFindSetDll + kNoCurrentDir},
    // Older systems have neither; the run goes on.
    {"XP before SP1", Packed(5, 1, 2600), false, false,
     kVersion + kFindDefault + kFindSetDll},
    {"Windows 2000", Packed(5, 0, 2195), false, false,
     kVersion + kFindDefault + kFindSetDll},
};

void PrintTo(const HardeningCase& c, std::ostream* os) { *os << c.name; }

class RunSetupHardeningTest : public ::testing::TestWithParam<HardeningCase> {};

TEST_P(RunSetupHardeningTest, RestrictsTheDllSearchFirst) {
    const HardeningCase& c = GetParam();
    fake::Settings settings;
    settings.version = c.version;
    settings.hasSetDefaultDllDirectories = c.hasSetDefaultDllDirectories;
    settings.hasSetDllDirectory = c.hasSetDllDirectory;
    fake::Reset(settings);

    unsigned int status = fake::RunSetupToExit();

    std::string expected = c.calls +
        "GetCurrentDirectoryA(261, CurrentDir)\n"
        "GetShortPathNameA(CurrentDir, TargetPath, 261)\n"
        "GetModuleFileNameW(null, ProgramPath+6, 4096)\n"
        "GetCurrentDirectoryW(261, CurrentDirWide)\n"
        "ShellExecuteA(null, \"install\", TargetPath, null, null, 1)\n"
        "ExitProcess(0)\n";
    EXPECT_EQ(fake::LogText(), expected) << c.name;
    EXPECT_EQ(status, 0u) << c.name;
    EXPECT_EQ(fake::Captured().shellFile, "C:\\SETUP\\VARNOKE.INF") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Systems, RunSetupHardeningTest, ::testing::ValuesIn(kHardeningCases),
                         CaseName());

}  // namespace
