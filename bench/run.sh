#!/usr/bin/env bash
# Runs the walk benchmark: builds the synthetic home once (reused afterwards),
# then compares the walk with du, bfs, fd and a bare listing loop.
#   bash bench/run.sh <build folder> [tree folder]
set -euo pipefail
build=${1:-build-release}
here=$(cd "$(dirname "$0")" && pwd)
tree=${2:-$here/out/home}
mkdir -p "$(dirname "$tree")"
"$build/bench/kestu_gen_home" "$tree"
"$build/bench/kestu_walk_bench" "$tree"
# The page store's applyBatches (a node script over the page's TypeScript).
node "$here/page_store.mjs"
"$build/bench/kestu_index_bench"
