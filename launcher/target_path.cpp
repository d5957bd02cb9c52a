// Forms the path of the install file in the current directory's short (8.3)
// form, in the ANSI code page, so that the path handed to the shell holds no
// blanks and no long names whatever the setup folder is called. The path
// beside the program is formed in UTF-16 (launcher/beside_program.cpp).
#include "launcher/launcher.h"
#include "launcher/texts.h"
#include "platform/platform.h"

char TargetPath[PathBufferSize];
char CurrentDir[PathBufferSize];

namespace {

constexpr char Separator = '\\';

// The length of the text in `text`, never counting past the buffer's end:
// PathBufferSize when the buffer holds no terminator.
unsigned long Measure(const char* text) {
    unsigned long length = 0;
    while (length < PathBufferSize && text[length] != 0) {
        ++length;
    }
    return length;
}

// Where each character of the text starts. In the double-byte code pages
// (932, 936, 949, 950) the second byte of a character may be 0x5C, as in
// Shift-JIS "\x94\x5C"; only a walk from the start tells a trail byte from a
// real separator. Returns the position after the last separator that is a
// character of its own, or 0 when there is none.
unsigned long AfterLastSeparator(const char* text, unsigned long length) {
    unsigned long after = 0;
    for (unsigned long i = 0; i < length;) {
        // A lead byte is never 0x5C; its trail byte is stepped over.
        bool lead = PlatformIsLeadByte(static_cast<unsigned char>(text[i]));
        if (text[i] == Separator) {
            after = i + 1;
        }
        i += (lead && i + 1 < length) ? 2 : 1;
    }
    return after;
}

// Appends a separator (unless the text is empty or already ends in one) and
// the install file's name to the folder text in `path`. Returns false and
// changes nothing when the finished path would not fit in the buffer.
bool AppendInfFileName(char* path) {
    unsigned long length = Measure(path);
    bool addSeparator = length > 0 && AfterLastSeparator(path, length) != length;
    unsigned long finished = length + (addSeparator ? 1 : 0) + InfFileNameLength;
    if (finished >= PathBufferSize) {
        return false;
    }
    if (addSeparator) {
        path[length++] = Separator;
    }
    for (unsigned i = 0; i < InfFileNameLength; ++i) {
        path[length++] = InfFileName[i];
    }
    path[length] = 0;
    return true;
}

}  // namespace

void BuildTargetPath() {
    PlatformGetCurrentDirectory(PathBufferSize, CurrentDir);
    PlatformGetShortPathName(CurrentDir, TargetPath, PathBufferSize);

    // The query's returned count is not trusted; the text is measured, and
    // never past the end of the buffer. A folder too long to hold the file
    // name (or no terminator at all) gives the bare file name, as an unknown
    // folder does: the shell resolves it against the current directory.
    if (!AppendInfFileName(TargetPath)) {
        TargetPath[0] = 0;
        AppendInfFileName(TargetPath);
    }
}
