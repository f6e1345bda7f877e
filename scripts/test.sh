#!/usr/bin/env bash
# Runs every test: installs what is missing, checks the sources' style, builds the page and both
# presets, runs the page tests, the native tests, the Windows tests under Wine and the
# end-to-end runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

bash scripts/setup.sh
bash scripts/check-format.sh

# The page, built with the test settings (a local bootstrap host and the tests' pass phrase).
source scripts/test-settings.sh
if [ -f frontend/package.json ]; then
  (cd frontend && npm run -s typecheck && npm run -s build && npm test --silent)
fi

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
# One X display for every Windows test that opens a window.
xvfb-run -a -s "-screen 0 1600x1000x24" ctest --preset windows -j 4

if [ -x e2e/run.sh ]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" e2e/run.sh
fi
