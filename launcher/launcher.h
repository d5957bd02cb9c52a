// The launcher: the run routine, the install-file path routine and the two
// path buffers they share.
#ifndef SETUP_LAUNCHER_LAUNCHER_H
#define SETUP_LAUNCHER_LAUNCHER_H

// 260 characters and a terminating zero byte: the size of both buffers and
// the capacity handed to both path queries.
constexpr unsigned long PathBufferSize = 261;

// Receives the short form of the current directory, then, in place, the
// finished install-file path that is handed to the shell.
extern char TargetPath[PathBufferSize];
// Receives the current directory as the platform reports it; read only by
// the short-form query. Later the work space of the path beside the program,
// and then the current directory's install-file path, kept for a second
// request.
extern char CurrentDir[PathBufferSize];

// Forms "<short current directory>\VARNOKE.INF" in TargetPath. Expects both
// buffers to hold zero bytes only. Where the directory is unknown or the
// finished path would not fit, TargetPath holds the bare file name, which
// the shell resolves against the current directory.
void BuildTargetPath();

// Forms "<short folder of the program's own file>\VARNOKE.INF" by the same
// rules; when it differs from the path in TargetPath, moves that path to
// CurrentDir, puts the new one in TargetPath and returns true. Returns false
// and leaves TargetPath as it is when that folder cannot be had, the path
// would not fit, or it is the path TargetPath already holds. Uses
// CurrentDir as its work space.
bool BuildPathBesideProgram();

// Exchanges the texts of TargetPath and CurrentDir: after
// BuildPathBesideProgram has returned true, TargetPath gets back the
// current directory's install-file path.
void SwapPaths();

// The program's entry point: clears the buffers, forms the path, asks the
// shell to "install" it, warns when the shell refuses, and ends the process
// with status 0. Never returns.
extern "C" [[noreturn]] void RunSetup();

#endif
