#!/bin/bash
# Installs the Debian packages a task needs, when they are missing.
# usage: scripts/install-deps.sh build|test|demo|release
#        scripts/install-deps.sh test BUILD_DIR
# With a build folder, "test" also puts Debian 12's own osslsigncode (2.5),
# taken out of its package, in BUILD_DIR/osslsigncode-2.5, so that the
# signing tests run against it as well as against the installed one.
# The Windows half (Wine) needs the i386 architecture, which is added first.
# The package names below exist on Debian 12 and 13 alike; on another release
# or architecture nothing is installed and one line says which are known.
set -euo pipefail

build=(cmake make g++ g++-mingw-w64-i686 binutils-mingw-w64-i686
       g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 python3 python3-pefile)
unit=(libgtest-dev libgmock-dev)
# The tests build setup.exe some hundred times, mostly from the same
# sources: ccache compiles each once (cmake/HostBuild.cmake).
cache=(ccache)
# Wine, its display and tools; the CJK fonts draw a Japanese or Chinese
# notice with glyphs, not boxes.
wine=(wine wine32:i386 wine64 locales xvfb xauth xdotool imagemagick fonts-wine
      fonts-ipafont-gothic fonts-wqy-microhei
      libx11-6:i386 libxext6:i386 libxrender1:i386 libxrandr2:i386 libxi6:i386
      libxcursor1:i386 libxcomposite1:i386 libxfixes3:i386 libxinerama1:i386
      libxxf86vm1:i386 libfreetype6:i386 libfontconfig1:i386)
resources=(icoutils)
# libclang-rt-dev follows the release's clang (14 on Debian 12, 19 on 13).
fuzz=(clang libclang-rt-dev)
# Signing, also with a key on a token (OpenSSL's pkcs11 engine, which
# osslsigncode loads, and the token check's PKCS#11 and X.509 readers); the
# tests make their tokens with SoftHSM and OpenSC's pkcs11-tool.
sign=(osslsigncode openssl xorriso libengine-pkcs11-openssl python3-pykcs11
      python3-cryptography)
token=(softhsm2 opensc)
# The benchmark measures peak memory with GNU time (/usr/bin/time).
bench=(nsis time)

case "${1:-}" in
  build)   wanted=("${build[@]}") ;;
  demo)    wanted=("${build[@]}" "${wine[@]}") ;;
  release) wanted=("${build[@]}" "${sign[@]}") ;;
  test)    wanted=("${build[@]}" "${unit[@]}" "${wine[@]}" "${resources[@]}" "${fuzz[@]}"
                    "${sign[@]}" "${token[@]}" "${bench[@]}" "${cache[@]}") ;;
  bench)   wanted=("${build[@]}" "${wine[@]}" "${bench[@]}") ;;
  *) echo "usage: $0 build|test|demo|release|bench" >&2; exit 2 ;;
esac

known="Debian 12 (bookworm) and 13 (trixie), on amd64"
# Says in one line which releases and architectures the package names are
# known for, and fails, when this machine is not one of them.
known_system() {
  local id="" version="" arch
  if [ -r /etc/os-release ]; then
    id=$(. /etc/os-release && echo "${ID:-}")
    version=$(. /etc/os-release && echo "${VERSION_ID:-${VERSION_CODENAME:-}}")
  fi
  arch=$(dpkg --print-architecture 2>/dev/null || uname -m)
  case "$id $version $arch" in
    "debian 12 amd64"|"debian 13 amd64") return 0 ;;
  esac
  echo "scripts/install-deps.sh knows the packages of $known; this is ${id:-an unknown system} ${version:-(no release)} on $arch: install them by hand (see the lists in scripts/install-deps.sh)" >&2
  return 1
}

# The Debian packages apt-get cannot install, by what "apt-cache show" says.
unavailable() {
  local package
  for package in "$@"; do
    apt-cache show --no-all-versions "$package" >/dev/null 2>&1 || echo "$package"
  done
}

# Debian 12's osslsigncode, unpacked (not installed) into the build folder.
# It is fetched by its path in the archive, from the mirror of Debian's main
# archive that apt's sources name, so that Debian 13 (which has no 2.5) gets
# it too; its SHA-256 is the one Debian 12's package list gives.
osslsigncode_debian12=2.5-4
osslsigncode_debian12_path=pool/main/o/osslsigncode/osslsigncode_2.5-4_amd64.deb
osslsigncode_debian12_sha256=f3e32b717f34f074cd3ae3ed93cc3c9edbc09d8ef8eb2b897fd0437bdd2f9cf2
old_signer() {
  local folder=$1/osslsigncode-2.5 mirror url deb failed
  [ ! -x "$folder/usr/bin/osslsigncode" ] || return 0
  if [ "$(dpkg --print-architecture)" != amd64 ]; then
    echo "warning: osslsigncode $osslsigncode_debian12 is fetched for amd64 only; the signing tests against it (release_*_osslsigncode_2_5) will fail" >&2
    return 0
  fi
  echo "==> fetching osslsigncode $osslsigncode_debian12 (Debian 12's) into $folder"
  debian_mirror() {
    { apt-get indextargets --format '$(REPO_URI)' 'Identifier: Packages' \
        'Origin: Debian' 'Label: Debian' 2>/dev/null || true; } | head -n 1
  }
  mirror=$(debian_mirror)
  # Package lists older than the sources (or none, on a machine that had
  # every package already) are brought up to date once, as root.
  if [ -z "$mirror" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -q -o DPkg::Lock::Timeout=600 >/dev/null 2>&1 || true
    mirror=$(debian_mirror)
  fi
  rm -rf "$folder" && mkdir -p "$folder/package"
  deb=$folder/package/osslsigncode.deb
  url=${mirror%/}/$osslsigncode_debian12_path
  if [ -z "$mirror" ]; then
    failed="apt-get indextargets names no mirror of Debian's main archive"
  elif ! /usr/lib/apt/apt-helper -o APT::Sandbox::User=root download-file "$url" "$deb" \
         "SHA256:$osslsigncode_debian12_sha256" >"$folder/package/log" 2>&1; then
    failed="/usr/lib/apt/apt-helper download-file $url failed: $(grep -m1 '^E:' "$folder/package/log" || tail -n 1 "$folder/package/log")"
  elif ! echo "$osslsigncode_debian12_sha256  $deb" | sha256sum -c --quiet - >/dev/null 2>&1; then
    failed="$url does not have the SHA-256 $osslsigncode_debian12_sha256"
  elif ! dpkg-deb -x "$deb" "$folder"; then
    failed="dpkg-deb -x could not unpack $url"
  fi
  if [ -n "${failed:-}" ]; then
    rm -rf "$folder"
    echo "warning: osslsigncode $osslsigncode_debian12 could not be fetched ($failed); the signing tests against it (release_*_osslsigncode_2_5) will fail" >&2
  else
    rm -rf "$folder/package"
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

known_system || exit 1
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
# Other package tools on the machine may hold apt's lock for a while.
apt=("${sudo[@]}" apt-get -q -o DPkg::Lock::Timeout=600)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "${apt[@]}" update >"$log" 2>&1; then
  echo "apt-get update failed:" >&2
  grep -E '^(E|W):' "$log" >&2 || tail -n 5 "$log" >&2
  exit 1
fi
absent=$(unavailable "${missing[@]}")
if [ -n "$absent" ]; then
  echo "the package sources offer no" $absent "(apt-cache show" $absent "finds nothing): they must hold Debian's main archive, with the i386 architecture for Wine" >&2
  exit 1
fi
if ! "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
  echo "apt-get install -y --no-install-recommends ${missing[*]} failed:" >&2
  grep -E '^E:' "$log" >&2 || tail -n 5 "$log" >&2
  exit 1
fi
echo "==> packages installed"
[ "$1" != test ] || [ -z "${2:-}" ] || old_signer "$2"
