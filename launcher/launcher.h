// The launcher: the run routine, the routines that form the install file's
// paths, and the buffers they share.
#ifndef SETUP_LAUNCHER_LAUNCHER_H
#define SETUP_LAUNCHER_LAUNCHER_H

// 260 characters and a terminating zero byte: the size of the two ANSI
// buffers and the capacity handed to both ANSI path queries.
constexpr unsigned long PathBufferSize = 261;

// The current directory's install file, "<short current directory>\VARNOKE.INF"
// in the ANSI code page: first the short form of the current directory,
// then, in place, the finished path that ShellExecuteA is handed.
extern char TargetPath[PathBufferSize];
// The current directory as GetCurrentDirectoryA reports it; read only by
// the short-form query that fills TargetPath.
extern char CurrentDir[PathBufferSize];

// The size of the UTF-16 path buffers: paths of up to 4,095 units and a
// terminator, far beyond the 260 of the ANSI calls and deeper than any
// setup folder. Windows allows 32,767; a program's path longer than the
// buffer is refused (the notice), never taken cut short. The buffers stay
// small so that the image, and the addresses a check of its code has to
// tell from other bytes, stay small too.
constexpr unsigned long LongPathSize = 4096;
// Units kept free in front of the program's path for the prefix that lifts
// the 260-character limit: "\\?\" in front of "C:\...", "\\?\UNC\" in
// place of the "\\" of "\\server\share\...".
constexpr unsigned long LongPrefixRoom = 6;

// The program's own path as GetModuleFileNameW stores it, LongPrefixRoom
// units in; then, in place, the path of the install file beside it, whose
// presence is asked for.
extern char16_t ProgramPath[LongPrefixRoom + LongPathSize];
// The short form of that install file's path, for ShellExecuteW.
extern char16_t ShortPathBesideProgram[LongPathSize];
// The current directory in UTF-16, compared with the program's folder.
extern char16_t CurrentDirWide[PathBufferSize];

// Forms "<short current directory>\VARNOKE.INF" in TargetPath. Expects both
// ANSI buffers to hold zero bytes only. Where the directory is unknown or
// the finished path would not fit, TargetPath holds the bare file name,
// which the shell resolves against the current directory.
void BuildTargetPath();

// Forms "<the program's folder>\VARNOKE.INF" in ProgramPath from the
// program's own path, whatever its folder is called and however long it
// is. Returns false when that path cannot be had: the query fails, or its
// text is cut short, holds no folder or leaves no room for the file name.
bool BuildPathBesideProgram();

// Whether the current directory is the program's folder, compared in UTF-16
// with ASCII letters in either case. A current directory that cannot be
// read, or that is spelt otherwise (its short form, another drive mapping),
// counts as another folder. After BuildPathBesideProgram.
bool ProgramFolderIsCurrentDirectory();

// Whether the program's folder may hold the install file: false only when
// the system says that nothing of that name is there (file or path not
// found). A path of 260 characters or more is asked for with the "\\?\"
// prefix. After BuildPathBesideProgram.
bool InstallFileMayBeBesideProgram();

// The path of the install file beside the program as the shell is handed
// it: its short form where the system gives one that fits, else its long
// form. After InstallFileMayBeBesideProgram.
const char16_t* ShellPathBesideProgram();

// The program's entry point: forms the paths, asks the shell to "install"
// the one the rule picks, warns when the shell refuses, and ends the
// process with status 0. Never returns.
extern "C" [[noreturn]] void RunSetup();

#endif
