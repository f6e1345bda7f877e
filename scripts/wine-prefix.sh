#!/usr/bin/env bash
# Manages the build's own Wine prefix: wine-prefix.sh ensure|start|stop PREFIX
#   ensure  make the prefix if it does not exist yet
#   start   make it and start a persistent Wine server for it (later processes start fast)
#   stop    stop that server
set -euo pipefail
action="$1"
prefix="$2"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

ensure() {
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.talvo-ready" ]; then
      rm -rf "$prefix"
      # The Wine server that wineboot starts must not inherit the lock or the caller's pipes.
      timeout 180 wineboot -i </dev/null >/dev/null 2>&1 9>&-
      wineserver -w 9>&-
      touch "$prefix/.talvo-ready"
    fi
  ) 9>"$prefix.lock"
}

case "$action" in
  ensure) ensure ;;
  start)
    ensure
    wineserver -p </dev/null >/dev/null 2>&1
    # The prefix's own service processes start with the first program run; started here, they
    # hold no test's output pipe (which would keep that test from ending).
    timeout 120 wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
    ;;
  stop) wineserver -k 2>/dev/null || true ;;
  *)
    echo "usage: $0 ensure|start|stop PREFIX" >&2
    exit 2
    ;;
esac
