#!/usr/bin/env bash
# scripts/run against the native programs of one build (argument 1): questions built from arguments, the
# example requests, pretty and raw answers, configuration and environment passed through.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export SCOUT_RUN_PROGRAMS=$1
unset REG_REGISTRYFILE FSO_COMMAND_PATH FSO_PLUGINPATH_FSO_COMMAND_PATH REG_COMMAND_PATH REG_PLUGINPATH_REG_COMMAND_PATH
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
run() { "$root/scripts/run" "$@" >"$tmp/out" 2>"$tmp/err"; }
fail() {
  echo "FAIL: $1" >&2
  echo "-- standard output:" >&2; cat "$tmp/out" >&2
  echo "-- standard error:" >&2; cat "$tmp/err" >&2
  exit 1
}
# check JQ-EXPRESSION [jq options]: the expression holds for the JSON on standard output.
check() {
  local expression=$1
  shift
  jq -e "$@" "$expression" "$tmp/out" >/dev/null || fail "$expression"
}
# on_stderr LINE: standard error holds this whole line.
on_stderr() { grep -qxF -- "$1" "$tmp/err" || fail "no line \"$1\" on standard error"; }

# filescout about a file with a non-ASCII name, its directory and a missing path: only the JSON, pretty-printed,
# on standard output; the status line, the headers and the log lines on standard error.
mkdir "$tmp/dossier"
file="$tmp/dossier/Grüße – 日本.txt"
printf 12345 >"$file"
run filescout "$file" "$tmp/dossier" "$tmp/none" || fail "status $?"
check 'length == 3'
check '.[0] | .path == $p and .exists and .attributes.sizeInBytes == 5' --arg p "$file"
check '.[1] | .attributes.isDirectory and .attributes.sizeInBytes == 5'
check '.[2] | .path == $p and .exists == false' --arg p "$tmp/none"
[ "$(wc -l <"$tmp/out")" -gt 10 ] || fail "the JSON is not pretty-printed"
on_stderr "HTTP/1.1 200 OK"
on_stderr "X-Request-Id: scripts-run"
grep -q 'FILESYSTEM-PLUGIN .* INFO   received request body: \[' "$tmp/err" || fail "no log line"
on_stderr "== exit status 0"

# --raw: the answer's bytes exactly, Content-Length right for a name of multi-byte characters.
missing="$tmp/nicht da – ü€"
run --raw filescout "$missing" || fail "status $?"
printf 'HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\nHalvex-Plugin-Broker-Path: /filesystem\r\n%s' \
  'Halvex-Plugin-Persist-Data: true' >"$tmp/expected"
printf '\r\nX-Request-Id: scripts-run\r\n\r\n[{"path":"%s","exists":false,"platform":"linux"}]' "$missing" >>"$tmp/expected"
cmp "$tmp/out" "$tmp/expected" || fail "raw answer differs from the expected bytes"

# regscout with several keys from the shipped export (its default natively): text, REG_DWORD, REG_EXPAND_SZ
# and REG_MULTI_SZ values, a missing value, a key named with slashes, a bare root and a missing key.
run regscout 'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion' ProductName InstallDate Missing \
  -- 'HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/Session Manager/Environment' Path \
  -- 'HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager' ObjectDirectories \
  -- HKEY_CURRENT_USER -- 'HKEY_CURRENT_USER\Software\Nowhere' A || fail "status $?"
check 'def v(i; n): .[i].values[] | select(.name == n);
  length == 5 and all(.[0:4][]; .exist) and (.[4].exist | not)
  and v(0; "ProductName").data == "Windows 10 Pro" and v(0; "InstallDate").data == "1678786013"
  and (v(0; "Missing").exist | not)
  and .[1].path == "HKEY_LOCAL_MACHINE\\SYSTEM/CurrentControlSet/Control/Session Manager/Environment"
  and v(1; "Path").data == "%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem"
  and v(2; "ObjectDirectories").data == "\\Windows,\\RPC Control"
  and .[3] == {path: "HKEY_CURRENT_USER", exist: true, timestamp: .[3].timestamp}
  and .[4].values == [{name: "A", exist: false}]'

# The environment reaches the plugin: another export named by REG_REGISTRYFILE replaces the default one.
REG_REGISTRYFILE=$root/tests/fixtures/regscout_types.reg run regscout 'HKEY_LOCAL_MACHINE\SOFTWARE\RegscoutFixture' Text \
  -- 'HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion' || fail "status $?"
check '.[0].values == [{name: "Text", data: "1.2.3", exist: true}] and (.[1].exist | not)'

# --config reaches the plugin, and the request goes to the command path it configures.
printf '{"pluginPath":{"command":"/files/ask"},"agentPath":{"data":"/elsewhere"}}' >"$tmp/config.json"
run --config "$tmp/config.json" filescout "$tmp/dossier" || fail "status $?"
on_stderr "Halvex-Plugin-Broker-Path: /elsewhere"
check '.[0].attributes.isDirectory'

# An error answer's text body is shown as it is; the plugin's exit status is the script's.
printf 'POST /other HTTP/1.1\r\nContent-Length: 2\r\n\r\n[]' >"$tmp/request.http"
run --request "$tmp/request.http" filescout || fail "status $?"
on_stderr "HTTP/1.1 404 Not Found"
grep -qx ErrInvalidPluginPath "$tmp/out" || fail "no error text on standard output"
: >"$tmp/empty.json"
status=0
run --config "$tmp/empty.json" regscout 'HKEY_CURRENT_USER' || status=$?
[ $status = 1 ] || fail "status $status for a configuration that cannot be read"
grep -qx "Error while reading config: EOF" "$tmp/out" || fail "configuration failure not shown"

# No question: the example requests, as before.
run || fail "status $?"
check 'length == 5 and .[0].path == "/etc/os-release"'
run regscout || fail "status $?"
check '.[0].values | map(select(.exist)) | length == 3'
echo "scripts/run: all checks passed"
