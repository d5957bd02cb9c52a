// libFuzzer target: the two path routines. BuildTargetPath over any
// short-form text the platform could store, in a single-byte or the
// Shift-JIS code page; and the whole run over any program path
// GetModuleFileNameW could store, of any length, with the install file
// there or not.
//
// Input: one byte of flags, then the mode's bytes.
//   bit 3 clear: the bytes the short-form query stores (the fake keeps at
//     most the 261 the buffer holds).
//     bit 0: code page 932 instead of a single-byte one
//     bit 1: the query stores no terminator after the bytes
//     bit 2: the current-directory query fails as well
//   bit 3 set: a byte R, then UTF-16 units (two bytes each, low first) up to
//     a unit 0xFFFF; the program's path is those units (R & 7) + 1 times
//     over, so that short inputs reach paths longer than 260 units. The units after the 0xFFFF are the
//     short form GetShortPathNameW stores.
//     bit 1: the program's path has no terminator
//     bit 4: nothing of the install file's name beside the program
//     bit 5: the short-form query fails
//     bit 6: the short-form query stores the fuzzed units (else it echoes)
//     bit 7: the current directory is the program's folder
// Built with AddressSanitizer, so any access outside the buffers ends the
// run; the checks below are on the texts handed over.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher.h"
#include "platform/platform.h"
#include "tests/fake_platform.h"

namespace {

constexpr char kName[] = "VARNOKE.INF";
constexpr size_t kNameLength = sizeof(kName) - 1;

// Whether the text's last character is a backslash of its own, by the
// fake's lead-byte rule for the code page the input chose.
bool EndsInBackslash(const std::string& text) {
    size_t i = 0, last = 0;
    while (i < text.size()) {
        last = i;
        bool lead = PlatformIsLeadByte(static_cast<unsigned char>(text[i]));
        i += (lead && i + 1 < text.size()) ? 2 : 1;
    }
    return !text.empty() && text[last] == '\\';
}

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// What the launcher must ask GetFileAttributesW for, worked out apart from
// it: the folder of the program's path (to its last backslash), the file's
// name, and the "\\?\" prefix when the result is 260 units or more.
std::u16string ExpectedAsked(const std::u16string& program) {
    size_t end = program.rfind(u'\\');
    std::u16string path = program.substr(0, end + 1);
    for (const char* c = kName; *c; ++c) path += static_cast<char16_t>(*c);
    if (path.size() < 260 || path.rfind(u"\\\\?\\", 0) == 0 ||
        path.rfind(u"\\\\.\\", 0) == 0) {
        return path;
    }
    if (path.rfind(u"\\\\", 0) == 0) return u"\\\\?\\UNC\\" + path.substr(2);
    if (path.size() >= 3 && path[1] == u':' && path[2] == u'\\') return u"\\\\?\\" + path;
    return path;
}

bool SameFolder(std::u16string folder, std::u16string current) {
    auto fold = [](std::u16string text) {
        for (char16_t& c : text) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        }
        if (!text.empty() && text.back() == u'\\') text.pop_back();
        return text;
    };
    return fold(folder) == fold(current);
}

int FuzzBesideProgram(uint8_t flags, const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Up to eight times over: past the 260 units where the prefix starts.
    // The capacity's end (32,768 units) is left to the unit tests: runs of
    // that length would take most of the fuzzing time.
    const size_t repeats = (data[0] & 7) + 1;
    std::u16string unit, shortForm;
    std::u16string* into = &unit;
    for (size_t i = 1; i + 1 < size; i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0xFFFF && into == &unit) {
            into = &shortForm;
            continue;
        }
        into->push_back(c);
    }
    std::u16string program;
    for (size_t i = 0; i < repeats; ++i) program += unit;

    fake::Settings settings;
    settings.moduleFileName = fake::StoredWide{program, !(flags & 2)};
    // What the query leaves: at most the capacity, up to its first zero.
    std::u16string stored = program.substr(0, std::min<size_t>(program.size(), LongPathSize - 1));
    stored = stored.substr(0, std::min(stored.find(u'\0'), stored.size()));
    size_t folderEnd = stored.rfind(u'\\');
    if (flags & 0x80) {
        settings.currentDirectoryWide =
            fake::StoredWide{folderEnd == std::u16string::npos ? u"" : stored.substr(0, folderEnd + 1)};
    }
    if (flags & 0x10) {
        settings.fileAttributes = fake::NoAttributes;
        settings.fileAttributesError = 2;
    }
    settings.wideShortPathFails = flags & 0x20;
    if (flags & 0x40) settings.wideShortPath = fake::StoredWide{shortForm};
    fake::Reset(settings);

    fake::RunSetupToExit();

    const fake::Captures& seen = fake::Captured();
    size_t requests = seen.shellFiles.size() + seen.shellFilesWide.size();
    // The launcher takes the path when the query's count (the units it
    // stored, at most the capacity) is below the capacity and the text up
    // to its first zero names a folder with room for the file's name.
    size_t count = std::min<size_t>(program.size(), LongPathSize);
    bool usable = count != 0 && count < LongPathSize && folderEnd != std::u16string::npos &&
                  folderEnd + 1 + kNameLength < LongPathSize;
    if (!usable) {
        Check(requests == 0, "no request without the program's path");
        Check(!seen.noticeText.empty(), "the notice without the program's path");
        return 0;
    }
    Check(requests == 1, "exactly one request");
    bool same = SameFolder(stored.substr(0, folderEnd + 1), settings.currentDirectoryWide->units) &&
                settings.currentDirectoryWide->units.size() < PathBufferSize;
    if (same) {
        Check(seen.shellFiles.size() == 1, "the current directory's request in its own folder");
        return 0;
    }
    Check(seen.attributesAsked == ExpectedAsked(stored), "the install file beside the program asked");
    if (flags & 0x10) {
        Check(seen.shellFiles.size() == 1, "the current directory's file when none is beside");
        return 0;
    }
    // The file is there: never the current directory's.
    Check(seen.shellFilesWide.size() == 1, "the file beside the program requested");
    const std::u16string& handed = seen.shellFilesWide[0];
    if ((flags & 0x20) || !(flags & 0x40)) {
        // The long form, or its echo, without the prefix the launcher added.
        std::u16string plain = stored.substr(0, folderEnd + 1);
        for (const char* c = kName; *c; ++c) plain += static_cast<char16_t>(*c);
        Check(handed == plain, "the long form handed over without an added prefix");
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    if (flags & 8) return FuzzBesideProgram(flags, data + 1, size - 1);
    const bool japanese = flags & 1;
    fake::Settings settings;
    settings.codePage = japanese ? fake::CodePage::Japanese932 : fake::CodePage::SingleByte;
    if (flags & 4) settings.currentDirectory = std::nullopt;
    settings.shortPath = fake::Stored{
        std::string(reinterpret_cast<const char*>(data + 1), size - 1), !(flags & 2)};
    fake::Reset(settings);
    std::memset(CurrentDir, 0, PathBufferSize);
    std::memset(TargetPath, 0, PathBufferSize);

    BuildTargetPath();

    // What the query left: its bytes up to the first zero, within the buffer.
    std::string stored(reinterpret_cast<const char*>(data + 1),
                       std::min<size_t>(size - 1, PathBufferSize));
    stored.resize(strnlen(stored.c_str(), stored.size()));

    size_t length = strnlen(TargetPath, PathBufferSize);
    Check(length < PathBufferSize, "zero-terminated within the buffer");
    Check(length <= 260, "at most 260 characters");
    std::string result(TargetPath, length);
    Check(length >= kNameLength && result.compare(length - kNameLength, kNameLength, kName) == 0,
          "ends in VARNOKE.INF");

    std::string joined = stored;
    if (!stored.empty() && !EndsInBackslash(stored)) joined += '\\';
    joined += kName;
    if (result == kName) {
        Check(stored.empty() || joined.size() > 260,
              "the bare name only for an empty or too long directory");
    } else {
        Check(result == joined, "the stored text, one separator, the name");
    }
    return 0;
}
