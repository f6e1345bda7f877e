#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the client.
# Idempotent and quiet: packages already present are not fetched again.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  cmake g++ ninja-build pkg-config
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64
  nlohmann-json3-dev googletest libgtest-dev libbenchmark-dev
  libbrotli-dev brotli
  unicode-data
  xvfb xauth
  chromium fonts-wqy-microhei
  openssl
  dpkg-dev
  clang
  lld
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The Windows build compiles the reference Brotli decoder from Debian's source package.
src_list=/etc/apt/sources.list.d/talvo-deb-src.sources
need_src=0
if [ ! -f "$root/.deps/brotli/c/dec/decode.c" ]; then need_src=1; fi

if [ "${#missing[@]}" -gt 0 ] || [ "$need_src" -eq 1 ]; then
  if [ "$need_src" -eq 1 ]; then
    # The source entry follows the machine's own deb entry of its release: the same archive
    # (a mirror, if that is what the machine uses) and the same release.
    # shellcheck source=/dev/null
    release="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    if [ -z "$release" ]; then
      echo "setup: /etc/os-release names no release (VERSION_CODENAME)" >&2
      exit 1
    fi
    if ! entry="$(bash "$root/scripts/deb-src-entry.sh" "$release")"; then
      echo "setup: cannot add a deb-src entry for the brotli source package" >&2
      exit 1
    fi
    if [ ! -f "$src_list" ] || [ "$(cat "$src_list")" != "$entry" ]; then
      echo "setup: writing $src_list"
      printf '%s\n' "$entry" | "${sudo_cmd[@]}" tee "$src_list" >/dev/null
    fi
  fi
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

if [ "$need_src" -eq 1 ]; then
  echo "setup: fetching the brotli source package"
  tmp="$(mktemp -d)"
  (cd "$tmp" && apt-get source -qq brotli >/dev/null 2>&1)
  src_dir="$(find "$tmp" -maxdepth 1 -mindepth 1 -type d -name 'brotli-*' | head -n 1)"
  if [ -z "$src_dir" ] || [ ! -f "$src_dir/c/dec/decode.c" ]; then
    echo "setup: the brotli source package could not be unpacked" >&2
    exit 1
  fi
  mkdir -p "$root/.deps"
  rm -rf "$root/.deps/brotli"
  mv "$src_dir" "$root/.deps/brotli"
  rm -rf "$tmp"
fi

# The page's packages, from the committed lock file.
if [ -f "$root/frontend/package-lock.json" ]; then
  lock_sum="$(sha256sum "$root/frontend/package-lock.json" | cut -d' ' -f1)"
  stamp="$root/frontend/node_modules/.talvo-lock-sha256"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
    echo "setup: npm ci"
    (cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    echo "$lock_sum" >"$stamp"
  fi
fi
