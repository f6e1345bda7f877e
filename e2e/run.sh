#!/usr/bin/env bash
# The end-to-end runs, through both hosts under Wine: talvo-preview.exe with Chromium as its web
# view, and the product talvo-windows.exe on the stand-in WebView2 runtime (Chromium behind it);
# the stand-in sing-box.exe and powershell.exe, and a local HTTPS service in place of the real
# one. Expects the page built with scripts/test-settings.sh and the windows preset built
# (scripts/test.sh does both first). Screenshots and figures go to test-artifacts/e2e/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/test-settings.sh

build="$root/build/windows"
export TALVO_ROOT="$root"
export TALVO_PREVIEW_EXE="$build/bin/talvo-preview.exe"
export TALVO_PRODUCT_EXE="$build/bin/talvo-windows.exe"
export TALVO_STAND_INS="$build/stand-ins"
export TALVO_WV2_STAND_IN="$build/stand-ins/webview2/EmbeddedBrowserWebView.dll"
export TALVO_E2E_PREFIX="$root/build/e2e/wineprefix"
export TALVO_E2E_ARTIFACTS="$root/test-artifacts/e2e"
for needed in "$TALVO_PREVIEW_EXE" "$TALVO_PRODUCT_EXE" "$TALVO_WV2_STAND_IN" \
  "$TALVO_STAND_INS/sing-box.exe" "$TALVO_STAND_INS/powershell.exe"; do
  if [ ! -f "$needed" ]; then
    echo "e2e: $needed is missing: build the windows preset first" >&2
    exit 1
  fi
done

# The runs use machine-wide ports (the bootstrap hosts the page is built with, the local proxy
# port 2080): one run at a time on this machine, whichever work tree it comes from.
exec 9>/tmp/talvo-e2e.lock
if ! flock -w 900 9; then
  echo "e2e: another end-to-end run or preview has held the ports for 15 minutes" >&2
  exit 1
fi

mkdir -p "$root/build/e2e"
work="$(mktemp -d "$root/build/e2e/run.XXXXXX")"
export TALVO_E2E_WORK="$work"
cleanup() {
  WINEPREFIX="$TALVO_E2E_PREFIX" scripts/wine-prefix.sh stop "$TALVO_E2E_PREFIX"
  rm -rf "$work"
}
trap cleanup EXIT

# A throwaway certificate for the local service; the stand-in PowerShell trusts exactly it.
# Wine matches an address only against DNS names, hence 127.0.0.1 as a DNS name as well.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost" \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
export TALVO_E2E_CERT="$work/cert.pem" TALVO_E2E_KEY="$work/key.pem"
TALVO_TEST_CERT_SHA256="$(openssl x509 -in "$work/cert.pem" -outform DER | sha256sum | cut -d' ' -f1)"
export TALVO_TEST_CERT_SHA256

# The runs' own Wine prefix, with a persistent server so that process starts are cheap.
scripts/wine-prefix.sh start "$TALVO_E2E_PREFIX" 9>&-

node e2e/walk.mjs
