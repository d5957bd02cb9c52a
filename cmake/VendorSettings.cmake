# The vendor's settings. tools/settings.py reads and checks every one of
# them and writes what the build compiles; this file only hands them over
# and takes the few values the build itself branches on. The values reach
# the sources only through the files the module writes, never through a
# compiler or shell command line.
#
# VENDOR_SETTINGS_FILE names the checked values (make and the release write
# them before anything is built). Without it, the VARNOKE_* values given to
# CMake (-DVARNOKE_...=...) are checked here by the module, each handed over
# in a file of its own so that no character of a value is taken for syntax.

set(VENDOR_SETTINGS_FILE "" CACHE FILEPATH
    "The checked settings (JSON) written by tools/settings.py")

# The source folder, wherever the functions below are called from.
get_filename_component(VENDOR_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# Runs tools/settings.py (or, as run_build_files, tools/buildfiles.py) with
# the arguments given; a refusal stops the configuration with the module's
# one line.
macro(run_build_files)
  run_vendor_module(tools.buildfiles ${ARGN})
endmacro()
macro(run_vendor_settings)
  run_vendor_module(tools.settings ${ARGN})
endmacro()
macro(run_vendor_module module)
  execute_process(COMMAND ${PYTHON3} -m ${module} ${ARGN}
                  WORKING_DIRECTORY ${VENDOR_SOURCE_DIR}
                  RESULT_VARIABLE failed ERROR_VARIABLE why OUTPUT_QUIET)
  string(STRIP "${why}" why)
  if(failed)
    message(FATAL_ERROR "${why}")
  elseif(NOT why STREQUAL "")
    message(WARNING "${why}")
  endif()
endmacro()

if(VENDOR_SETTINGS_FILE STREQUAL "")
  set(given_dir ${CMAKE_BINARY_DIR}/given-settings)
  file(REMOVE_RECURSE ${given_dir})
  file(MAKE_DIRECTORY ${given_dir})
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(name IN LISTS cached)
    if(name MATCHES "^VARNOKE_")
      file(WRITE ${given_dir}/${name} "${${name}}")
    endif()
  endforeach()
  set(VENDOR_CHECKED_SETTINGS ${CMAKE_BINARY_DIR}/checked-settings.json)
  run_vendor_settings(check --given-dir ${given_dir} --out ${VENDOR_CHECKED_SETTINGS})
else()
  set(VENDOR_CHECKED_SETTINGS ${VENDOR_SETTINGS_FILE})
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VENDOR_CHECKED_SETTINGS})
file(READ ${VENDOR_CHECKED_SETTINGS} VENDOR_SETTINGS_JSON)
# What the build branches on: the architecture, the icon's file, the
# manifest and whether the notices are the vendor's.
foreach(pair VARNOKE_ARCH:arch VARNOKE_ICON_PATH:icon VARNOKE_MANIFEST:manifest
             VARNOKE_NOTICES:notices)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 variable)
  list(GET pair 1 key)
  string(JSON ${variable} GET "${VENDOR_SETTINGS_JSON}" ${key})
endforeach()

# The toolchain file of an architecture, as the settings module names it.
function(arch_toolchain arch out)
  execute_process(COMMAND ${PYTHON3} -m tools.settings arch-build ${arch}
                  WORKING_DIRECTORY ${VENDOR_SOURCE_DIR}
                  OUTPUT_VARIABLE folders RESULT_VARIABLE failed)
  separate_arguments(folders UNIX_COMMAND "${folders}")
  list(LENGTH folders count)
  if(failed OR NOT count EQUAL 2)
    message(FATAL_ERROR "tools/settings.py names no toolchain for ${arch}")
  endif()
  list(GET folders 1 toolchain)
  set(${out} "${VENDOR_SOURCE_DIR}/${toolchain}" PARENT_SCOPE)
endfunction()

# Writes the files the launcher's build compiles from the checked settings
# (vendor_settings.h, vendor_resources.rc, setup.manifest, vendor_notices.h)
# and the vendor-settings.json the programs that run it read, into `dir`.
function(write_vendor_files dir)
  run_build_files(write ${VENDOR_CHECKED_SETTINGS} ${dir})
endfunction()
