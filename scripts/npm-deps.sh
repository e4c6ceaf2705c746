#!/usr/bin/env bash
# Installs the page's npm packages with `npm ci` when node_modules is missing
# or older than package-lock.json. Safe to run again; offline once installed.
set -euo pipefail
cd "$(dirname "$0")/.."
stamp=node_modules/.kestu-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ -f $stamp && "$(cat "$stamp")" == "$want" ]]; then
  exit 0
fi
echo "deps: npm ci"
npm ci --no-audit --no-fund --loglevel=error >/dev/null
echo "$want" >"$stamp"
