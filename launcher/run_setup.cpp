// The whole run of the launcher, from process start to process end: one
// pass, no retry, no waiting for the installation the shell starts.
#include "launcher/launcher.h"
#include "launcher/texts.h"
#include "platform/platform.h"

namespace {

// A plain byte loop: the build has no C runtime, so no memset to call, and
// the compiler is told not to turn the loop into one.
void FillWithZeros(char* buffer, unsigned long size) {
    for (unsigned long i = 0; i < size; ++i) {
        buffer[i] = 0;
    }
}

}  // namespace

extern "C" void RunSetup() {
    // The path routine relies on empty buffers: a query that stores nothing
    // must leave the empty text.
    FillWithZeros(CurrentDir, PathBufferSize);
    FillWithZeros(TargetPath, PathBufferSize);

    BuildTargetPath();

    uintptr_t result = PlatformShellExecute(nullptr, InstallVerb, TargetPath,
                                            nullptr, nullptr, ShowNormal);
    // Every error the shell can report (missing file, no handler for the
    // verb, no memory) gets the same notice; the user can do the same about
    // each of them.
    if (result <= ShellFailureBound) {
        PlatformMessageBox(nullptr, NoticeText, NoticeCaption, NoticeStyle);
    }

    PlatformExitProcess(ExitStatus);
}
