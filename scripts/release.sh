#!/bin/bash
# Builds what vendors ship: a clean release build of setup.exe, signed with
# Authenticode (SHA-256) when a code-signing certificate is named, the CD
# image that holds it, and a SHA256SUMS file beside them.
#
# usage: release.sh        setup.exe, the CD image and SHA256SUMS
#        release.sh cd     the CD image alone
#
# The settings, from the product file (PRODUCT), the environment or make's
# command line; tools/settings.py holds each one's default and rule
# (python3 -m tools.settings keys lists them):
#   VARNOKE_SUPPORT_EMAIL       the support address in the notice; required
#                                 when VARNOKE_PRODUCT_NAME is not the
#                                 default (the default address is Varnoke's)
#   VARNOKE_PRODUCT_NAME, VARNOKE_INF_NAME, VARNOKE_ICON, VARNOKE_VERSION,
#   VARNOKE_COMPANY, VARNOKE_DESCRIPTION, VARNOKE_COPYRIGHT, VARNOKE_MANIFEST,
#   VARNOKE_NOTICES, VARNOKE_ARCH
#                               the product's identity (docs/vendor-guide.md)
#   VARNOKE_CD_DIR              the setup folder the CD holds beside SETUP.EXE
#   VARNOKE_SIGN_PKCS12         a PKCS#12 (.pfx, .p12) file with certificate
#   VARNOKE_SIGN_PASSWORD         and key, and its password (none if empty); or
#   VARNOKE_SIGN_CERT           a PEM certificate (chain) and
#   VARNOKE_SIGN_KEY              its PEM private key (unencrypted, or
#                                 encrypted with VARNOKE_SIGN_PASSWORD); or
#   VARNOKE_SIGN_PKCS11_MODULE  a token's PKCS#11 library; VARNOKE_SIGN_KEY is
#                                 then the key's pkcs11: URI, VARNOKE_SIGN_CERT
#                                 a PEM file or the certificate's pkcs11: URI,
#                                 and VARNOKE_SIGN_PASSWORD the token's PIN
#   VARNOKE_SIGN_PASSWORD_FD    a descriptor to read the password or PIN from,
#                                 instead of VARNOKE_SIGN_PASSWORD
#   VARNOKE_SIGN_PURPOSE        auto (commercial when the certificate names
#                                 an organisation), individual or commercial
#   VARNOKE_SIGNED_EXE          a setup.exe signed elsewhere, shipped instead of
#                                 signing here: the build with these same
#                                 settings, with a valid Authenticode signature
#                                 (scripts/signed_exe.py checks both)
#   VARNOKE_SIGN_CA             a PEM CA certificate (or bundle) the signature
#                                 must chain to, whoever signed
#   VARNOKE_SIGN_TIMESTAMP_URL  optional RFC 3161 time-stamp server
#   VARNOKE_SIGN_TIMESTAMP_SECONDS
#                               how long signing may wait for it
#   SOURCE_DATE_EPOCH           the time every date in the image and the
#                                 signing time are set to (default: the time
#                                 of the last commit)
#   RELEASE_DIR                 where the files go (default: release)
#   RELEASE_BUILD_DIR           the build folder (default: build/release)
#
# RELEASE_DIR only ever holds one whole, consistent set: the files are made
# in a hidden folder beside it, which then takes its place by renaming. Any
# refusal or interruption leaves it empty. The password is handed to the
# tools that need it through pipes only, and the decrypted private key never
# touches the disk either.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "==> $*"; }
# The message of CMake's refusal, whole and without its call stack: the
# lines between "CMake Error at ..." and "Call Stack", joined.
settings_refusal() {
  awk '/^CMake Error/ { on = 1; next } /^Call Stack/ { exit } on' "$1" |
    tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
}
fail() { echo "release: $*" >&2; exit 1; }

# The password is taken out of the environment every other tool inherits;
# make's own flags would carry it too when it was given on make's command
# line.
password=${VARNOKE_SIGN_PASSWORD:-}
password_refusal=
# A token's PIN may be named so too.
if [ -n "${VARNOKE_SIGN_PIN:-}" ]; then
  [ -z "$password" ] ||
    password_refusal="give the PIN either in VARNOKE_SIGN_PIN or in VARNOKE_SIGN_PASSWORD, not both"
  password=$VARNOKE_SIGN_PIN
fi
# Or it comes through a descriptor the caller opened: read whole and closed
# at once, so that no tool started below inherits it. Its faults are
# refused with the signing material's, once the release folder is emptied.
password_fd=${VARNOKE_SIGN_PASSWORD_FD:-}
# The descriptor may be named in the product file too (sign_password_fd).
# A product file the settings refuse is refused below, with the rest.
if [ -z "$password_fd" ] && [ -n "${PRODUCT:-}" ]; then
  password_fd=$(/usr/bin/python3 -m tools.settings get sign_password_fd 2>/dev/null) ||
    password_fd=
fi
if [ -n "$password_fd" ]; then
  if [ -n "$password" ]; then
    password_refusal="give the password either in the environment (VARNOKE_SIGN_PASSWORD) or through VARNOKE_SIGN_PASSWORD_FD, not both"
  elif ! [[ $password_fd =~ ^[0-9]+$ ]] || ! { true <&"$password_fd"; } 2>/dev/null; then
    password_refusal="VARNOKE_SIGN_PASSWORD_FD '$password_fd' is not a descriptor open for reading (e.g. VARNOKE_SIGN_PASSWORD_FD=3 with 3<passwordfile or 3<<<\"\$SECRET\")"
  else
    IFS= read -r -d '' password <&"$password_fd" || true
    exec {password_fd}<&-
    password=${password%$'\n'}  # the line's end a here-string or a file adds
  fi
fi
unset VARNOKE_SIGN_PASSWORD VARNOKE_SIGN_PIN MAKEFLAGS MFLAGS MAKEOVERRIDES MAKELEVEL

mode=${1:-all}
case "$mode" in all|cd) ;; *) fail "usage: release.sh [cd]" ;; esac

release_dir=${RELEASE_DIR:-release}
while [ "${release_dir%/}" != "$release_dir" ] && [ "$release_dir" != / ]; do
  release_dir=${release_dir%/}
done
build_dir=${RELEASE_BUILD_DIR:-build/release}
while [ "${build_dir%/}" != "$build_dir" ] && [ "$build_dir" != / ]; do
  build_dir=${build_dir%/}
done

# --- the release folder: one run at a time, swapped whole -------------------
[ ! -e "$release_dir" ] || [ -d "$release_dir" ] ||
  fail "$release_dir is in the way: the release folder's place holds a file (RELEASE_DIR)"
release_parent=$(dirname -- "$release_dir")
release_base=$(basename -- "$release_dir")
mkdir -p -- "$release_parent"
exec {lock}<"$release_parent"
if ! flock -n "$lock"; then
  say "waiting for another release into $release_dir to finish"
  flock "$lock"
fi
# The build folder is shared by every release and `make cd` that name it,
# whatever their release folders: one run at a time builds in it, and holds
# it until its set is made. Its lock is a file beside it, since the folder
# itself is made anew by every run.
mkdir -p -- "$(dirname -- "$build_dir")"
exec {build_lock}>>"$build_dir.lock"
if ! flock -n "$build_lock"; then
  say "waiting for another release that builds in $build_dir to finish"
  flock "$build_lock"
fi
# The release folder is replaced whole, so it may hold only what a release
# writes: anything else in it is the user's, and stays where it is.
if [ -d "$release_dir" ]; then
  for entry in "$release_dir"/* "$release_dir"/.[!.]* "$release_dir"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=$(basename -- "$entry")
    case "$name" in
      setup.exe | SHA256SUMS | *.iso) [ -f "$entry" ] && [ ! -L "$entry" ] && continue ;;
    esac
    fail "$release_dir holds $name, which a release does not write: a release replaces the whole folder (RELEASE_DIR); name a new or empty folder, or move $name out"
  done
fi
# What a run killed outright left beside the folder: only the working
# folders that carry the kit's mark, never a folder of the user's that is
# merely named like one.
stage_mark=.varnoke-release-stage
for leftover in "$release_parent/.$release_base".??????; do
  if [ -d "$leftover" ] && [ ! -L "$leftover" ] && [ -f "$leftover/$stage_mark" ]; then
    rm -rf -- "$leftover"
  fi
done
stage=$(mktemp -d -- "$release_parent/.$release_base.XXXXXX")
chmod 700 "$stage"
echo "a working folder of scripts/release.sh, removed by its next run" >"$stage/$stage_mark"
mkdir "$stage/set"

# Puts folder $1 in the release folder's place. The old folder is renamed
# into the stage first, so that at every moment the release folder holds
# the old set, nothing at all, or the new set.
publish() {
  if [ -e "$release_dir" ] || [ -L "$release_dir" ]; then
    mv -T -- "$release_dir" "$(mktemp -u -- "$stage/old.XXXXXX")"
  fi
  mv -T -- "$1" "$release_dir"
}

signer=
finish() {
  local status=$?
  trap '' INT TERM HUP
  [ -z "$signer" ] || kill "$signer" 2>/dev/null || true
  if [ "$status" -ne 0 ] && [ -d "$stage" ]; then
    mkdir -p "$stage/nothing" && publish "$stage/nothing"
  fi
  rm -rf -- "$stage"
  exit "$status"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Whatever was there goes now: a refused or interrupted run leaves nothing
# that could pass for its result.
mkdir "$stage/empty"
publish "$stage/empty"

# The build's fixed time: the image's dates and the signing time.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
epoch=${epoch:-315532800}
[[ $epoch =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH '$epoch' is not a number of seconds"
export SOURCE_DATE_EPOCH=$epoch

# --- the settings, checked before anything is built -------------------------
# tools/settings.py reads the product file (PRODUCT), the environment and
# make's command line, checks every setting and fills in the defaults. The
# checked values come back as NUL-separated name and value pairs and are
# put into the environment as they are: no shell reads them as code. Paths
# are absolute.
/usr/bin/python3 -m tools.settings check --release --out "$stage/settings.json" \
  --env0 "$stage/settings.env" 2>"$stage/settings.log" ||
  fail "the build settings were refused: $(tr -s '\n' ' ' <"$stage/settings.log" | sed 's/ $//')"
while IFS= read -r -d '' name && IFS= read -r -d '' value; do
  export "$name=$value"
done <"$stage/settings.env"
product=$VARNOKE_PRODUCT_NAME
inf=$VARNOKE_INF_NAME
cd_dir=$VARNOKE_CD_DIR
pkcs12=$VARNOKE_SIGN_PKCS12
cert=$VARNOKE_SIGN_CERT
key=$VARNOKE_SIGN_KEY
module=$VARNOKE_SIGN_PKCS11_MODULE
purpose=$VARNOKE_SIGN_PURPOSE
timestamp=$VARNOKE_SIGN_TIMESTAMP_URL
timestamp_seconds=$VARNOKE_SIGN_TIMESTAMP_SECONDS
signed_exe=$VARNOKE_SIGNED_EXE
sign_ca=$VARNOKE_SIGN_CA
# The image's file name: the product's name with anything but letters,
# digits, dot, dash and underscore made an underscore. It may start with a
# dash, so every command below that gets it or a path made from it either
# gets it after "--" or as the value of an option.
image_name="$(printf '%s' "$product" | LC_ALL=C tr -c 'A-Za-z0-9._-' '_')-setup.iso"

# --- the setup folder, checked before anything is built --------------------
scripts/cd_image.sh check "$cd_dir" "$inf"

# --- the signing material, checked before anything is built ---------------
# openssl is asked what osslsigncode will need of the files, and the
# refusal names what openssl found wrong.

# Feeds the password to openssl's standard input, as one line, through a
# pipe: it is never a file, an argument or part of any program's
# environment. openssl may close the pipe without reading (an unencrypted
# key).
with_password() {
  { printf '%s\n' "$password" 2>/dev/null || true; } | "$@"
}
# Runs openssl pkcs12 on the file with the password; older Windows exports
# (RC2-40 and 3DES, "-legacy") need OpenSSL's legacy provider.
pkcs12_read() {
  with_password openssl pkcs12 -in "$pkcs12" -passin stdin "$@" 2>"$stage/openssl.log" ||
    with_password openssl pkcs12 -legacy -in "$pkcs12" -passin stdin "$@" 2>"$stage/openssl.log"
}
pkcs12_refusal() {
  if grep -q "invalid password\|mac verify" "$stage/openssl.log"; then
    echo "cannot open $pkcs12: wrong password (VARNOKE_SIGN_PASSWORD)"
  elif grep -qi "unsupported" "$stage/openssl.log"; then
    echo "cannot open $pkcs12: it is encrypted with an algorithm this OpenSSL cannot read ($(grep -m1 -o 'Algorithm ([^)]*)' "$stage/openssl.log" || echo unknown))"
  else
    echo "cannot open $pkcs12: not a PKCS#12 file ($(head -n 1 "$stage/openssl.log"))"
  fi
}
signing=()
if [ -n "$pkcs12" ] || [ -n "$cert" ] || [ -n "$key" ] || [ -n "$module" ]; then
  [ -z "$password_refusal" ] || fail "$password_refusal"
  # openssl reads a password up to the first line break only, so such a
  # password could never open the file: refused for what it is.
  case "$password" in
    *$'\n'* | *$'\r'*)
      fail "VARNOKE_SIGN_PASSWORD holds a line break: openssl, which checks the certificate, reads a password only up to the first one; give the file a password on one line" ;;
  esac
  feature=sign
  [ -z "$module" ] || feature=pkcs11
  osslsigncode_version=$(/usr/bin/python3 -m scripts.osslsigncode_version "$feature") ||
    fail "$osslsigncode_version"
  if [ -n "$module" ]; then
    # A key on a token: the token check loads the library, finds the key,
    # logs in with the PIN and has the key sign a test message, which the
    # certificate's public key must verify.
    [ -z "$pkcs12" ] ||
      fail "name either VARNOKE_SIGN_PKCS12 or a key on a token (VARNOKE_SIGN_PKCS11_MODULE), not both"
    [ -n "$key" ] && [ -n "$cert" ] ||
      fail "VARNOKE_SIGN_PKCS11_MODULE needs VARNOKE_SIGN_KEY, the key's pkcs11: URI, and VARNOKE_SIGN_CERT, its certificate (a PEM file or a pkcs11: URI)"
    if [[ $cert != pkcs11:* ]]; then
      [ -f "$cert" ] || fail "certificate file not found: $cert"
      openssl x509 -in "$cert" -out "$stage/cert.pem" 2>/dev/null ||
        fail "not a PEM certificate: $cert"
    fi
    refusal=$(with_password /usr/bin/python3 -m scripts.token_check "$module" "$key" "$cert" \
      "$stage/cert.pem" 2>"$stage/token.log") ||
      fail "${refusal:-the token check failed: $(tail -n 3 "$stage/token.log")}"
    key_public=$(openssl x509 -in "$stage/cert.pem" -noout -pubkey)
    # osslsigncode loads OpenSSL's "pkcs11" engine by its name.
    signing=(-pkcs11module "$module" -key "$key")
    if [[ $cert == pkcs11:* ]]; then signing+=(-pkcs11cert "$cert"); else signing+=(-certs "$cert"); fi
  elif [[ $key == pkcs11:* || $cert == pkcs11:* ]]; then
    fail "VARNOKE_SIGN_KEY or VARNOKE_SIGN_CERT is a pkcs11: URI: name the token's PKCS#11 library in VARNOKE_SIGN_PKCS11_MODULE"
  elif [ -n "$pkcs12" ]; then
    [ -z "$cert$key" ] || fail "name either VARNOKE_SIGN_PKCS12 or VARNOKE_SIGN_CERT and VARNOKE_SIGN_KEY, not both"
    [ -f "$pkcs12" ] || fail "certificate file not found: $pkcs12"
    pkcs12_read -nokeys -clcerts -out "$stage/cert.pem" || fail "$(pkcs12_refusal)"
    # The key's public half, by pipe: the decrypted key is never a file.
    key_public=$(pkcs12_read -nocerts -nodes | openssl pkey -pubout 2>/dev/null) ||
      fail "no private key in $pkcs12"
    [ -n "$key_public" ] || fail "no private key in $pkcs12"
    signing=(-pkcs12 "$pkcs12")
  else
    [ -n "$cert" ] && [ -n "$key" ] || fail "VARNOKE_SIGN_CERT and VARNOKE_SIGN_KEY go together"
    [ -f "$cert" ] || fail "certificate file not found: $cert"
    [ -f "$key" ] || fail "key file not found: $key"
    openssl x509 -in "$cert" -out "$stage/cert.pem" 2>/dev/null ||
      fail "not a PEM certificate: $cert"
    key_public=$(with_password openssl pkey -in "$key" -passin stdin -pubout 2>/dev/null) ||
      fail "cannot read the key $key: wrong password (VARNOKE_SIGN_PASSWORD) or not a PEM key"
    signing=(-certs "$cert" -key "$key")
  fi
  # osslsigncode reads the password, whole, from its standard input, named
  # as a file: osslsigncode 2.5 takes no "-" for it. An empty password is no
  # password at all to it.
  [ -z "$password" ] || signing+=(-readpass /dev/stdin)
  [ "$(openssl x509 -in "$stage/cert.pem" -noout -pubkey)" = "$key_public" ] ||
    fail "the private key does not belong to the certificate"
  openssl x509 -in "$stage/cert.pem" -noout -checkend 0 >/dev/null ||
    fail "the certificate has expired"
  usage=$(openssl x509 -in "$stage/cert.pem" -noout -ext extendedKeyUsage,keyUsage 2>/dev/null || true)
  if grep -q "Extended Key Usage" <<<"$usage" && ! grep -q "Code Signing" <<<"$usage"; then
    fail "the certificate is not for code signing (its extended key usage lacks Code Signing)"
  fi
  if grep -q "X509v3 Key Usage" <<<"$usage" && ! grep -q "Digital Signature" <<<"$usage"; then
    fail "the certificate is not for code signing (its key usage lacks Digital Signature)"
  fi
  # The purpose the signature states, and the fixed signing time checked
  # against the certificate's validity.
  checked=$(/usr/bin/python3 -m scripts.cert_check "$stage/cert.pem" --purpose "$purpose" \
    --epoch "$epoch" ${timestamp:+--timestamped}) || fail "$checked"
  purpose=${checked%%$'\n'*}
  [ "$purpose" = individual ] || signing+=(-comm)
  [ "$checked" = "$purpose" ] || say "note: ${checked#*$'\n'}"
  # Without a time-stamp server the signature carries the build's fixed
  # time, so that two signed builds of the same sources are identical too.
  if [ -n "$timestamp" ]; then signing+=(-ts "$timestamp"); else signing+=(-time "$epoch"); fi
fi

# --- a setup.exe signed elsewhere, checked before anything is built -------
# The file is copied first: what is checked is what ships, whatever happens
# to the vendor's file meanwhile.
signed_check() { /usr/bin/python3 -m scripts.signed_exe "$@" --name "$signed_exe" 2>&1; }
if [ -n "$sign_ca" ]; then
  [ -f "$sign_ca" ] || fail "CA file not found: $sign_ca (VARNOKE_SIGN_CA)"
  openssl x509 -in "$sign_ca" -noout 2>/dev/null ||
    fail "not a PEM certificate: $sign_ca (VARNOKE_SIGN_CA)"
fi
if [ -n "$signed_exe" ]; then
  [ ${#signing[@]} -eq 0 ] ||
    fail "name either VARNOKE_SIGNED_EXE (a setup.exe signed elsewhere) or a key to sign with here, not both"
  [ -f "$signed_exe" ] || fail "signed file not found: $signed_exe (VARNOKE_SIGNED_EXE)"
  osslsigncode_version=$(/usr/bin/python3 -m scripts.osslsigncode_version check) ||
    fail "$osslsigncode_version"
  cp -- "$signed_exe" "$stage/signed-elsewhere.exe"
  refusal=$(signed_check signature "$stage/signed-elsewhere.exe" ${sign_ca:+--ca "$sign_ca"}) ||
    fail "$refusal"
elif [ -n "$sign_ca" ] && [ ${#signing[@]} -eq 0 ]; then
  fail "VARNOKE_SIGN_CA is given but nothing is signed: name the signing key, or VARNOKE_SIGNED_EXE"
fi

# --- a clean build ----------------------------------------------------------
say "building setup.exe for release"
rm -rf "$build_dir"
mkdir -p "$build_dir"
cp "$stage/settings.json" "$build_dir/checked-settings.json"
# The 64-bit launcher has a toolchain of its own.
toolchain=cmake/mingw-i686.cmake
[ "$VARNOKE_ARCH" != x64 ] || toolchain=cmake/mingw-x86_64.cmake
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DVENDOR_SETTINGS_FILE="$(realpath -- "$build_dir/checked-settings.json")" \
  >/dev/null 2>"$stage/cmake.log" ||
  fail "the build was not configured: $(settings_refusal "$stage/cmake.log")"
/usr/bin/python3 -m tools.settings line "$stage/settings.json" --cd-dir
cmake --build "$build_dir" --target setup >"$stage/build.log" 2>&1 ||
  fail "the build failed: $(tail -n 20 "$stage/build.log")"
cp "$build_dir/setup.exe" "$stage/setup.exe"

# --- signing ----------------------------------------------------------------
# osslsigncode waits for a time-stamp server without limit, so it runs
# bounded, in the background where a signal to this script still reaches
# the trap that stops it; and it dies with its parent, should this script be
# killed outright.
sign() {
  { printf '%s' "$password" 2>/dev/null || true; } | setpriv --pdeathsig KILL \
    timeout -k 5 "$timestamp_seconds" setpriv --pdeathsig KILL osslsigncode "$@" &
  signer=$!
  local status=0
  wait "$signer" || status=$?
  signer=
  return "$status"
}
if [ -n "$signed_exe" ]; then
  say "checking $signed_exe against this build (VARNOKE_SIGNED_EXE)"
  refusal=$(signed_check build "$stage/signed-elsewhere.exe" "$stage/setup.exe" \
    "$stage/settings.json" --work "$stage") || fail "$refusal"
  mv "$stage/signed-elsewhere.exe" "$stage/setup.exe"
  say "setup.exe is $signed_exe: this build, signed elsewhere, its signature's digest${sign_ca:+ and chain} checked"
elif [ ${#signing[@]} -gt 0 ]; then
  say "signing with Authenticode, SHA-256, $purpose purpose, osslsigncode $osslsigncode_version${timestamp:+, time-stamped by $timestamp}"
  status=0
  sign sign "${signing[@]}" -h sha256 -n "$product Setup" \
    -in "$stage/setup.exe" -out "$stage/signed.exe" >"$stage/sign.log" 2>&1 || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    if [ -n "$timestamp" ]; then
      fail "the time-stamp server $timestamp did not answer within $timestamp_seconds s (VARNOKE_SIGN_TIMESTAMP_URL, VARNOKE_SIGN_TIMESTAMP_SECONDS)"
    fi
    fail "signing did not finish within $timestamp_seconds s"
  elif [ "$status" -ne 0 ]; then
    fail "signing failed${timestamp:+ (time-stamp server $timestamp)}: $(tail -n 3 "$stage/sign.log")"
  fi
  mv "$stage/signed.exe" "$stage/setup.exe"
else
  say "no certificate named (VARNOKE_SIGN_PKCS12 or VARNOKE_SIGN_CERT): setup.exe is NOT signed"
fi

# The chain of a signature made here, when the vendor names its CA.
if [ -n "$sign_ca" ] && [ -z "$signed_exe" ]; then
  refusal=$(/usr/bin/python3 -m scripts.signed_exe signature "$stage/setup.exe" \
    --name "the signed setup.exe" --ca "$sign_ca" 2>&1) || fail "$refusal"
fi

# --- the CD image -------------------------------------------------------------
say "making the CD image from $cd_dir"
scripts/cd_image.sh make "$stage/setup.exe" "$cd_dir" "$inf" "$product" "$stage/$image_name"

# --- the release folder -----------------------------------------------------
# The whole set, with the sums of its files, is made in the stage and then
# takes the release folder's place.
set_dir=$stage/set
shipped=("$image_name")
[ "$mode" = cd ] || shipped=(setup.exe "$image_name")
for file in "${shipped[@]}"; do mv -- "$stage/$file" "$set_dir/"; done
(cd "$set_dir" && sha256sum -- "${shipped[@]}" > SHA256SUMS)
sums=$(cat "$set_dir/SHA256SUMS")
publish "$set_dir"
while read -r sum file; do
  say "$release_dir/$file: $(stat -c %s -- "$release_dir/$file") bytes, sha256 $sum"
done <<<"$sums"
say "checksums in $release_dir/SHA256SUMS"
