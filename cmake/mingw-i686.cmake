# Cross build for 32-bit Windows with Debian's mingw-w64 toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
# windres through cmake/windres/windres.py, which keeps paths away from
# the shell windres hands its preprocessor to.
set(CMAKE_RC_COMPILER ${CMAKE_CURRENT_LIST_DIR}/windres/i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# What the launcher's link needs of this architecture (cmake/WindowsBuild.cmake):
# the VARNOKE_ARCH it builds, and the entry symbol, since on i686 a cdecl
# symbol carries a leading underscore. The looked-up DLL-search functions
# are __stdcall here (platform/platform.h); nothing else is 32-bit only.
set(SETUP_ARCH x86)
set(SETUP_ENTRY_SYMBOL _RunSetup)
# The stack pointer, which the conformance program reads around calls.
set(SETUP_STACK_POINTER_REGISTER esp)
set(SETUP_ARCH_LINK_OPTIONS "")
