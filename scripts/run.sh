#!/usr/bin/env bash
# Builds everything and starts the client preview here: the page (with local bootstrap hosts),
# the Windows executables, then the loopback preview host under Wine with a local demonstration
# service in place of the real one and the stand-in sing-box beside it. Opens the preview in
# Chromium when a display is available; otherwise prints its address for any browser.
# Runs until Ctrl-C.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

bash scripts/setup.sh
# The demonstration's bootstrap hosts are local, with the tests' pass phrase.
source scripts/test-settings.sh
(cd frontend && npm run -s build)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

build="$root/build/windows"
preview_dir="$root/build/preview"
prefix="$preview_dir/wineprefix"
mkdir -p "$preview_dir/host/resources/sing-box/windows-amd64"
cp "$build/bin/talvo-preview.exe" "$preview_dir/host/"
# The host looks for powershell.exe beside itself first, before the system's PowerShell folder
# (where Wine keeps a stub of its own).
cp "$build/stand-ins/powershell.exe" "$preview_dir/host/"
cp "$build/stand-ins/sing-box.exe" "$preview_dir/host/resources/sing-box/windows-amd64/"

# The bootstrap ports and the local proxy port are machine-wide: wait for any end-to-end run.
exec 9>/tmp/talvo-e2e.lock
if ! flock -n 9; then
  echo "run: waiting for another preview or end-to-end run to finish"
  flock 9
fi

work="$(mktemp -d "$preview_dir/run.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  scripts/wine-prefix.sh stop "$prefix"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Prints the first line of FILE that matches PATTERN, waiting up to SECONDS for it.
wait_for_line() {
  local file="$1" pattern="$2" seconds="$3" line
  for _ in $(seq $((seconds * 10))); do
    line="$(tr -d '\r' <"$file" 2>/dev/null | grep -m1 -E "$pattern" || true)"
    if [ -n "$line" ]; then
      echo "$line"
      return 0
    fi
    sleep 0.1
  done
  echo "run: nothing matching $pattern in $file:" >&2
  cat "$file" >&2 || true
  exit 1
}

# The demonstration service on 127.0.0.1, with a throwaway certificate that only the stand-in
# PowerShell of this run trusts (Wine matches an address only against DNS names).
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost" \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
TALVO_TEST_CERT_SHA256="$(openssl x509 -in "$work/cert.pem" -outform DER | sha256sum | cut -d' ' -f1)"
export TALVO_TEST_CERT_SHA256
ports="$(echo "$TALVO_BOOTSTRAP_URLS" | tr ',' '\n' | sed -E 's#^https://[^:/]+:([0-9]+)/.*#\1#' | paste -sd, -)"
node e2e/service.mjs --cert "$work/cert.pem" --key "$work/key.pem" --bootstrap-ports "$ports" \
  --latest-version 0.1.1 >"$work/service.log" 9>&- &
pids+=($!)
api="$(wait_for_line "$work/service.log" '^api=' 30)"
echo "demonstration service: ${api#api=} (bootstrap on ports $ports)"

# The preview host under Wine.
scripts/wine-prefix.sh start "$prefix" 9>&-
WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  wine "$preview_dir/host/talvo-preview.exe" >"$work/preview.log" 2>&1 9>&- &
pids+=($!)
address="$(wait_for_line "$work/preview.log" 'http://127\.0\.0\.1:[0-9]+' 60 |
  grep -oE 'http://127\.0\.0\.1:[0-9]+')/"

if [ -n "${DISPLAY:-}" ] && command -v chromium >/dev/null; then
  echo "opening $address in Chromium (close it or press Ctrl-C to stop)"
  chromium --user-data-dir="$preview_dir/chromium-profile" --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --window-size=1120,760 --app="$address" >/dev/null 2>&1 9>&- || true
else
  echo "the client preview is at $address (open it in any browser; Ctrl-C stops it)"
  wait "${pids[1]}"
fi
