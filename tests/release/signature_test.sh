#!/usr/bin/env bash
# A signed program: signs a copy of filescout.exe with a throwaway self-signed certificate through the
# release's own signing step, verifies the signature, shows that a changed byte breaks it, and runs the
# signed copy under Wine, where it must still answer with its version.
#   signature_test.sh <filescout.exe> <source folder> <project version>
set -euo pipefail
exe=$(realpath "$1") source=$2 version=$3
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$exe")" && pwd)/wineprefix}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=scouts throwaway signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
cp "$exe" filescout.exe
osslsigncode verify -in filescout.exe -CAfile cert.pem >/dev/null 2>&1 && fail "an unsigned program verified"

SCOUT_SIGN_KEY=key.pem SCOUT_SIGN_CERT=cert.pem cmake -DFILE="$work/filescout.exe" -P "$source/cmake/release/sign.cmake"
osslsigncode verify -in filescout.exe -CAfile cert.pem > verify.txt 2>&1 || { cat verify.txt; fail "signature does not verify"; }
grep -q "Subject: /CN=scouts throwaway signer" verify.txt || fail "signer not in the signature"
grep -q "Timestamp is not available" verify.txt || fail "signature carries a time stamp"

# One changed byte in the signed code section must break the signature.
cp filescout.exe tampered.exe
printf '\x90' | dd of=tampered.exe bs=1 seek=4096 conv=notrunc status=none
osslsigncode verify -in tampered.exe -CAfile cert.pem >/dev/null 2>&1 && fail "a changed program still verified"

# The signed program still starts and answers, and reads its own version resource past the signature.
path=$(/usr/lib/wine/wine64 winepath -w "$work/filescout.exe" 2>/dev/null | tr -d '\r')
echo '{"requestTimeout":"20s"}' > filesystem_agent_plugin_cfg.json
body="[\"${path//\\/\\\\}\"]"
answer=$(printf 'POST /filesystem/command HTTP/1.1\r\nContent-Length: %d\r\n\r\n%s' "${#body}" "$body" |
         "$source/cmake/wine-run" "$work/filescout.exe" 2>/dev/null)
case "$answer" in
  "HTTP/1.1 200 OK"*"\"fileVersion\":\"$version\",\"productVersion\":\"$version\""*) ;;
  *) fail "signed program's answer: $answer" ;;
esac
echo "signed, verified, tamper detected, signed program answered"
