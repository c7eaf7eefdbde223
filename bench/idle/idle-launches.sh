#!/usr/bin/env bash
# What other applications' launches and ends cost Tarnwick (1,000 presets): quiet, beside another
# program that starts an application of /Applications and ends it again five times a second (each
# copy runs 2 s), and beside a backup holding each installed executable open 1 s. Beside
# each it prints the CPU-seconds a minute of Tarnwick's main thread and of the watcher's thread
# (/proc/<pid>/task/<tid>/stat), the watcher's wakes and launches announced a minute, and
# tw_bench_idle's lines and goals (0.05 CPU-seconds a minute quiet, 0.1 beside the others).
#
#   tw_bench_idle_launches [tw_bench_idle options]    (--seconds 60 --rounds 2 for a quick run)
set -euo pipefail
build=${TARNWICK_BUILD:-'@TW_BENCH_IDLE_BUILD_DIR@'}
exec "$build/bench/idle/tw_bench_idle" --neighbours quiet,launching,backup "$@"
