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
    # The first process of a server session boots it, starting services.exe and the device
    # drivers, which stay and keep that process's standard streams open. Boot it here with none,
    # so that no test's output pipe is held open after the test has ended.
    timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  stop) wineserver -k 2>/dev/null || true ;;
  *)
    echo "usage: $0 ensure|start|stop PREFIX" >&2
    exit 2
    ;;
esac
