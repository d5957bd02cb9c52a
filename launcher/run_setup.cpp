// The whole run of the launcher, from process start to process end: one
// pass, no waiting for the installation the shell starts, and at most one
// request: for the install file beside the program, or for the one in the
// current directory.
#include "launcher/launcher.h"
#include "launcher/notice.h"
#include "launcher/texts.h"
#include "platform/platform.h"

namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32: DLLs load from the system folder only.
constexpr unsigned long SearchSystem32Only = 0x800;

// A setup launcher is started from folders other people can write to: a
// download folder, a share, a copied CD. A DLL planted there under the name
// of one the shell or the message box loads on demand (uxtheme.dll,
// version.dll, dwmapi.dll, ...) would run with the user's rights. So the
// DLL search is restricted to the system folder before anything else
// happens. On Windows Vista SetDefaultDllDirectories is known to break a
// shell COM object the shell request may need, so there, as on systems
// without it, only the current directory is taken out of the search.
void RestrictDllSearch() {
    unsigned long version = PlatformGetVersion();
    bool vista = (version & 0xFF) == 6 && ((version >> 8) & 0xFF) == 0;
    SetDefaultDllDirectoriesProc setDefault =
        vista ? nullptr : PlatformFindSetDefaultDllDirectories();
    if (setDefault != nullptr) {
        setDefault(SearchSystem32Only);
        return;
    }
    SetDllDirectoryProc setDirectory = PlatformFindSetDllDirectory();
    if (setDirectory != nullptr) {
        setDirectory("");
    }
}

// A plain byte loop: the build has no C runtime, so no memset to call, and
// the compiler is told not to turn the loop into one.
void FillWithZeros(char* buffer, unsigned long size) {
    for (unsigned long i = 0; i < size; ++i) {
        buffer[i] = 0;
    }
}

// Asks the shell to carry out the install verb on the current directory's
// install file, the path in TargetPath.
uintptr_t RequestInstallHere() {
    return PlatformShellExecute(nullptr, InstallVerb, TargetPath, nullptr,
                                nullptr, ShowNormal);
}

// The same request for the install file beside the program, in UTF-16.
uintptr_t RequestInstallBesideProgram() {
    return PlatformShellExecuteW(nullptr, InstallVerbWide, ShellPathBesideProgram(),
                                 nullptr, nullptr, ShowNormal);
}

}  // namespace

extern "C" void RunSetup() {
    RestrictDllSearch();

    // The path routine relies on empty buffers: a query that stores nothing
    // must leave the empty text.
    FillWithZeros(CurrentDir, PathBufferSize);
    FillWithZeros(TargetPath, PathBufferSize);

    BuildTargetPath();

    // The rule: when an install file exists in the program's own folder, no
    // request is made for the current directory's. The current directory's
    // file is asked for only when the program's folder is known to hold
    // none, or is the current directory itself.
    //
    // A program started from the Run box as D:\SETUP.EXE runs in the user's
    // profile folder, which every program the user runs can write to; a file
    // planted there would be installed with the rights the user granted to
    // the vendor's disc. The program's own folder is as trustworthy as the
    // program: whoever can write there can replace setup.exe itself. A
    // launcher kept elsewhere, started with the setup folder as current
    // directory, still gets that folder's file when its own holds none.
    //
    // The program's folder is named in UTF-16 whatever it is called and
    // however long its path, and the file's presence is asked of the file
    // system, not inferred from a refusal of the shell (which also answers
    // "not found" for a path too long for it). Where the file is there but
    // the shell cannot open it, the user gets the notice below, never the
    // other folder's file. When the program's own path cannot be had at all
    // there is no request: which folder is safe to ask is then unknown.
    uintptr_t result = 0;
    bool requested = BuildPathBesideProgram();
    if (requested) {
        bool here = ProgramFolderIsCurrentDirectory() || !InstallFileMayBeBesideProgram();
        result = here ? RequestInstallHere() : RequestInstallBesideProgram();
    }

    // Every error the shell can report (missing file, no handler for the
    // verb, no memory) gets the same notice; the user can do the same about
    // each of them. The exception is a prompt the user declined: telling
    // them the file is missing or corrupt would be wrong, so the run just
    // ends. The last error is read right after the request, before any
    // other call can overwrite it, and only when the shell refused; without
    // a request there is nothing to read and the notice is shown.
    if (result <= ShellFailureBound) {
        unsigned long error = requested ? PlatformGetLastError() : 0;
        bool declined = result == ShellAccessDenied && error == ErrorCancelled;
        if (!declined) {
            ShowNotice();
        }
    }

    PlatformExitProcess(ExitStatus);
}
