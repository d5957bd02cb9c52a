#!/bin/bash
# Installs the Debian packages a task needs, when they are missing.
# usage: scripts/install-deps.sh build|test|demo|release
#        scripts/install-deps.sh test BUILD_DIR
# With a build folder, "test" also puts Debian 12's own osslsigncode (2.5),
# taken out of its package, in BUILD_DIR/osslsigncode-2.5, so that the
# signing tests run against it as well as against the installed one.
# The Windows half (Wine) needs the i386 architecture, which is added first.
set -euo pipefail

build=(cmake make g++ g++-mingw-w64-i686 binutils-mingw-w64-i686
       g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 python3 python3-pefile)
unit=(libgtest-dev libgmock-dev)
# Wine, its display and tools; the CJK fonts draw a Japanese or Chinese
# notice with glyphs, not boxes.
wine=(wine wine32:i386 wine64 locales xvfb xauth xdotool imagemagick fonts-wine
      fonts-ipafont-gothic fonts-wqy-microhei
      libx11-6:i386 libxext6:i386 libxrender1:i386 libxrandr2:i386 libxi6:i386
      libxcursor1:i386 libxcomposite1:i386 libxfixes3:i386 libxinerama1:i386
      libxxf86vm1:i386 libfreetype6:i386 libfontconfig1:i386)
resources=(icoutils)
fuzz=(clang libclang-rt-14-dev)
# Signing, also with a key on a token (OpenSSL's pkcs11 engine, which
# osslsigncode loads, and the token check's PKCS#11 and X.509 readers); the
# tests make their tokens with SoftHSM and OpenSC's pkcs11-tool.
sign=(osslsigncode openssl xorriso libengine-pkcs11-openssl python3-pykcs11
      python3-cryptography)
token=(softhsm2 opensc)
bench=(nsis)

case "${1:-}" in
  build)   wanted=("${build[@]}") ;;
  demo)    wanted=("${build[@]}" "${wine[@]}") ;;
  release) wanted=("${build[@]}" "${sign[@]}") ;;
  test)    wanted=("${build[@]}" "${unit[@]}" "${wine[@]}" "${resources[@]}" "${fuzz[@]}"
                    "${sign[@]}" "${token[@]}" "${bench[@]}") ;;
  bench)   wanted=("${build[@]}" "${wine[@]}" "${bench[@]}") ;;
  *) echo "usage: $0 build|test|demo|release|bench" >&2; exit 2 ;;
esac

# Debian 12's osslsigncode, unpacked (not installed) into the build folder.
osslsigncode_debian12=2.5-4
old_signer() {
  local folder=$1/osslsigncode-2.5
  [ ! -x "$folder/usr/bin/osslsigncode" ] || return 0
  echo "==> fetching osslsigncode $osslsigncode_debian12 (Debian 12's) into $folder"
  rm -rf "$folder" && mkdir -p "$folder/package"
  fetch() {
    (cd "$folder/package" && apt-get download -q "osslsigncode=$osslsigncode_debian12" \
       >/dev/null 2>&1)
  }
  # Package lists older than the sources (or none, on a machine that had
  # every package already) are brought up to date once, as root.
  if ! fetch && [ "$(id -u)" -eq 0 ]; then
    apt-get update -q >/dev/null 2>&1 || true
  fi
  if { [ -n "$(ls "$folder/package")" ] || fetch; } &&
     dpkg-deb -x "$folder"/package/osslsigncode_*.deb "$folder"; then
    rm -rf "$folder/package"
  else
    echo "warning: osslsigncode $osslsigncode_debian12 could not be fetched (apt-cache madison osslsigncode lists what the package sources offer); the signing tests against it will fail" >&2
  fi
}

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  [ "$1" != test ] || [ -z "${2:-}" ] || old_signer "$2"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then sudo=(sudo); else
    echo "missing Debian packages: ${missing[*]}; run this as root to install them" >&2
    exit 1
  fi
else
  sudo=()
fi

if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
   ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "==> adding the i386 architecture (Wine runs 32-bit Windows programs)"
  "${sudo[@]}" dpkg --add-architecture i386
fi
echo "==> installing Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q >/dev/null
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
echo "==> packages installed"
[ "$1" != test ] || [ -z "${2:-}" ] || old_signer "$2"
