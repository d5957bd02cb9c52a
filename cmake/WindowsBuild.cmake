# setup.exe: 32-bit, GUI subsystem, no C or C++ runtime. RunSetup is the
# entry point itself and only kernel32, shell32 and user32 are linked.
enable_language(RC)

# The compiler driver's default import libraries and start files stay out.
set(CMAKE_CXX_STANDARD_LIBRARIES "")

set(ICON_PICTURE ${CMAKE_SOURCE_DIR}/resources/mainicon.txt)
set(ICON_FILE ${CMAKE_CURRENT_BINARY_DIR}/mainicon.ico)
add_custom_command(
  OUTPUT ${ICON_FILE}
  COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tools/icontool.py ${ICON_PICTURE}
          --ico ${ICON_FILE}
  DEPENDS ${ICON_PICTURE} ${CMAKE_SOURCE_DIR}/tools/icontool.py
  COMMENT "Drawing mainicon.ico from resources/mainicon.txt")
set_source_files_properties(resources/setup.rc PROPERTIES OBJECT_DEPENDS ${ICON_FILE})

set(NO_RUNTIME_COMPILE_OPTIONS
  -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-unwind-tables -fno-stack-protector -fno-ident
  # GCC turns byte loops into memset/strlen calls, which nothing here provides.
  -fno-tree-loop-distribute-patterns -fno-builtin
  -ffunction-sections
  -Wall -Wextra -Werror)
set(NO_RUNTIME_LINK_OPTIONS
  -nostdlib -nostartfiles -s
  -Wl,--gc-sections
  # No time stamp, so that two builds of the same sources are identical.
  -Wl,--no-insert-timestamp
  # The image always loads at its preferred base; it needs no relocations.
  -Wl,--disable-dynamicbase -Wl,--disable-reloc-section
  -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/setup.ld)

add_executable(setup WIN32
  ${LAUNCHER_SOURCES}
  platform/platform_win32.cpp
  resources/setup.rc)
target_include_directories(setup PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
target_compile_definitions(setup PRIVATE
  "VARNOKE_SUPPORT_EMAIL=\"${VARNOKE_SUPPORT_EMAIL}\"")
target_compile_options(setup PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${NO_RUNTIME_COMPILE_OPTIONS}>)
# On i686 a cdecl symbol carries a leading underscore.
target_link_options(setup PRIVATE ${NO_RUNTIME_LINK_OPTIONS} -Wl,-e,_RunSetup)
target_link_libraries(setup PRIVATE kernel32 shell32 user32)
add_custom_command(TARGET setup POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:setup> -P ${CMAKE_SOURCE_DIR}/cmake/print_size.cmake
  VERBATIM)
set_target_properties(setup PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/setup.ld)

# The end-to-end tests' stand-in for the .inf "install" handler. An ordinary
# console program with the usual runtime: it is never shipped.
add_executable(recorder tests/e2e/recorder.cpp)
target_link_options(recorder PRIVATE -static)
