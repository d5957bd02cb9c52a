// The install file beside the program: its path formed in UTF-16 from the
// program's own path, so that a folder named in any script (Cyrillic,
// Chinese on a Western code page) and a path of any length are named as
// they are; whether the file is there; and the form the shell is handed.
// Nothing here goes through the ANSI code page.
#include "launcher/launcher.h"
#include "launcher/texts.h"
#include "platform/platform.h"

char16_t ProgramPath[LongPrefixRoom + LongPathSize];
char16_t ShortPathBesideProgram[LongPathSize];
char16_t CurrentDirWide[PathBufferSize];

namespace {

constexpr char16_t Separator = u'\\';
// The longest path the calls take without the "\\?\" prefix, terminator
// included (MAX_PATH).
constexpr unsigned long ShortLimit = 260;
// INVALID_FILE_ATTRIBUTES, and the two errors that say the file is not
// there: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND.
constexpr unsigned long NoAttributes = 0xFFFFFFFF;
constexpr unsigned long ErrorFileNotFound = 2;
constexpr unsigned long ErrorPathNotFound = 3;

// Where the program's path starts: the units in front are the prefix's.
char16_t* const Path = ProgramPath + LongPrefixRoom;

// What BuildPathBesideProgram found, for the routines after it: the
// folder's length up to and with its last separator, and the install
// file's path's.
unsigned long folderLength;
unsigned long pathLength;
// Where the text handed to GetFileAttributesW and GetShortPathNameW
// starts, and how many units of prefix precede Path there (0, 4 or 6).
const char16_t* queried;
unsigned long prefixAdded;

// The length of the text in `text`, never counting past `size` units:
// `size` when there is no terminator within them.
unsigned long Measure(const char16_t* text, unsigned long size) {
    const char16_t* end = text;
    while (end < text + size && *end != 0) {
        ++end;
    }
    return static_cast<unsigned long>(end - text);
}

bool StartsWith(const char16_t* text, const char16_t* head) {
    for (; *head != 0; ++text, ++head) {
        if (*text != *head) {
            return false;
        }
    }
    return true;
}

// Folds an ASCII letter to upper case; every other unit stays as it is, so
// that the comparison does not depend on the code page or the locale.
char16_t Fold(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Puts the prefix that lifts the 260-character limit in front of the
// install file's path when the path needs it and has none: "\\?\C:\..." for
// a drive, "\\?\UNC\server\share\..." for a share (written over the share's
// leading "\\", which ShellPathBesideProgram puts back). Other forms
// ("\\?\...", "\\.\...") are taken as they are.
void AddLongPrefixWhereNeeded() {
    queried = Path;
    prefixAdded = 0;
    if (pathLength < ShortLimit || StartsWith(Path, u"\\\\?\\") ||
        StartsWith(Path, u"\\\\.\\")) {
        return;
    }
    const char16_t* prefix;
    if (StartsWith(Path, u"\\\\")) {
        prefixAdded = 6;
        prefix = u"\\\\?\\UNC\\";
    } else if (pathLength >= 3 && Path[1] == u':' && Path[2] == Separator) {
        prefixAdded = 4;
        prefix = u"\\\\?\\";
    } else {
        return;
    }
    char16_t* start = Path - prefixAdded;
    for (unsigned long i = 0; prefix[i] != 0; ++i) {
        start[i] = prefix[i];
    }
    queried = start;
}

}  // namespace

bool BuildPathBesideProgram() {
    // A count that reaches the capacity (the path was cut short; Windows XP
    // then stores no terminator) or a failure (0) is a refusal: a path cut
    // short names another folder.
    unsigned long count = PlatformGetModuleFileNameW(Path, LongPathSize);
    if (count == 0 || count >= LongPathSize) {
        return false;
    }
    // The text is measured, never past what the query may have stored.
    unsigned long length = Measure(Path, count);
    folderLength = 0;
    for (unsigned long i = 0; i < length; ++i) {
        if (Path[i] == Separator) {
            folderLength = i + 1;
        }
    }
    // A path without a folder, or one whose folder leaves no room for the
    // file name and a terminator.
    if (folderLength == 0 || folderLength + InfFileNameLength >= LongPathSize) {
        return false;
    }
    pathLength = folderLength;
    for (unsigned i = 0; i < InfFileNameLength; ++i) {
        Path[pathLength++] = static_cast<char16_t>(InfFileName[i]);
    }
    Path[pathLength] = 0;
    return true;
}

bool ProgramFolderIsCurrentDirectory() {
    unsigned long count = PlatformGetCurrentDirectoryW(PathBufferSize, CurrentDirWide);
    if (count == 0 || count >= PathBufferSize) {
        return false;
    }
    unsigned long length = Measure(CurrentDirWide, count);
    // The folder's text ends in its separator; the current directory's only
    // when it is a root ("C:\").
    if (length > 0 && CurrentDirWide[length - 1] == Separator) {
        --length;
    }
    if (length != folderLength - 1) {
        return false;
    }
    for (unsigned long i = 0; i < length; ++i) {
        if (Fold(Path[i]) != Fold(CurrentDirWide[i])) {
            return false;
        }
    }
    return true;
}

bool InstallFileMayBeBesideProgram() {
    AddLongPrefixWhereNeeded();
    if (PlatformGetFileAttributesW(queried) != NoAttributes) {
        return true;
    }
    // Only "not there" lets the other folder be asked; any other failure
    // (access denied, a drive not ready, a share that does not answer)
    // leaves the file possibly there.
    unsigned long error = PlatformGetLastError();
    return error != ErrorFileNotFound && error != ErrorPathNotFound;
}

const char16_t* ShellPathBesideProgram() {
    unsigned long count =
        PlatformGetShortPathNameW(queried, ShortPathBesideProgram, LongPathSize);
    // The long form unprefixed: the share's leading "\\" put back.
    if (prefixAdded == 6) {
        Path[0] = Separator;
        Path[1] = Separator;
    }
    // The short form is taken only when it is whole: within the buffer, and
    // ending in the file's own name (an 8.3 name is its own short name). A
    // text cut short would name something else, which the shell would then
    // be asked to install.
    if (count == 0 || count >= LongPathSize) {
        return Path;
    }
    unsigned long length = Measure(ShortPathBesideProgram, LongPathSize);
    if (length == LongPathSize || length <= InfFileNameLength ||
        ShortPathBesideProgram[length - InfFileNameLength - 1] != Separator) {
        return Path;
    }
    for (unsigned i = 0; i < InfFileNameLength; ++i) {
        if (Fold(ShortPathBesideProgram[length - InfFileNameLength + i]) !=
            Fold(static_cast<char16_t>(InfFileName[i]))) {
            return Path;
        }
    }
    // The short form keeps the prefix it was asked with; the shell is
    // handed the path without it, as a user would type it.
    char16_t* shortForm = ShortPathBesideProgram;
    if (prefixAdded == 4 && StartsWith(shortForm, u"\\\\?\\")) {
        return shortForm + 4;
    }
    if (prefixAdded == 6 && StartsWith(shortForm, u"\\\\?\\UNC\\")) {
        shortForm[6] = Separator;
        shortForm[7] = Separator;
        return shortForm + 6;
    }
    return shortForm;
}
