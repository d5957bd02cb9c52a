/* The floor for the benchmark: the smallest Windows program, which only
   exits. Built with the launcher's own no-runtime flags. */
#include <windows.h>

void Start(void) {
    ExitProcess(0);
}
