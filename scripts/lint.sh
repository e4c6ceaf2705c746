#!/usr/bin/env bash
# Checks the tree as CI would; prints OK or FAIL per step.
set -u
status=0
files=$(git ls-files '*.cpp' '*.h')
if [ -z "$files" ] || clang-format --dry-run --Werror $files >/dev/null 2>/tmp/kestu-lint.$$; then
  echo "clang-format: OK"
else
  echo "clang-format: FAIL"
  head -40 /tmp/kestu-lint.$$
  status=1
fi
rm -f /tmp/kestu-lint.$$
if [ -f package.json ]; then
  if npx --no-install tsc --noEmit >/dev/null 2>&1; then echo "tsc: OK"; else echo "tsc: FAIL"; status=1; fi
fi
exit $status
