#!/usr/bin/env bash
# Builds everything and runs the client here: the page, the Windows executables, and then the
# backend console on a short demonstration under Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

bash scripts/setup.sh
if [ -f frontend/package.json ]; then
  (cd frontend && npm run -s build)
fi
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

prefix="$root/build/windows/wineprefix"
demo='{"cmd":"core_status"}
{"cmd":"core_status","args":{}}
{"cmd":"start_core","args":{"configText":"{}","localSocksHost":"127.0.0.1","localSocksPort":"2080"}}
{"cmd":"CORE_STATUS"}'
echo "$demo" | scripts/wine-run.sh "$prefix" build/windows/bin/talvo-invoke.exe
