#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix: wine-run.sh PREFIX PROGRAM [ARG ...]
# The prefix is made on first use. Every run has a time limit (TALVO_WINE_TIMEOUT seconds).
set -euo pipefail
prefix="$1"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/wine-prefix.sh" ensure "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
exec timeout --kill-after=10 "${TALVO_WINE_TIMEOUT:-600}" wine "$@"
