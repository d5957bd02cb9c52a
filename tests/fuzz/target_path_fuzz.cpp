// libFuzzer target: BuildTargetPath over any short-form text the platform
// could store, in a single-byte or the Shift-JIS code page.
//
// Input: one byte of flags, then the bytes the short-form query stores
// (the fake keeps at most the 261 the buffer holds).
//   bit 0: code page 932 instead of a single-byte one
//   bit 1: the query stores no terminator after the bytes
//   bit 2: the current-directory query fails as well
// Built with AddressSanitizer, so any access outside the two buffers ends
// the run; the checks below are on the finished text.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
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
