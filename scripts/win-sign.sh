#!/usr/bin/env bash
# Authenticode signature of Windows files (executables, installer databases), in place,
# with Debian's osslsigncode, when a certificate is given:
#   VE_LUNA_SIGN_PKCS12          the certificate with its private key, PKCS#12 (.p12 / .pfx)
#   VE_LUNA_SIGN_PASSWORD_FILE   a file holding its password (one line; the line end is
#                                ignored)
#   VE_LUNA_SIGN_TIMESTAMP_URL   optional: an RFC 3161 time-stamping service, so that the
#                                signature stays valid after the certificate expires
# Without VE_LUNA_SIGN_PKCS12 nothing is signed (an unsigned build; see README "Signing").
# The password is handed over as its file, never on a command line or in the output.
#   scripts/win-sign.sh FILE...
set -euo pipefail

pkcs12=${VE_LUNA_SIGN_PKCS12:-}
password_file=${VE_LUNA_SIGN_PASSWORD_FILE:-}
timestamp_url=${VE_LUNA_SIGN_TIMESTAMP_URL:-}

if [ -z "$pkcs12" ]; then
  if [ -n "$password_file" ]; then
    echo "win-sign: VE_LUNA_SIGN_PASSWORD_FILE is set but VE_LUNA_SIGN_PKCS12 is not" >&2
    exit 1
  fi
  echo "win-sign: no certificate (VE_LUNA_SIGN_PKCS12), left unsigned: $*" >&2
  exit 0
fi
# A certificate that was asked for but cannot be used fails the build: a release must
# never come out unsigned by accident.
[ -f "$pkcs12" ] || { echo "win-sign: VE_LUNA_SIGN_PKCS12 names no file: $pkcs12" >&2; exit 1; }
[ -n "$password_file" ] || { echo "win-sign: VE_LUNA_SIGN_PASSWORD_FILE is not set" >&2; exit 1; }
[ -f "$password_file" ] || { echo "win-sign: VE_LUNA_SIGN_PASSWORD_FILE names no file: $password_file" >&2; exit 1; }
command -v osslsigncode >/dev/null || { echo "win-sign: osslsigncode is not installed (scripts/setup-windows.sh)" >&2; exit 1; }
[ "$#" -gt 0 ] || { echo "usage: scripts/win-sign.sh FILE..." >&2; exit 2; }

timestamp=()
[ -z "$timestamp_url" ] || timestamp=(-ts "$timestamp_url")
signed=""
trap 'rm -f "$signed"' EXIT

for file in "$@"; do
  [ -f "$file" ] || { echo "win-sign: no such file: $file" >&2; exit 1; }
  # Beside the file, so the final rename stays on one file system; a signed file replaces
  # the old one (its signature too) only once it is whole.
  signed=$(mktemp "$file.signing.XXXXXX")
  rm -f "$signed"
  if ! log=$(osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 -n "VE-LUNA" \
    "${timestamp[@]}" -in "$file" -out "$signed" 2>&1); then
    rm -f "$signed"
    echo "win-sign: signing $file failed:" >&2
    printf '%s\n' "$log" >&2
    exit 1
  fi
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
  echo "win-sign: signed $file"
done
