#!/usr/bin/env bash
# scripts/win-sign.sh with a throw-away certificate: the executable and an installer
# database come out signed (osslsigncode verify against that certificate), signing again
# leaves one signature, no certificate leaves the file as it was, and a certificate that
# cannot be used fails without touching the file or showing its password.
#   tests/e2e/windows/win-sign-check.sh VE-LUNA.exe
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
sign="$here/scripts/win-sign.sh"
exe=$(readlink -f "$1")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

password='throw away, 7 words & a "quote"'
printf '%s\n' "$password" >password.txt
printf 'not it\n' >wrong-password.txt
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=VE-LUNA throw-away signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -out cert.p12 -passout file:password.txt

# A small installer database of our own: the MSI format, whatever the real one holds.
echo "payload" >note.txt
cat >check.wxs <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="VE-LUNA signing check" Language="1033" Version="1.0.0" Manufacturer="VE-LUNA tests"
           UpgradeCode="5a3e0f52-7c1b-4d3e-9a57-2f61c0d9b8e4">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="payload.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="sign-check">
          <Component Id="Note" Guid="1d0f6c2e-8b4a-4f57-9e3c-7a2b5d6e8f90">
            <File Id="NoteFile" Source="note.txt"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Note"/></Feature>
  </Product>
</Wix>
EOF
wixl -o check.msi check.wxs

# run NAME [VAR=VALUE...] -- FILE...: win-sign.sh with only the given variables; its exit
# code in NAME.rc, its output in NAME.out.
run() {
  local name=$1
  shift
  local env=()
  while [ "$1" != "--" ]; do env+=("$1"); shift; done
  shift
  set +e
  env -u VE_LUNA_SIGN_PKCS12 -u VE_LUNA_SIGN_PASSWORD_FILE -u VE_LUNA_SIGN_TIMESTAMP_URL "${env[@]}" \
    bash "$sign" "$@" >"$name.out" 2>&1
  echo $? >"$name.rc"
  set -e
}
signers() { osslsigncode verify -in "$1" -CAfile cert.pem 2>&1 | sed -n 's/^Number of verified signatures: //p'; }

# Without a certificate: nothing changes, and the output says the file is unsigned.
cp "$exe" plain.exe
run unsigned -- plain.exe
[ "$(cat unsigned.rc)" = 0 ] || fail "no certificate: exit $(cat unsigned.rc)"
cmp -s "$exe" plain.exe || fail "no certificate: the file was changed"
grep -q "unsigned" unsigned.out || fail "no certificate: nothing says the build is unsigned"

# With one: both kinds of file signed, verified against the certificate; again, still one signature.
cp "$exe" app.exe
cp check.msi app.msi
good=(VE_LUNA_SIGN_PKCS12=cert.p12 VE_LUNA_SIGN_PASSWORD_FILE=password.txt)
run signed "${good[@]}" -- app.exe app.msi
[ "$(cat signed.rc)" = 0 ] || { cat signed.out >&2; fail "signing failed"; }
for f in app.exe app.msi; do
  [ "$(signers "$f")" = 1 ] || { osslsigncode verify -in "$f" -CAfile cert.pem >&2 || true; fail "$f: not signed"; }
  osslsigncode verify -in "$f" -CAfile cert.pem 2>&1 | grep -q "Subject: /CN=VE-LUNA throw-away signer" ||
    fail "$f: signed by someone else"
done
file app.exe | grep -q "PE32+ executable" || fail "the signed executable is no longer one: $(file app.exe)"
run again "${good[@]}" -- app.exe
[ "$(cat again.rc)" = 0 ] && [ "$(signers app.exe)" = 1 ] || fail "signing twice: not exactly one signature"

# Certificates that cannot be used: exit 1, the file as it was, no file left beside it.
cp "$exe" kept.exe
while read -r name vars; do
  # shellcheck disable=SC2086  # the table's words are the variables
  run "$name" $vars -- kept.exe
  [ "$(cat "$name.rc")" = 1 ] || fail "$name: exit $(cat "$name.rc"), not 1: $(cat "$name.out")"
  cmp -s "$exe" kept.exe || fail "$name: the file was changed"
done <<'EOF'
wrong-password VE_LUNA_SIGN_PKCS12=cert.p12 VE_LUNA_SIGN_PASSWORD_FILE=wrong-password.txt
no-password-file VE_LUNA_SIGN_PKCS12=cert.p12
missing-password-file VE_LUNA_SIGN_PKCS12=cert.p12 VE_LUNA_SIGN_PASSWORD_FILE=none.txt
missing-certificate VE_LUNA_SIGN_PKCS12=none.p12 VE_LUNA_SIGN_PASSWORD_FILE=password.txt
password-without-certificate VE_LUNA_SIGN_PASSWORD_FILE=password.txt
EOF
leftover=$(find . -name '*.signing.*')
[ -z "$leftover" ] || fail "temporary files left: $leftover"

# The password appears in no output of any run.
! grep -qF "$password" ./*.out || fail "the password was printed"
echo "win-sign: signed, verified, re-signed; unsigned without a certificate; refused broken ones"
