# The two commands of the project, and the release build.
#   make        build setup.exe (and run the demo under Wine)
#   make test   build everything and run every test
#   make release  build the files vendors ship (see docs/how-to.md)
#   make cd       build the CD image alone
# Each first installs the Debian packages it needs when they are missing.

BUILD ?= build
# The vendor's settings (README, "Make it yours"; docs/reference.md, "Settings"): VARNOKE_* variables, and
# PRODUCT, a product file that holds them. tools/settings.py knows every
# setting, reads the product file, then the environment, then make's
# command line, each overriding the one before, checks them all before
# anything is built and writes the checked values for the build. They reach
# it through the environment and files, so that no character of a value is
# taken for shell syntax.
SETTINGS = $(filter VARNOKE_%,$(.VARIABLES))
# Where each came from, for the settings line: the override loop below
# makes $(origin) say "override" for the command line and the environment.
empty :=
space := $(empty) $(empty)
SETTINGS_ORIGINS := $(foreach s,$(SETTINGS),$(s)=$(subst $(space),_,$(origin $(s))))
# A password or PIN typed as make's argument stays in make's command line,
# which every local user can read for the whole run. Looked at here, before
# the loop below makes every given setting an override.
$(foreach s,VARNOKE_SIGN_PASSWORD VARNOKE_SIGN_PIN,\
  $(if $(and $(filter command line,$(origin $(s))),$(value $(s))),\
    $(error $(s) is given as an argument of make, which every local user can read while it runs: give it in the environment (export it, or $(s)=... make release) or through a descriptor (make release VARNOKE_SIGN_PASSWORD_FD=3 3<file))))
# A value is taken as it was typed: make would otherwise read a "$" in it as
# the start of a make variable.
$(foreach s,$(SETTINGS) PRODUCT BUILD RELEASE_DIR RELEASE_BUILD_DIR TRY_CD_IMAGE TRY_ZIP,\
  $(if $(filter command line environment,$(origin $(s))),\
  $(eval override $(s) := $$(value $(s)))))
# Every value reaches the recipes through the environment, and the recipes
# quote it ("$$BUILD"): a blank, a quote or a "$" in a folder's name is
# then no shell syntax.
export $(SETTINGS) PRODUCT SETTINGS_ORIGINS BUILD RELEASE_DIR RELEASE_BUILD_DIR TRY_CD_IMAGE TRY_ZIP
# The password or PIN goes to the release alone, which takes it out of its
# environment before it starts anything: no other recipe gets it.
ifeq ($(filter release cd,$(MAKECMDGOALS)),)
unexport VARNOKE_SIGN_PASSWORD VARNOKE_SIGN_PIN
endif
# CMake's generated makefiles cannot carry a double quote, a "$" or a
# backtick in a folder's name (blanks, single quotes and letters beyond
# ASCII are fine).
dollar := $$
$(foreach d,CURDIR BUILD,$(foreach c,$(dollar) " `,$(if $(findstring $(c),$(value $(d))),\
  $(error $(d) ($(value $(d))) holds $(c), which CMake's build cannot carry in a folder's name: use a folder without it))))
SETTINGS_TOOL = /usr/bin/python3 -m tools.settings
# Checks the settings, prints the one line every build shows, and writes
# the checked values into build folder $(1) (a shell word) for CMake, which
# takes them as they are.
CHECK_SETTINGS = mkdir -p -- $(1) && $(SETTINGS_TOOL) check --line --out $(1)/checked-settings.json
CMAKE_ARGS = '-UVARNOKE_*' "-DVENDOR_SETTINGS_FILE=$$(realpath -- $(1))/checked-settings.json"
# Each architecture has a build folder of its own under $(BUILD) and a
# toolchain file, both named by the settings module: the 32-bit setup.exe
# lands in $(BUILD)/win, the 64-bit one (VARNOKE_ARCH=x64, or arch in the
# product file) in $(BUILD)/win64. Asked when a recipe first needs them,
# after install-deps.sh has installed Python.
# $(shell) gets make's own environment, not the values given to make: they
# are handed over as single-quoted words.
quoted = '$(subst ','\'',$(value $(1)))'
# The same for a text that $(eval) expands once more: each "$" doubled.
quoted_twice = $(subst $(dollar),$(dollar)$(dollar),$(call quoted,$(1)))
ARCH_BUILD = $(eval ARCH_BUILD := $$(shell VARNOKE_ARCH=$(call quoted_twice,VARNOKE_ARCH) \
  PRODUCT=$(call quoted_twice,PRODUCT) $(SETTINGS_TOOL) arch-build 2>/dev/null))$(ARCH_BUILD)
WIN_DIR = "$$BUILD"/$(word 1,$(ARCH_BUILD))
TOOLCHAIN = $(word 2,$(ARCH_BUILD))
# The release is a Python program: on a machine without Python, the
# packages are installed first. A password would be in that step's
# environment, so a release that has one waits until Python is there.
ifeq ($(wildcard /usr/bin/python3),)
PYTHON_FIRST = deps-release
ifneq ($(filter release cd,$(MAKECMDGOALS)),)
ifneq ($(VARNOKE_SIGN_PASSWORD)$(VARNOKE_SIGN_PIN),)
$(error /usr/bin/python3 is not installed yet: run make build (or scripts/install-deps.sh release) once without the password, then the release)
endif
endif
endif
# CMake's own makefiles run as a fresh make, not as a noisy sub-make.
CMAKE_BUILD = env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS cmake --build

.PHONY: all demo test build docs fuzz bench release cd clean

all: demo

# Only setup.exe: the test programs beside it are built by `make test`. The
# toolchain is named on the first configure only (CMake warns that it is
# unused when it is given again); the build's own output is shown when it
# fails.
build: deps-build
	@echo "==> building setup.exe"
	@$(call CHECK_SETTINGS,$(WIN_DIR))
	@cmake -S . -B $(WIN_DIR) $$([ -f $(WIN_DIR)/CMakeCache.txt ] || \
	  echo -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN)) $(call CMAKE_ARGS,$(WIN_DIR)) >/dev/null
	@$(CMAKE_BUILD) $(WIN_DIR) --target setup >$(WIN_DIR)/build.log 2>&1 || \
	  { cat $(WIN_DIR)/build.log; exit 1; }
	@cmake -DFILE=$(WIN_DIR)/setup.exe -P cmake/print_size.cmake

# The packages a target needs, installed before its recipe is expanded (the
# recipe asks Python for the architecture's folders).
.PHONY: deps-build
deps-build:
	@scripts/install-deps.sh build

demo: build
	@scripts/install-deps.sh demo
	@/usr/bin/python3 -m scripts.demo $(WIN_DIR)/setup.exe "$$BUILD"

# The tests run six at a time on two cores: the Wine suites and the release
# tests mostly wait (for Wine, for a token, for a build), and those that
# share a prefix take its lock (CTest's RESOURCE_LOCK), so the ones that
# share nothing run side by side; the longest start first (their COST).
test:
	@scripts/install-deps.sh test "$$BUILD"
	@echo "==> configuring and building (host tests and setup.exe)"
	@$(call CHECK_SETTINGS,"$$BUILD")
	@cmake -S . -B "$$BUILD" $(call CMAKE_ARGS,"$$BUILD") >/dev/null
	@$(CMAKE_BUILD) "$$BUILD" -j 2
	@echo "==> running the tests"
	@cd "$$BUILD" && ctest --output-on-failure -j 6

# The pictures the README and docs/ show: the icon enlarged, the notice as
# the demo shows it, and the Japanese and Hebrew notices and the notice at
# 150 % of a build with the example notices and a manifest.
docs: build
	@/usr/bin/python3 tools/icontool.py resources/mainicon.txt --png docs/mainicon.png
	@echo "==> docs/mainicon.png drawn from resources/mainicon.txt"
	@scripts/install-deps.sh demo
	@/usr/bin/python3 -m scripts.demo $(WIN_DIR)/setup.exe "$$BUILD" --screenshot docs/notice.png
	@echo "==> docs/notice-ja.png, docs/notice-he.png, docs/notice-144dpi.png: a build with the example notices and a manifest"
	@SOURCE_DIR="$$PWD" WORK_DIR="$$BUILD"/settings-builds/i18n E2E_PREFIX="$$BUILD"/wine-prefix-i18n \
	  SCREENSHOT_DIR=docs /usr/bin/python3 -m tests.e2e.test_i18n NoticeByLanguage \
	  Manifest.test_notice_drawn_at_a_raised_scale

# The notice of this build in each language of its notices, under Wine,
# each in a Unix locale that picks its file: $(BUILD)/preview/notice-<tag>.png
# and contact-sheet.png. PREVIEW_LOCALES ("he_IL ar=ar_EG") chooses the
# locales, through the environment as the settings do: see "Previewing
# each language" in docs/how-to.md.
.PHONY: preview
preview: build
	@scripts/install-deps.sh demo
	@PREVIEW_LOCALES=$(call quoted,PREVIEW_LOCALES) \
	  /usr/bin/python3 -m scripts.preview $(WIN_DIR)/setup.exe "$$BUILD"

# docs/reference.md, written from the Makefile's commands, the settings
# table and the kit's refusal messages (a test holds it equal to them).
.PHONY: reference
reference:
	@/usr/bin/python3 -m tools.reference

# A longer fuzzing run than the one in the tests (FUZZ_SECONDS, default 10
# minutes). New inputs collect in $(BUILD)/fuzz-corpus.
FUZZ_SECONDS ?= 600
fuzz:
	@scripts/install-deps.sh test
	@$(call CHECK_SETTINGS,"$$BUILD") >/dev/null
	@cmake -S . -B "$$BUILD" $(call CMAKE_ARGS,"$$BUILD") >/dev/null
	@$(CMAKE_BUILD) "$$BUILD" --target fuzz_target
	@mkdir -p "$$BUILD"/fuzz-corpus
	@echo "==> fuzzing BuildTargetPath for $(FUZZ_SECONDS) seconds"
	@"$$BUILD"/fuzz_target_path -max_total_time=$(FUZZ_SECONDS) -max_len=300 \
	  -artifact_prefix="$$BUILD"/ "$$BUILD"/fuzz-corpus tests/fuzz/corpus

# setup.exe beside an NSIS installer and a program that only exits, under
# Wine, and the 64-bit setup.exe beside its own floor in a 64-bit prefix;
# rewrites bench/results.md and the table in docs/measurements.md.
bench:
	@$(MAKE) --no-print-directory build VARNOKE_ARCH=x86
	@$(MAKE) --no-print-directory build VARNOKE_ARCH=x64
	@scripts/install-deps.sh bench
	@$(CMAKE_BUILD) "$$BUILD"/win --target recorder >/dev/null
	@$(CMAKE_BUILD) "$$BUILD"/win64 --target recorder >/dev/null
	@/usr/bin/python3 -m bench.run_bench "$$BUILD"/win/setup.exe "$$BUILD" \
	  --x64 "$$BUILD"/win64/setup.exe

# The file vendors ship, in release/: see "Make a release" in docs/how-to.md.
# make starts the release itself, with no shell between: it takes the
# password out of its environment, then installs what it needs.
release: $(PYTHON_FIRST)
	@/usr/bin/python3 -m scripts.release --install-deps

# The CD image alone, built and signed as for a release: see "Make the disc and try
# it" in docs/how-to.md.
cd: $(PYTHON_FIRST)
	@/usr/bin/python3 -m scripts.release cd --install-deps

.PHONY: deps-release
deps-release:
	@scripts/install-deps.sh release

# The CD image tried under Wine as a user's machine meets it, in a fresh
# prefix in $(BUILD)/try-cd: see "Make the disc and try it" in
# docs/how-to.md. Makes the image first when there is none.
# TRY_CD_IMAGE names another image, and TRY_CD_SECONDS bounds the
# installation (default 120); both reach the program through the
# environment, as the settings do.
.PHONY: try-cd
try-cd:
	@scripts/install-deps.sh release
	@scripts/install-deps.sh demo
	@TRY_CD_IMAGE=$(call quoted,TRY_CD_IMAGE) TRY_CD_SECONDS=$(call quoted,TRY_CD_SECONDS) \
	  /usr/bin/python3 -m scripts.try_cd "$$BUILD"/try-cd

# The download tried under Wine as Windows users meet it, each start in a
# fresh prefix in $(BUILD)/try-zip: extracted into the Downloads folder and
# started by a double-click and from the Run box, and setup.exe alone as
# Explorer runs it from inside the archive. See "Ship a download" in
# docs/how-to.md. TRY_ZIP names another download.
.PHONY: try-zip
try-zip:
	@scripts/install-deps.sh demo
	@TRY_ZIP=$(call quoted,TRY_ZIP) TRY_CD_SECONDS=$(call quoted,TRY_CD_SECONDS) \
	  /usr/bin/python3 -m scripts.try_zip "$$BUILD"/try-zip

clean:
	rm -rf -- "$$BUILD"
