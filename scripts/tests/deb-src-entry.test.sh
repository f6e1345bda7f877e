#!/usr/bin/env bash
# scripts/deb-src-entry.sh against fixture apt sources: one folder per case under apt-sources,
# laid out as /etc/apt is, with the release in `release` and either the whole entry expected
# (`expected`) or the whole error text expected (`expected-error`, APT_ETC standing for the
# folder).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script="$here/../deb-src-entry.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

failed=0
for dir in "$here"/apt-sources/*/; do
  dir="${dir%/}"
  name="$(basename "$dir")"
  rc=0
  bash "$script" "$(cat "$dir/release")" "$dir" >"$tmp/out" 2>"$tmp/err" || rc=$?
  if [ -f "$dir/expected" ]; then
    if [ "$rc" -ne 0 ] || ! diff -u "$dir/expected" "$tmp/out" >"$tmp/diff" || [ -s "$tmp/err" ]; then
      echo "FAIL $name: exit code $rc"
      cat "$tmp/diff" "$tmp/err"
      failed=1
      continue
    fi
  else
    sed "s|APT_ETC|$dir|" "$dir/expected-error" >"$tmp/want"
    if [ "$rc" -ne 1 ] || [ -s "$tmp/out" ] || ! diff -u "$tmp/want" "$tmp/err" >"$tmp/diff"; then
      echo "FAIL $name: exit code $rc"
      cat "$tmp/diff" "$tmp/out"
      failed=1
      continue
    fi
  fi
  echo "ok   $name"
done
exit "$failed"
