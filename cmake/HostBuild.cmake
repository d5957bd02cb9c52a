# The host build: the launcher's logic against the fake platform, under
# AddressSanitizer and UndefinedBehaviorSanitizer so that any access outside
# the path buffers fails the test that made it. It also drives the cross
# build of setup.exe and registers the tests that read and run it.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

set(SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# The launcher's logic is tested with the default identity, whatever the
# vendor's settings: its expected paths and texts are written for it. The
# vendor's own values are checked in setup.exe and under Wine.
set(DEFAULT_SETTINGS_DIR ${CMAKE_BINARY_DIR}/default-settings)
run_build_files(write-default ${DEFAULT_SETTINGS_DIR})

add_library(launcher_host STATIC ${LAUNCHER_SOURCES} ${NOTICE_ANSI_SOURCES}
  tests/fake_platform.cpp)
target_include_directories(launcher_host PUBLIC ${CMAKE_SOURCE_DIR} ${DEFAULT_SETTINGS_DIR})
target_compile_options(launcher_host PUBLIC ${SANITIZERS} -Wall -Wextra -Werror)
target_link_options(launcher_host PUBLIC ${SANITIZERS})

add_executable(unit_tests tests/target_path_test.cpp tests/run_setup_test.cpp
  tests/beside_program_test.cpp)
target_link_libraries(unit_tests PRIVATE launcher_host GTest::gtest_main)
gtest_discover_tests(unit_tests PROPERTIES LABELS unit)

# The vendor's checked settings travel to the cross builds in
# initial-cache files naming a copy of them for each architecture. Each
# cross build writes them back as JSON beside its setup.exe for the tests.
set(icon_path "${VARNOKE_ICON_PATH}")

# setup.exe itself, cross-compiled for both architectures whatever
# VARNOKE_ARCH says, each in a build folder of its own: win (x86) and
# win64 (x64). The tests of the built program run for both.
include(ExternalProject)
set(WIN_BUILD_DIR ${CMAKE_BINARY_DIR}/win)
set(WIN64_BUILD_DIR ${CMAKE_BINARY_DIR}/win64)
set(SETUP_EXE ${WIN_BUILD_DIR}/setup.exe)
set(SETUP64_EXE ${WIN64_BUILD_DIR}/setup.exe)
foreach(arch IN ITEMS x86 x64)
  if(arch STREQUAL "x86")
    set(suffix "")
    set(build_dir ${WIN_BUILD_DIR})
  else()
    set(suffix "_x64")
    set(build_dir ${WIN64_BUILD_DIR})
  endif()
  set(cache ${CMAKE_BINARY_DIR}/vendor-settings-${arch}.cmake)
  set(arch_settings ${CMAKE_BINARY_DIR}/vendor-settings-${arch}.json)
  string(JSON json SET "${VENDOR_SETTINGS_JSON}" arch "\"${arch}\"")
  file(WRITE ${arch_settings} "${json}\n")
  file(WRITE ${cache} "set(VENDOR_SETTINGS_FILE [[${arch_settings}]] CACHE FILEPATH \"\" FORCE)\n")
  arch_toolchain(${arch} toolchain)
  set(exe ${build_dir}/setup.exe)
  ExternalProject_Add(windows_build${suffix}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${build_dir}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${toolchain} -C ${cache}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)

  add_test(NAME exe_rules${suffix}
    COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tests/check_exe.py ${exe})
  set_tests_properties(exe_rules${suffix} PROPERTIES LABELS exe)

  # Each copy of setup.exe that the cross build links with one rule broken
  # must fail exactly that row of the table.
  set(breakers
    "no-aslr|BA2009 ASLR"
    "imports-in-code|BA2010 imports not executable"
    "no-nx|BA2016 NX"
    "seh|BA2018 no SEH"
    "writable-code|BA2021 no writable code"
    "writable-resources|read-only resources"
    "not-ts-aware|TS-aware"
    "constants-in-code|only code executable"
    "executable-resources|read-only resources"
    "stale-checksum|checksum"
    "unterminated-imports|import directory"
    "overlapping-imports|import directory"
    "last-section-past-end|sections in the file"
    "other-dos-program|DOS program")
  if(arch STREQUAL "x64")
    list(APPEND breakers "no-high-entropy-va|BA2015 high-entropy ASLR")
  endif()
  foreach(breaker IN LISTS breakers)
    string(REPLACE "|" ";" parts "${breaker}")
    list(GET parts 0 image)
    list(GET parts 1 rule)
    add_test(NAME exe_rules${suffix}_catch_${image}
      COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tests/check_exe.py --breaks ${rule}
              ${build_dir}/rule-breakers/${image}.exe)
    set_tests_properties(exe_rules${suffix}_catch_${image} PROPERTIES LABELS exe)
  endforeach()

  add_test(NAME exe_reproducible${suffix}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/check_reproducible.sh ${CMAKE_SOURCE_DIR}
            ${exe} ${cache} ${toolchain})
  # The icon's path as one argument, whatever it holds.
  if(icon_path MATCHES "\\.[iI][cC][oO]$")
    add_test(NAME exe_resources${suffix}
      COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tests/check_resources.py ${exe}
              ${CMAKE_SOURCE_DIR} --ico "${icon_path}")
  else()
    add_test(NAME exe_resources${suffix}
      COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tests/check_resources.py ${exe}
              ${CMAKE_SOURCE_DIR})
  endif()
  set_tests_properties(exe_reproducible${suffix} exe_resources${suffix} PROPERTIES LABELS exe)
endforeach()

# The table's rows on planted bytes: a vendor icon whose pixels look like
# addresses, missing fix-ups, broken import directories, and a tiny 64-bit
# image linked by the test.
add_test(NAME exe_rules_planted
  COMMAND ${PYTHON3} -m tests.check_exe_test ${SETUP_EXE}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(exe_rules_planted PROPERTIES LABELS exe)
add_test(NAME icon_tool
  COMMAND ${PYTHON3} -m tests.icontool_test
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(icon_tool PROPERTIES LABELS exe)
# The registry changes the demo and `make try-cd` list, from Wine's files.
add_test(NAME prefix_registry
  COMMAND ${PYTHON3} -m tests.prefix_registry_test
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(prefix_registry PROPERTIES LABELS exe)
# What differs between Debian 12 and 13: the certificate's validity, and
# TMPDIR kept from Wine while the work folders honour it.
add_test(NAME debian_releases
  COMMAND ${PYTHON3} -m tests.debian_releases_test
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(debian_releases PROPERTIES LABELS exe)
# The release's build-information file: the packages installed, the same
# text for the same inputs.
add_test(NAME buildinfo
  COMMAND ${PYTHON3} -m tests.buildinfo_test
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(buildinfo PROPERTIES LABELS release)

# setup.exe under Wine, headless: the 32-bit program in a 32-bit prefix and
# in a 64-bit one (where it runs under WoW64 as on 64-bit Windows), the
# 64-bit program in the 64-bit prefix. Each runs the whole suite in one
# CTest test. Suites that share a prefix (made once, kept in the build) take
# its lock; the two prefixes share nothing, so `ctest -j` runs their suites
# side by side. The Python tests run as modules from the source root.
foreach(suite IN ITEMS "e2e_wine|win32|win" "e2e_wine64|win64|win" "e2e_wine64_x64|win64|win64")
  string(REPLACE "|" ";" parts "${suite}")
  list(GET parts 0 name)
  list(GET parts 1 prefix_arch)
  list(GET parts 2 dir)
  if(prefix_arch STREQUAL "win32")
    set(prefix wine-prefix)
  else()
    set(prefix wine-prefix64)
  endif()
  add_test(NAME ${name}
    COMMAND ${PYTHON3} -m tests.e2e.test_wine
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES
    LABELS e2e
    TIMEOUT 900
    RESOURCE_LOCK ${prefix}
    ENVIRONMENT "SETUP_EXE=${CMAKE_BINARY_DIR}/${dir}/setup.exe;RECORDER_EXE=${CMAKE_BINARY_DIR}/${dir}/recorder.exe;E2E_PREFIX=${CMAKE_BINARY_DIR}/${prefix};E2E_ARCH=${prefix_arch};SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endforeach()

# One run at a time per prefix: the Wine helper's lock, without Wine.
add_test(NAME wine_prefix_lock
  COMMAND ${PYTHON3} -m tests.e2e.test_prefix_lock
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(wine_prefix_lock PROPERTIES LABELS e2e TIMEOUT 60)

# The suite again with a vendor's own name, install file and address.
add_test(NAME e2e_vendor
  COMMAND ${PYTHON3} -m tests.e2e.test_vendor
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_vendor PROPERTIES
  LABELS e2e
  TIMEOUT 900
  RESOURCE_LOCK wine-prefix
  ENVIRONMENT "RECORDER_EXE=${WIN_BUILD_DIR}/recorder.exe;E2E_PREFIX=${CMAKE_BINARY_DIR}/wine-prefix;E2E_ARCH=win32;SOURCE_DIR=${CMAKE_SOURCE_DIR};WORK_DIR=${CMAKE_BINARY_DIR}/settings-builds")

# A suite run stopped part-way breaks none of the runs after it.
add_test(NAME e2e_recovery
  COMMAND ${PYTHON3} -m tests.e2e.test_recovery
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
# It has a build folder and prefix of its own (the demo's included), so
# that its interrupted runs share nothing with the other suites and it runs
# beside them.
set_tests_properties(e2e_recovery PROPERTIES
  LABELS e2e
  TIMEOUT 900
  RESOURCE_LOCK wine-prefix-recovery
  ENVIRONMENT "SETUP_EXE=${SETUP_EXE};RECORDER_EXE=${WIN_BUILD_DIR}/recorder.exe;E2E_PREFIX=${CMAKE_BINARY_DIR}/recovery/wine-prefix;E2E_ARCH=win32;SOURCE_DIR=${CMAKE_SOURCE_DIR};BUILD_DIR=${CMAKE_BINARY_DIR}/recovery")

# The real side of the platform seam against the real calls, and the two
# faults it must catch, for each architecture in a prefix that runs it.
foreach(conformance IN ITEMS "platform_conformance|win|wine-prefix|win32"
                             "platform_conformance_x64|win64|wine-prefix64|win64")
  string(REPLACE "|" ";" parts "${conformance}")
  list(GET parts 0 name)
  list(GET parts 1 dir)
  list(GET parts 2 prefix)
  list(GET parts 3 prefix_arch)
  add_test(NAME ${name}
    COMMAND ${PYTHON3} -m tests.conformance.run_conformance
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES
    LABELS e2e
    TIMEOUT 600
    RESOURCE_LOCK ${prefix}
    ENVIRONMENT "CONFORMANCE_DIR=${CMAKE_BINARY_DIR}/${dir};E2E_PREFIX=${CMAKE_BINARY_DIR}/${prefix};E2E_ARCH=${prefix_arch};LOCALE_DIR=${CMAKE_BINARY_DIR}/locale")
endforeach()

# The benchmark's whole path, once, so that it cannot break unseen: both
# architectures, one round, in prefixes and folders of its own (so it runs
# beside the suites), no figure judged and nothing written but its folder.
add_test(NAME bench_path
  COMMAND ${PYTHON3} -m bench.run_bench ${SETUP_EXE} ${CMAKE_BINARY_DIR} --x64 ${SETUP64_EXE}
          --runs 1 --work ${CMAKE_BINARY_DIR}/bench-path --no-write
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(bench_path PROPERTIES LABELS e2e TIMEOUT 300)

# The libFuzzer target needs clang; it is built by hand rather than as a
# second CMake toolchain, since it is one command.
find_program(CLANGXX NAMES clang++ clang++-14 REQUIRED)
set(FUZZ_TARGET ${CMAKE_BINARY_DIR}/fuzz_target_path)
set(FUZZ_SOURCES
  ${CMAKE_SOURCE_DIR}/tests/fuzz/target_path_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/launcher/target_path.cpp
  ${CMAKE_SOURCE_DIR}/launcher/beside_program.cpp
  ${CMAKE_SOURCE_DIR}/launcher/run_setup.cpp
  ${CMAKE_SOURCE_DIR}/launcher/notice_ansi.cpp
  ${CMAKE_SOURCE_DIR}/tests/fake_platform.cpp)
add_custom_command(OUTPUT ${FUZZ_TARGET}
  COMMAND ${CLANGXX} -std=c++17 -g -O1
          -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
          -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/tests/fuzz/coverage_ignore.txt
          -I${CMAKE_SOURCE_DIR} -I${DEFAULT_SETTINGS_DIR}
          ${FUZZ_SOURCES} -o ${FUZZ_TARGET}
  DEPENDS ${FUZZ_SOURCES} ${CMAKE_SOURCE_DIR}/launcher/launcher.h
          ${CMAKE_SOURCE_DIR}/launcher/texts.h ${CMAKE_SOURCE_DIR}/launcher/notice.h
          ${CMAKE_SOURCE_DIR}/platform/platform.h
          ${CMAKE_SOURCE_DIR}/tests/fake_platform.h
          ${CMAKE_SOURCE_DIR}/tests/fuzz/coverage_ignore.txt
  COMMENT "Building the libFuzzer target fuzz_target_path"
  VERBATIM)
add_custom_target(fuzz_target ALL DEPENDS ${FUZZ_TARGET})

# A short, repeatable run from the committed seeds; new finds go to the
# build folder, never into the seeds. `make fuzz` runs longer.
set(FUZZ_RUNS 250000 CACHE STRING "Inputs the test run of the fuzz target tries")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-corpus)
add_test(NAME fuzz_target_path
  COMMAND ${FUZZ_TARGET} -runs=${FUZZ_RUNS} -seed=1 -max_len=300
          -artifact_prefix=${CMAKE_BINARY_DIR}/
          ${CMAKE_BINARY_DIR}/fuzz-corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus)
set_tests_properties(fuzz_target_path PROPERTIES LABELS fuzz)

# The release command, with throwaway certificates, in three parts that
# share nothing (each class makes its certificates and releases in a folder
# of its own), so that they run side by side: the signing; the CD image, the
# release folder and the make commands; and the runs under Wine, the only
# part that uses the prefix.
foreach(part IN ITEMS "release_signing|Signing"
                      "release_signing_secrets|SigningTimeStampsAndSecrets"
                      "release_signing_cd|ImageAndFolder"
                      "release_signing_wine|UnderWine" "release_try_zip|TryZip")
  string(REPLACE "|" ";" parts "${part}")
  list(GET parts 0 name)
  list(GET parts 1 class)
  add_test(NAME ${name}
    COMMAND ${PYTHON3} -m tests.release.test_release ${class}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES
    LABELS release
    TIMEOUT 600
    ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};WORK_DIR=${CMAKE_BINARY_DIR};E2E_PREFIX=${CMAKE_BINARY_DIR}/wine-prefix-release")
endforeach()
set_tests_properties(release_signing_wine PROPERTIES RESOURCE_LOCK wine-prefix-release)

# A release around a setup.exe signed elsewhere, and each refusal; and its
# checks again with Debian 12's osslsigncode 2.5 (see release_token below).
# No Wine.
add_test(NAME release_signed_elsewhere
  COMMAND ${PYTHON3} -m tests.release.test_signed_exe SignedElsewhere
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
add_test(NAME release_signed_elsewhere_osslsigncode_2_5
  COMMAND ${PYTHON3} -m tests.release.test_signed_exe SignedElsewhereDebian12
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(release_signed_elsewhere release_signed_elsewhere_osslsigncode_2_5
  PROPERTIES
  LABELS release
  TIMEOUT 300
  ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};WORK_DIR=${CMAKE_BINARY_DIR}/release-signed-elsewhere;SIGNER_2_5=${CMAKE_BINARY_DIR}/osslsigncode-2.5/usr/bin")

# Releases side by side, and the user's files beside a release: no Wine.
add_test(NAME release_shared
  COMMAND ${PYTHON3} -m tests.release.test_shared
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(release_shared PROPERTIES
  LABELS release
  TIMEOUT 300
  ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};WORK_DIR=${CMAKE_BINARY_DIR}/release-shared")

# The release's folder rules as a table of hostile layouts, without a build.
add_test(NAME release_folders
  COMMAND ${PYTHON3} -m tests.release.test_folders
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(release_folders PROPERTIES
  LABELS unit
  TIMEOUT 60
  ENVIRONMENT "WORK_DIR=${CMAKE_BINARY_DIR}/release-folders")

# The kit in folders whose names hold blanks, quotes and letters beyond
# ASCII: build, release, cd and try-cd (the only part under Wine, in a
# prefix of its own).
add_test(NAME release_odd_paths
  COMMAND ${PYTHON3} -m tests.release.test_paths
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(release_odd_paths PROPERTIES
  LABELS release
  TIMEOUT 600
  ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};WORK_DIR=${CMAKE_BINARY_DIR}/release-odd-paths")

# The download's names, bytes and check, without a build.
add_test(NAME release_download
  COMMAND ${PYTHON3} -m tests.release.test_download
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(release_download PROPERTIES
  LABELS unit
  TIMEOUT 60
  ENVIRONMENT "WORK_DIR=${CMAKE_BINARY_DIR}/release-download")

# What the settings refuse before anything is read or built: files that
# are not files, control characters, the signing rules, the descriptor.
add_test(NAME settings_input
  COMMAND ${PYTHON3} -m tests.check_settings_input
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(settings_input PROPERTIES
  LABELS unit
  TIMEOUT 180
  ENVIRONMENT "WORK_DIR=${CMAKE_BINARY_DIR}/settings-input")

# Signing with a key on a SoftHSM token made by the test, its refusals and
# the PIN watch; and the signing paths again with Debian 12's osslsigncode
# 2.5, which scripts/install-deps.sh test BUILD_DIR unpacks into the build
# folder. No Wine: they run beside the other suites.
add_test(NAME release_token
  COMMAND ${PYTHON3} -m tests.release.test_token TokenSigning TokenRefusals
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
add_test(NAME release_token_osslsigncode_2_5
  COMMAND ${PYTHON3} -m tests.release.test_token TokenSigningDebian12
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(release_token release_token_osslsigncode_2_5 PROPERTIES
  LABELS release
  TIMEOUT 600
  ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};WORK_DIR=${CMAKE_BINARY_DIR}")

# docs/reference.md equal to what the settings table, the Makefile and the
# kit's refusal messages make of it. No build, no Wine: a second or two.
add_test(NAME docs_reference
  COMMAND ${PYTHON3} -m tests.reference_test
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(docs_reference PROPERTIES LABELS unit TIMEOUT 60)

# The tutorial's commands as written, in a copy of the kit of its own: the
# build and the signed release for real, the commands that start Wine up to
# the point where they would (the Wine suites run those at length).
add_test(NAME docs_tutorial
  COMMAND ${PYTHON3} -m tests.tutorial_test
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(docs_tutorial PROPERTIES
  LABELS release
  TIMEOUT 300
  ENVIRONMENT "WORK_DIR=${CMAKE_BINARY_DIR}/tutorial-tests")

# The vendor's settings: each refusal, and the builds they give.
add_test(NAME vendor_settings
  COMMAND ${PYTHON3} -m tests.check_settings
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(vendor_settings PROPERTIES
  LABELS exe
  TIMEOUT 600
  ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};WORK_DIR=${CMAKE_BINARY_DIR}/settings-builds;PYTHON3=${PYTHON3}")

# The CD image holds exactly the setup folder, under the names Windows
# reads, whatever the build machine's locale; or it is refused.
add_test(NAME release_cd
  COMMAND ${PYTHON3} -m tests.release.test_cd Disc Architecture ImageName
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(release_cd PROPERTIES
  LABELS release
  TIMEOUT 300
  ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};WORK_DIR=${CMAKE_BINARY_DIR}/cd-tests;SETUP_EXE=${SETUP_EXE}")

# `make try-cd` on a good disc and on broken ones, in prefixes of its own
# (kept in the build folder), so it runs beside the other Wine tests.
add_test(NAME release_try_cd
  COMMAND ${PYTHON3} -m tests.release.test_cd TryCd
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(release_try_cd PROPERTIES
  LABELS release
  TIMEOUT 600
  ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};WORK_DIR=${CMAKE_BINARY_DIR}/cd-tests;SETUP_EXE=${SETUP_EXE}")

# The notice in the user's language: the same launcher linked with the
# UTF-16 notice and the example notices, with the default identity.
set(DEFAULT_NOTICES_DIR ${CMAKE_BINARY_DIR}/default-notices)
file(MAKE_DIRECTORY ${DEFAULT_NOTICES_DIR})
run_build_files(write-default ${DEFAULT_NOTICES_DIR} examples/notices)
file(GLOB EXAMPLE_NOTICES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/notices/*)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${EXAMPLE_NOTICES})
add_executable(notice_tests tests/notice_test.cpp ${LAUNCHER_SOURCES} ${NOTICE_WIDE_SOURCES}
  tests/fake_platform.cpp tests/fake_platform_wide.cpp)
target_include_directories(notice_tests PRIVATE ${CMAKE_SOURCE_DIR} ${DEFAULT_SETTINGS_DIR}
  ${DEFAULT_NOTICES_DIR})
target_compile_definitions(notice_tests PRIVATE
  EXAMPLE_NOTICES_DIR="${CMAKE_SOURCE_DIR}/examples/notices")
target_compile_options(notice_tests PRIVATE ${SANITIZERS} -Wall -Wextra -Werror)
target_link_options(notice_tests PRIVATE ${SANITIZERS})
target_link_libraries(notice_tests PRIVATE GTest::gtest_main)
gtest_discover_tests(notice_tests PROPERTIES LABELS unit)

# Version details, manifest and notices by language: each refusal, and the
# builds they give.
add_test(NAME vendor_i18n_settings
  COMMAND ${PYTHON3} -m tests.check_i18n_settings
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(vendor_i18n_settings PROPERTIES
  LABELS exe
  TIMEOUT 600
  ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};WORK_DIR=${CMAKE_BINARY_DIR}/settings-builds;PYTHON3=${PYTHON3}")

# The vendor's version details, manifest and notices by language under
# Wine, in a prefix of its own so that it runs beside the other suites.
add_test(NAME e2e_i18n
  COMMAND ${PYTHON3} -m tests.e2e.test_i18n
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_i18n PROPERTIES
  LABELS e2e
  TIMEOUT 600
  RESOURCE_LOCK "wine_prefix_i18n;i18n_builds"
  FIXTURES_SETUP i18n_builds
  ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};WORK_DIR=${CMAKE_BINARY_DIR}/settings-builds/i18n;E2E_PREFIX=${CMAKE_BINARY_DIR}/wine-prefix-i18n;E2E_ARCH=win32;LOCALE_DIR=${CMAKE_BINARY_DIR}/locale")

# The whole suite on that vendor's build (it shows its English notice, in
# UTF-16, in the C locale).
set(I18N_VENDOR_DIR ${CMAKE_BINARY_DIR}/settings-builds/i18n/vendor)
add_test(NAME e2e_i18n_suite
  COMMAND ${PYTHON3} -m tests.e2e.test_wine
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_i18n_suite PROPERTIES
  LABELS e2e
  TIMEOUT 900
  RESOURCE_LOCK "wine_prefix_i18n;i18n_builds"
  FIXTURES_REQUIRED i18n_builds
  ENVIRONMENT "SETUP_EXE=${I18N_VENDOR_DIR}/setup.exe;RECORDER_EXE=${I18N_VENDOR_DIR}/recorder.exe;E2E_PREFIX=${CMAKE_BINARY_DIR}/wine-prefix-i18n;E2E_ARCH=win32;SOURCE_DIR=${CMAKE_SOURCE_DIR};LANG=C.UTF-8;LC_ALL=C.UTF-8")

# `make preview` and the demo under a vendor's product file, with a build
# folder and 64-bit prefix of their own, beside the other suites.
add_test(NAME e2e_preview
  COMMAND ${PYTHON3} -m tests.e2e.test_preview
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_preview PROPERTIES
  LABELS e2e
  TIMEOUT 600
  RESOURCE_LOCK wine-prefix-preview
  ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};WORK_DIR=${CMAKE_BINARY_DIR}/preview-tests;LOCALE_DIR=${CMAKE_BINARY_DIR}/locale")

# The longest tests, and the heads of the chains of tests that share a
# prefix, start first: CTest starts tests in order of their cost, and
# without one (a fresh build folder has no record of earlier runs) in the
# order above, which would leave the longest for last. The figures are
# their seconds on a 2-core machine.
set_tests_properties(e2e_i18n PROPERTIES COST 110)
set_tests_properties(e2e_recovery PROPERTIES COST 95)
set_tests_properties(release_signing release_signing_secrets PROPERTIES COST 85)
set_tests_properties(e2e_wine e2e_wine64 PROPERTIES COST 80)
set_tests_properties(release_signing_cd PROPERTIES COST 90)
set_tests_properties(release_signing_wine PROPERTIES COST 65)
set_tests_properties(release_token PROPERTIES COST 90)
# The tails of the prefix chains go as soon as their prefix is free.
set_tests_properties(e2e_vendor e2e_i18n_suite PROPERTIES COST 50)
set_tests_properties(release_signed_elsewhere vendor_settings PROPERTIES COST 50)
set_tests_properties(release_try_cd e2e_wine64_x64 PROPERTIES COST 45)
set_tests_properties(e2e_preview PROPERTIES COST 70)
set_tests_properties(bench_path PROPERTIES COST 40)
set_tests_properties(platform_conformance platform_conformance_x64 PROPERTIES COST 45)
set_tests_properties(release_try_zip release_odd_paths PROPERTIES COST 40)
set_tests_properties(release_shared release_signed_elsewhere_osslsigncode_2_5
  release_token_osslsigncode_2_5 PROPERTIES COST 30)
# The shorter suites still start before the many short tests, so that the
# run does not end on one of them alone.
set_tests_properties(docs_tutorial vendor_i18n_settings PROPERTIES COST 25)
set_tests_properties(release_cd exe_reproducible exe_reproducible_x64 PROPERTIES COST 15)
# The fuzz run is the one test that keeps a core busy all along (about 50 s
# of processor time): started early, it overlaps the suites' waiting.
set_tests_properties(fuzz_target_path PROPERTIES COST 55)

# Every Wine prefix the tests make is a copy of a clean one made once per
# architecture in this build folder (tools/winehost.py).
get_property(ALL_TESTS DIRECTORY PROPERTY TESTS)
set_property(TEST ${ALL_TESTS} APPEND PROPERTY ENVIRONMENT
  "WINE_PREFIX_TEMPLATES=${CMAKE_BINARY_DIR}/wine-templates")

# The tests build setup.exe again and again (releases, vendors' settings,
# the tutorial, the Wine suites' own builds), mostly from the same sources
# and settings: ccache compiles each source once and hands the same object
# back afterwards, with its cache in this build folder. The folders
# compiled in are hashed relative to one another, so that builds in
# different folders share. The checks that two builds give the same bytes
# compile for real (CCACHE_DISABLE).
find_program(CCACHE ccache)
if(CCACHE)
  set_property(TEST ${ALL_TESTS} APPEND PROPERTY ENVIRONMENT
    "CMAKE_CXX_COMPILER_LAUNCHER=${CCACHE}" "CCACHE_DIR=${CMAKE_BINARY_DIR}/ccache"
    "CCACHE_BASEDIR=/")
  set_property(TEST exe_reproducible exe_reproducible_x64 APPEND PROPERTY ENVIRONMENT
    "CCACHE_DISABLE=1")
else()
  message(STATUS "ccache not found: the tests' builds compile every time "
                 "(scripts/install-deps.sh test installs it)")
endif()
