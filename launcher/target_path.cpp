// Forms the path of the install file in the current directory, in the
// directory's short (8.3) form, so that the path handed to the shell holds
// no blanks and no long names whatever the setup folder is called.
#include "launcher/launcher.h"
#include "launcher/texts.h"
#include "platform/platform.h"

char TargetPath[PathBufferSize];
char CurrentDir[PathBufferSize];

namespace {

constexpr char Separator = '\\';

// Whether the text of `length` bytes ends in a backslash that is a character
// of its own. In the double-byte code pages (932, 936, 949, 950) the second
// byte of a character may be 0x5C, as in Shift-JIS "\x94\x5C"; only a walk
// from the start tells a trail byte from a real separator.
bool EndsInSeparator(const char* text, unsigned long length) {
    unsigned long lastStart = 0;
    for (unsigned long i = 0; i < length;) {
        lastStart = i;
        bool lead = PlatformIsLeadByte(static_cast<unsigned char>(text[i]));
        i += (lead && i + 1 < length) ? 2 : 1;
    }
    return text[lastStart] == Separator;
}

}  // namespace

void BuildTargetPath() {
    PlatformGetCurrentDirectory(PathBufferSize, CurrentDir);
    PlatformGetShortPathName(CurrentDir, TargetPath, PathBufferSize);

    // The query's returned count is not trusted; the text is measured, and
    // never past the end of the buffer.
    unsigned long length = 0;
    while (length < PathBufferSize && TargetPath[length] != 0) {
        ++length;
    }

    bool addSeparator = length > 0 && !EndsInSeparator(TargetPath, length);
    unsigned long finished = length + (addSeparator ? 1 : 0) + InfFileNameLength;
    if (finished >= PathBufferSize) {
        // Too long to hold the file name (or no terminator at all): name the
        // bare file, as when the directory is unknown. The shell resolves it
        // against the current directory.
        length = 0;
        addSeparator = false;
    }

    if (addSeparator) {
        TargetPath[length++] = Separator;
    }
    for (unsigned i = 0; i < InfFileNameLength; ++i) {
        TargetPath[length++] = InfFileName[i];
    }
    TargetPath[length] = 0;
}
