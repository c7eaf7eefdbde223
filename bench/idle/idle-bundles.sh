#!/usr/bin/env bash
# Idle cost on a Mac with 5,000 more applications (1,000 presets): Tarnwick quiet, then beside
# each neighbour that touches the applications (tw_bench_idle --help tells them): files coming and
# going in /Applications, Tarnwick's own command-line tool twice a second, and another program
# reading installed executables 20 times a second. Its last line is tw_bench_idle's: the neighbour
# furthest from its goal (0.05 CPU-seconds a minute quiet, 0.1 beside each of the others).
#
#   tw_bench_idle_bundles [tw_bench_idle options]
set -euo pipefail
build=${TARNWICK_BUILD:-'@TW_BENCH_IDLE_BUILD_DIR@'}
exec "$build/bench/idle/tw_bench_idle" --bundles 5000 --neighbours quiet,storm,cli,readers "$@"
