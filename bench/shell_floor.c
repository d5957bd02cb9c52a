/* The honest floor for the benchmark: the one thing no launcher can skip,
   the shell request for the install file, and then the exit. The path is
   the one setup.exe hands over in the benchmark's folder; run_bench.py
   writes it into shell_floor_path.h before the build. Built with the
   launcher's own no-runtime flags. */
#include <windows.h>
#include <shellapi.h>

#include "shell_floor_path.h"

void Start(void) {
    ShellExecuteA(NULL, "install", INSTALL_FILE, NULL, NULL, SW_SHOWNORMAL);
    ExitProcess(0);
}
