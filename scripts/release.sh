#!/bin/bash
# Builds the setup.exe that vendors ship: a clean release build, signed with
# Authenticode (SHA-256) when a code-signing certificate is named, and a
# SHA256SUMS file beside it.
#
#   VARNOKE_SUPPORT_EMAIL       the support address in the notice (required)
#   VARNOKE_SIGN_PKCS12         a PKCS#12 file with certificate and key, and
#   VARNOKE_SIGN_PASSWORD         its password; or
#   VARNOKE_SIGN_CERT           a PEM certificate (chain) and
#   VARNOKE_SIGN_KEY              its PEM private key (unencrypted, or
#                                 encrypted with VARNOKE_SIGN_PASSWORD)
#   VARNOKE_SIGN_TIMESTAMP_URL  optional RFC 3161 time-stamp server
#   RELEASE_DIR                 where the files go (default: release)
#   RELEASE_BUILD_DIR           the build folder (default: build/release)
#
# Nothing is left in RELEASE_DIR unless every step succeeded.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "==> $*"; }
fail() { echo "release: $*" >&2; exit 1; }

: "${VARNOKE_SUPPORT_EMAIL:?set VARNOKE_SUPPORT_EMAIL to the customer-support address}"
release_dir=${RELEASE_DIR:-release}
build_dir=${RELEASE_BUILD_DIR:-build/release}
pkcs12=${VARNOKE_SIGN_PKCS12:-}
cert=${VARNOKE_SIGN_CERT:-}
key=${VARNOKE_SIGN_KEY:-}
password=${VARNOKE_SIGN_PASSWORD:-}
timestamp=${VARNOKE_SIGN_TIMESTAMP_URL:-}

rm -f "$release_dir/setup.exe" "$release_dir/SHA256SUMS"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
chmod 700 "$stage"

# --- the signing material, checked before anything is built ---------------
signing=()
if [ -n "$pkcs12" ] || [ -n "$cert" ] || [ -n "$key" ]; then
  printf '%s' "$password" > "$stage/password"
  if [ -n "$pkcs12" ]; then
    [ -z "$cert$key" ] || fail "name either VARNOKE_SIGN_PKCS12 or VARNOKE_SIGN_CERT and VARNOKE_SIGN_KEY, not both"
    [ -f "$pkcs12" ] || fail "certificate file not found: $pkcs12"
    openssl pkcs12 -in "$pkcs12" -passin "file:$stage/password" -nokeys -clcerts \
      -out "$stage/cert.pem" 2>/dev/null ||
      fail "cannot open $pkcs12: wrong password (VARNOKE_SIGN_PASSWORD) or not a PKCS#12 file"
    openssl pkcs12 -in "$pkcs12" -passin "file:$stage/password" -nocerts -nodes \
      -out "$stage/key.pem" 2>/dev/null || fail "no private key in $pkcs12"
    signing=(-pkcs12 "$pkcs12" -readpass "$stage/password")
  else
    [ -n "$cert" ] && [ -n "$key" ] || fail "VARNOKE_SIGN_CERT and VARNOKE_SIGN_KEY go together"
    [ -f "$cert" ] || fail "certificate file not found: $cert"
    [ -f "$key" ] || fail "key file not found: $key"
    openssl x509 -in "$cert" -out "$stage/cert.pem" 2>/dev/null ||
      fail "not a PEM certificate: $cert"
    passin=(-passin "pass:")
    [ -z "$password" ] || passin=(-passin "file:$stage/password")
    openssl pkey -in "$key" "${passin[@]}" -out "$stage/key.pem" 2>/dev/null ||
      fail "cannot read the key $key: wrong password (VARNOKE_SIGN_PASSWORD) or not a PEM key"
    signing=(-certs "$cert" -key "$key")
    [ -z "$password" ] || signing+=(-readpass "$stage/password")
  fi
  [ "$(openssl x509 -in "$stage/cert.pem" -noout -pubkey)" = \
    "$(openssl pkey -in "$stage/key.pem" -pubout)" ] ||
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
  rm -f "$stage/key.pem"
  [ -z "$timestamp" ] || signing+=(-ts "$timestamp")
fi

# --- a clean build ----------------------------------------------------------
say "building setup.exe for release (support address: $VARNOKE_SUPPORT_EMAIL)"
rm -rf "$build_dir"
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DVARNOKE_SUPPORT_EMAIL="$VARNOKE_SUPPORT_EMAIL" >/dev/null
env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS cmake --build "$build_dir" --target setup >/dev/null
cp "$build_dir/setup.exe" "$stage/setup.exe"

# --- signing ----------------------------------------------------------------
if [ ${#signing[@]} -gt 0 ]; then
  say "signing with Authenticode, SHA-256"
  osslsigncode sign "${signing[@]}" -h sha256 -n "Varnoke Setup" \
    -in "$stage/setup.exe" -out "$stage/signed.exe" >"$stage/sign.log" 2>&1 ||
    fail "signing failed: $(tail -n 3 "$stage/sign.log")"
  mv "$stage/signed.exe" "$stage/setup.exe"
else
  say "no certificate named (VARNOKE_SIGN_PKCS12 or VARNOKE_SIGN_CERT): setup.exe is NOT signed"
fi

# --- the release folder -----------------------------------------------------
(cd "$stage" && sha256sum setup.exe > SHA256SUMS)
mkdir -p "$release_dir"
mv "$stage/setup.exe" "$stage/SHA256SUMS" "$release_dir/"
say "$release_dir/setup.exe: $(stat -c %s "$release_dir/setup.exe") bytes"
say "sha256 $(cut -d' ' -f1 "$release_dir/SHA256SUMS")  (in $release_dir/SHA256SUMS)"
