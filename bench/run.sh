#!/usr/bin/env bash
# Runs the benchmarks. The walk benchmark builds the synthetic home once (reused
# afterwards), checks the walk's totals against du on it, then times the walk
# against a bare listing loop, du, bfs and fd in alternating pairs; it fails when
# the totals differ. The scan benchmark times a whole scan through the scan
# service next to the bare scan walk on the same home, in alternating pairs, and
# prints the scan / walk ratio of each; the plan benchmark the entries a plan
# review reads a second next to the walk's. The history benchmark times
# history_list and auto_free_preview over 10,000 cleans, the watch benchmark a
# 50,000-event burst through the live watch, the icon benchmark the conversion of
# ordinary icons and image bombs. The page benchmarks time the
# store's applyBatches and the page's frame times in Chromium; the window
# benchmark the built program in its window under a private X server: first
# paint, the first start, the whole scan of the tree, the same frame times, the
# memory of long sessions and of the Overview shown again and again, and in a
# normal run on a home of its own the frames of each click and the memory of
# the longest list scrolled 30 times and of every screen visited 30 times (see
# the top of bench/window_bench.cpp).
# The scan and window benchmarks print each repeated figure as "median X (min Y,
# max Z) of N runs": 5 runs, or KESTU_BENCH_RUNS when that asks more.
#   bash bench/run.sh <build folder> [tree folder]
set -euo pipefail
runs=${KESTU_BENCH_RUNS:-5}
[[ $runs =~ ^[0-9]+$ ]] && [ "$runs" -ge 5 ] || runs=5
export KESTU_BENCH_RUNS=$runs
build=${1:-build-release}
here=$(cd "$(dirname "$0")" && pwd)
tree=${2:-$here/out/home}
mkdir -p "$(dirname "$tree")"
"$build/bench/kestu_gen_home" "$tree"
"$build/bench/kestu_walk_bench" "$tree"
"$build/bench/kestu_scan_bench" "$tree"
# The page store's applyBatches (a node script over the page's TypeScript).
node "$here/page_store.mjs"
"$build/bench/kestu_index_bench"
"$build/bench/kestu_history_bench"
"$build/bench/kestu_plan_bench" "$tree"
"$build/bench/kestu_watch_bench"
# Desktop entry icons, ordinary ones and image bombs.
"$build/bench/kestu_icon_bench"
# The applications pass on homes with tens of thousands of desktop entries.
"$build/bench/kestu_apps_bench"
# Frame times of the built page on the browser mock (Playwright over Debian's Chromium).
KESTU_DIST="$(cd "$build" && pwd)/assets/dist" node "$here/page_frames.mjs"
# The built program in its window (skipped with the reason when WebKitWebDriver or xvfb-run is missing).
build_abs=$(cd "$build" && pwd)
bash "$here/../testing/run_under_xvfb.sh" "$build_abs/bench/kestu_window_bench" \
  KESTU_PROGRAM="$build_abs/app/kestu" KESTU_BENCH_TREE="$(cd "$tree" && pwd)" || [ $? = 77 ]
