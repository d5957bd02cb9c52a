// Forms the path of the install file in a folder's short (8.3) form, so that
// the path handed to the shell holds no blanks and no long names whatever
// the setup folder is called: in the current directory, and in the folder of
// the program's own file, which is asked for first.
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

// Folds an ASCII letter to upper case: drive letters and names that are
// already short keep the case they were typed in.
unsigned char Fold(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Whether two paths made by the same rules from short forms name the same
// file: the same folder gives the same text but for the case of ASCII
// letters; the trail byte of a double-byte character must match exactly.
bool SamePath(const char* a, const char* b) {
    for (unsigned long i = 0; i < PathBufferSize; ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
        if (a[i] == 0) {
            return true;
        }
        if (PlatformIsLeadByte(static_cast<unsigned char>(a[i])) && a[i + 1] != 0) {
            ++i;
            if (a[i] != b[i]) {
                return false;
            }
        }
    }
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

bool BuildPathBesideProgram() {
    // The current directory's text is not needed any more: the program's
    // own path takes its buffer. A count of 0 is a failure; a count that
    // reaches the capacity means the path was cut short (Windows XP then
    // leaves no terminator at all).
    unsigned long count = PlatformGetModuleFileName(CurrentDir, PathBufferSize);
    if (count == 0 || count >= PathBufferSize) {
        return false;
    }
    unsigned long folderEnd = AfterLastSeparator(CurrentDir, Measure(CurrentDir));
    if (folderEnd == 0) {
        return false;
    }
    CurrentDir[folderEnd] = 0;

    // The folder's short form, in place (the query allows the same buffer
    // for both texts). Again a count of 0 is a failure and one that reaches
    // the capacity means the short form did not fit.
    count = PlatformGetShortPathName(CurrentDir, CurrentDir, PathBufferSize);
    if (count == 0 || count >= PathBufferSize || !AppendInfFileName(CurrentDir)) {
        return false;
    }

    if (SamePath(CurrentDir, TargetPath)) {
        return false;
    }
    SwapPaths();
    return true;
}

void SwapPaths() {
    for (unsigned long i = 0; i < PathBufferSize; ++i) {
        char kept = TargetPath[i];
        TargetPath[i] = CurrentDir[i];
        CurrentDir[i] = kept;
    }
}
