#!/usr/bin/env bash
# Checks that every tracked source is in the project's style: clang-format (.clang-format) for
# C++, Prettier (.prettierrc.json, from the page's packages) for the page, the end-to-end runs and
# the tests' scripts. Lists what is not and fails; changes nothing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

status=0
mapfile -t cpp < <(git ls-files '*.cpp' '*.hpp' '*.h')
if ! clang-format --dry-run -Werror "${cpp[@]}" 2>/dev/null; then
  echo "format: these C++ files differ from clang-format (run clang-format -i on them):" >&2
  for f in "${cpp[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "  $f" >&2
  done
  status=1
fi

# The embedded test page is a build output kept as it was built; the lock file is npm's.
mapfile -t web < <(git ls-files '*.ts' '*.tsx' '*.mjs' '*.js' '*.css' '*.json' '*.html' |
  grep -v -e '(^|/)package-lock\.json$' -E -e '^backend/tests/data/assets-dist/')
if ! frontend/node_modules/.bin/prettier --check --log-level warn "${web[@]}"; then
  echo "format: the files above differ from Prettier (run prettier --write on them)" >&2
  status=1
fi
exit "$status"
