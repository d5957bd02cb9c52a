# Cross build for 64-bit Windows (x86-64) with Debian's mingw-w64 toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
# windres through cmake/windres/windres.py, which keeps paths away from
# the shell windres hands its preprocessor to.
set(CMAKE_RC_COMPILER ${CMAKE_CURRENT_LIST_DIR}/windres/x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# What the launcher's link needs of this architecture (cmake/WindowsBuild.cmake):
# the VARNOKE_ARCH it builds; the entry symbol, undecorated on x86-64, which
# has one calling convention; and ASLR over the whole 64-bit address space
# (ld places the image above 4 GB by default, at 0x140000000).
set(SETUP_ARCH x64)
set(SETUP_ENTRY_SYMBOL RunSetup)
# The stack pointer, which the conformance program reads around calls.
set(SETUP_STACK_POINTER_REGISTER rsp)
set(SETUP_ARCH_LINK_OPTIONS -Wl,--high-entropy-va)
