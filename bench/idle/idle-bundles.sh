#!/usr/bin/env bash
# Idle cost on a Mac with 5,000 more applications (1,000 presets): Tarnwick quiet, then beside
# each neighbour a real Mac has (tw_bench_idle --help tells them): a backup holding each installed
# executable open 1 s, readers of running applications' executables, a build, files coming and
# going in /Applications, and Tarnwick's own command-line tool twice a second; each in windows
# longer than the index's 4-minute recheck, with launches timed beside each. Its last lines are
# tw_bench_idle's: the neighbour furthest from its goal (0.05 CPU-seconds a minute quiet, 0.1
# beside each of the others), the watcher's processes read a minute against quiet, and the
# slowest median launch announced.
#
#   tw_bench_idle_bundles [tw_bench_idle options]    (--seconds 60 --rounds 1 for a quick run)
set -euo pipefail
build=${TARNWICK_BUILD:-'@TW_BENCH_IDLE_BUILD_DIR@'}
exec "$build/bench/idle/tw_bench_idle" --bundles 5000 --neighbours quiet,backup,running,build,storm,cli "$@"
