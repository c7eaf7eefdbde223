#!/usr/bin/env bash
# A day of Tarnwick as a user runs it. The application with everything its start builds (Focus
# publication, Pelloray integration, status menu, main window, Wyrlo services, apply engine: the
# product's own entry, tw_bench_day_app, with a driver inside that times each action on the main
# thread) on a Mac with 5,000 more application bundles, driven at a steady pace through the main
# window (select, the editor's sections opened and closed, create, rename, duplicate, move,
# delete, apply), the settings window (opened and closed) and the command-line tool (`tarnwick
# list`, `tarnwick apply`), while other programs go about their work beside it in turn. Twice: with
# 10 presets for a quiet window only, then with 10,000 presets for the whole day.
#
#   tw_bench_day [--seconds S] [--small-seconds S] [--settle S] [--pace MS] [--presets N]
#                [--small N] [--bundles N] [--neighbours LIST] [--round KINDS]
#
#   --seconds S        each measured window of the large library (default 140)
#   --small-seconds S  the small library's one quiet window (default 60)
#   --settle S         how long a neighbour runs before its window is measured (default 3)
#   --pace MS          the driver's tick: an action starts at the first tick after the last one
#                      ended (default 50)
#   --presets N        the large library (default 10000); --small N the small one (default 10)
#   --bundles N        more application bundles in /Applications, each with its executable
#                      (default 5000)
#   --neighbours LIST  the windows, in order (default quiet,backup,running,build,storm,launching):
#                        quiet      nothing else runs
#                        backup     another program reads installed executables one after the other,
#                                   holding each open 1 s
#                        running    ten applications run, another program reads their executables,
#                                   20 a second
#                        build      another program starts 300 short processes a second
#                        storm      another program creates and removes a file in /Applications, 10
#                                   times a second
#                        launching  another program starts an application and ends it again, 5 times
#                                   a second (each copy runs 2 s)
#   --round KINDS      the actions of a round, comma-separated, to single out what some of them
#                      cost (select, editor, create, rename, duplicate, move, delete, apply,
#                      settings, tool-list, tool-apply; default: the day's round of 26, mostly
#                      selections and the editor, one preset created, renamed, duplicated, moved
#                      and both deleted, Settings, the tool's list and apply, an apply)
#
# Prints each row with its verdict:
#   - RssAnon at the start and after each window, read once the neighbour has ended and the
#     application has heard the end of every application it ran (what the application holds for
#     running applications is the same at every reading); the windows up to the thousandth action
#     are the warm-up, and each reading after the first one past it is within 2 MB of that one;
#   - each kind of action's main-thread CPU (median, over its actions in the quiet windows: from
#     its start until it has ended and the main thread has gone quiet after it), less the main
#     thread's idle rate (measured 2 s without actions) over the action's time, at 10,000 presets
#     against 10 (goal ≤ 1.5);
#   - beside each neighbour, CPU-seconds a minute of the main thread, the launch watcher's thread
#     and the others together, from /proc/self/task (goal: watcher ≤ 0.1, the application ≤ 2×
#     its quiet window, whose actions are the same);
# and ends with
#   day: ratio R (goal ≤ 1) against the goals
# R being the row furthest from its goal (its figure over its goal). Everything runs in a temporary
# emulated Mac with its own Xvfb, session bus and keyring, and ends with the script; nothing is
# written to the real home.
set -euo pipefail
source_dir='@TW_BENCH_DAY_SOURCE_DIR@'
build=${TARNWICK_BUILD:-'@TW_BENCH_DAY_BUILD_DIR@'}
driver=$build/bench/day/tw_bench_day_app
idle=$build/bench/idle
libexec=$build/libexec

seconds=140 small_seconds=60 settle=3 pace=50 presets=10000 small=10 bundles=5000
neighbours=quiet,backup,running,build,storm,launching round=
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --small-seconds) small_seconds=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --pace) pace=$2; shift 2 ;;
    --presets) presets=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --bundles) bundles=$2; shift 2 ;;
    --neighbours) neighbours=$2; shift 2 ;;
    --round) round=$2; shift 2 ;;
    -h|--help) sed -n '2,55p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "tw_bench_day: unknown argument $1" >&2; exit 2 ;;
  esac
done
for value in "$seconds" "$small_seconds" "$settle" "$pace" "$presets" "$small" "$bundles"; do
  [[ $value =~ ^[0-9]+$ ]] || { echo "tw_bench_day: not a whole number: $value" >&2; exit 2; }
done
for neighbour in ${neighbours//,/ }; do
  case $neighbour in
    quiet|backup|running|build|storm|launching) ;;
    *) echo "tw_bench_day: unknown neighbour $neighbour (quiet, backup, running, build, storm, launching)" >&2; exit 2 ;;
  esac
done
[[ ,$neighbours, == *,quiet,* ]] || { echo "tw_bench_day: the neighbours must include quiet" >&2; exit 2; }
for program in "$driver" "$idle/tw_bench_idle_reader" "$idle/tw_bench_idle_churn" "$idle/tw_bench_idle_storm" \
  "$idle/tw_bench_idle_launcher" "$libexec/seed-presets" "$build/Tarnwick.app/Contents/MacOS/TarnwickCLI"; do
  [ -x "$program" ] || { echo "tw_bench_day: $program is missing (ninja -C $build tw_bench_day)" >&2; exit 1; }
done

# A private display, session bus and keyring of our own, whatever this shell has.
if [ -z "${TW_BENCH_DAY_INSIDE:-}" ]; then
  TW_BENCH_DAY_INSIDE=1 TARNWICK_XVFB_SCREEN=1280x800x24 QT_QPA_PLATFORM=xcb \
    exec env -u DISPLAY "$source_dir/scripts/with-services" "$0" --seconds "$seconds" --small-seconds "$small_seconds" \
    --settle "$settle" --pace "$pace" --presets "$presets" --small "$small" --bundles "$bundles" --neighbours "$neighbours" \
    --round "$round"
fi
[ -n "${DISPLAY:-}" ] || { echo "tw_bench_day: no display (is Xvfb installed?)" >&2; exit 1; }
export QT_QPA_PLATFORM=xcb TARNWICK_BUILD=$build

mac=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-day.XXXXXX")
app_pid=''
# Ends what was started here: the application (its neighbours end with it), the applications its
# driver started (listed in run/day-pids while they run), then the Mac; the folder goes last.
stop_process() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
stop_listed() {
  local pid
  [ -s "$mac/run/day-pids" ] || return 0
  while read -r pid; do
    [[ $pid =~ ^[0-9]+$ ]] && kill -KILL "$pid" 2>/dev/null || true
  done <"$mac/run/day-pids"
  rm -f "$mac/run/day-pids"
}
cleanup() {
  stop_process "$app_pid"
  stop_listed
  "$source_dir/scripts/macenv" stop "$mac" >/dev/null 2>&1 || true
  rm -rf "$mac"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

macenv_lines=$("$source_dir/scripts/macenv" start "$mac") || { echo "tw_bench_day: the emulated Mac did not start" >&2; exit 1; }
eval "$macenv_lines"

# The extra bundles, ten that run beside the "running" neighbour and one that the "launching"
# neighbour keeps starting and ending; each with an executable of its own, as on a Mac.
/usr/bin/python3 "$source_dir/bench/support/make-bundles.py" "$TARNWICK_ROOT/Applications" "$bundles" \
  "$TARNWICK_ROOT/System/Applications/Notes.app/Contents/MacOS/Notes" Launching

store="$HOME/Library/Application Support/Tarnwick"
# One day of the application over a fresh library of $1 presets, windows $2; results in $3.
run_day() {
  local size=$1 windows=$2 results=$3
  rm -rf "$store"
  /usr/bin/python3 -c '
import json, sys
print(json.dumps([{"name": "Preset %05d" % i, "apps": ["Safari", "spacer", "Notes"]} for i in range(1, int(sys.argv[1]) + 1)]))
' "$size" >"$mac/presets.json"
  "$libexec/seed-presets" "$mac/presets.json" >/dev/null
  rm -f "$results"
  TARNWICK_BUNDLE=$build/Tarnwick.app TW_BENCH_DAY_RESULTS=$results TW_BENCH_DAY_PRESETS=$size \
    TW_BENCH_DAY_WINDOWS=$windows TW_BENCH_DAY_SETTLE=$settle TW_BENCH_DAY_PACE_MS=$pace TW_BENCH_DAY_ROUND=$round \
    TW_BENCH_DAY_IDLE_DIR=$idle TW_BENCH_DAY_ROOT=$TARNWICK_ROOT TW_BENCH_DAY_PIDS=$mac/run/day-pids \
    "$driver" >"$mac/run/app-$size.log" 2>&1 &
  app_pid=$!
  # The driver quits the application once the day is over (or it could not be driven).
  wait "$app_pid" || true
  app_pid=''
  stop_listed
  if [ ! -s "$results" ] || grep -q '^error ' "$results"; then
    echo "tw_bench_day: the day at $size presets was not driven to its end:" >&2
    grep '^error ' "$results" >&2 2>/dev/null || tail -20 "$mac/run/app-$size.log" >&2
    exit 1
  fi
}

large_windows=
for neighbour in ${neighbours//,/ }; do
  large_windows+="${large_windows:+,}$neighbour:$seconds"
done
run_day "$small" "quiet:$small_seconds" "$mac/small.txt"
run_day "$presets" "$large_windows" "$mac/large.txt"

/usr/bin/python3 - "$mac/small.txt" "$mac/large.txt" "$small" "$presets" "$bundles" <<'PY'
import statistics, sys
small_file, large_file, small, large, bundles = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])

def read(path):
    actions, rss, windows, idle = [], [], [], 0.0
    for line in open(path):
        f = line.split()
        if f[0] == "idle":
            idle = float(f[1])
    for line in open(path):
        f = line.split()
        if f[0] == "action":
            # The main thread's idle rate over the action's time is not the action's.
            actions.append((f[1], f[2], max(0.0, float(f[3]) - idle * float(f[4])), float(f[4])))
        elif f[0] == "rss":
            rss.append((f[1], int(f[2]), float(f[3]), float(f[4])))
        elif f[0] == "window":
            windows.append((f[1], float(f[2]), float(f[3]), float(f[4]), float(f[5]), float(f[6]), int(f[7])))
    return actions, rss, windows, idle

few, _, _, few_idle = read(small_file)
many, rss, windows, many_idle = read(large_file)
rows = []  # (figure over goal) of every row with a goal
def verdict(figure, goal):
    rows.append(figure / goal if goal > 0 else 0)
    return "PASS" if figure <= goal else "FAIL"

print("Tarnwick's day: %d presets (against %d), %d extra application bundles, %d actions" % (large, small, bundles, len(many)))
print()
print("Memory (RssAnon after malloc_trim, and the huge pages held before it, after each window once its")
print("neighbour's applications have ended; the windows up to the thousandth action are the warm-up)")
print("  after      actions  RssAnon MB  huge before  since warm-up  verdict (goal: within 2 MB)")
warm = next((mb for _, at, mb, _ in rss if at >= 1000), None)
warmed = False
for after, at, mb, huge in rss:
    row = "  %-9s  %7d  %10.1f  %11.1f" % (after, at, mb, huge)
    if at < 1000:
        print("%s  %13s  %s" % (row, "", "start" if after == "start" else "warm-up"))
    elif not warmed:
        warmed = True
        print("%s  %13s  warm" % (row, ""))
    else:
        print("%s  %+12.1f   %s" % (row, mb - warm, verdict(abs(mb - warm), 2.0)))
if warm is None:
    print("  fewer than a thousand actions: no reading after the warm-up (--seconds longer)")
    rows.append(2.0)

print()
print("Main-thread CPU per action in the quiet window over the main thread's idle rate (%.1f%% at %d presets, "
      "%.1f%% at %d), median, µs; its wall time in ms; %d presets against %d"
      % (few_idle * 100, small, many_idle * 100, large, large, small))
print("  action       n   %6d  wall   n   %6d  wall   ratio  verdict (goal ≤ 1.5)" % (small, large))
kinds = []
for kind, *_ in few + many:
    if kind not in kinds:
        kinds.append(kind)
for kind in kinds:
    a = [cpu for k, w, cpu, wall in few if k == kind and w == "quiet"]
    b = [cpu for k, w, cpu, wall in many if k == kind and w == "quiet"]
    if not a or not b:
        print("  %-10s %3d  %14s %3d  %14s   (not measured at both sizes)" % (kind, len(a), "", len(b), ""))
        rows.append(2.0)
        continue
    ma, mb = statistics.median(a), statistics.median(b)
    wa = statistics.median([wall for k, w, cpu, wall in few if k == kind and w == "quiet"]) / 1000
    wb = statistics.median([wall for k, w, cpu, wall in many if k == kind and w == "quiet"]) / 1000
    ratio = mb / ma if ma > 0 else 0
    print("  %-10s %3d  %8.0f %5.0f %3d  %8.0f %5.0f   %5.2f  %s"
          % (kind, len(a), ma, wa, len(b), mb, wb, ratio, verdict(ratio, 1.5)))

print()
print("CPU-seconds a minute beside each neighbour (%d presets, the same actions in every window)" % large)
print("  window     seconds  actions    main  watcher  others     app  ratio to quiet  verdicts (watcher ≤ 0.1, app ≤ 2× quiet)")
quiet = next(w for w in windows if w[0] == "quiet")
quiet_rate = quiet[2] * 60 / quiet[1]
for name, secs, total, main, watcher, others, count in windows:
    per = 60.0 / secs
    app_rate = total * per
    ratio = app_rate / quiet_rate if quiet_rate > 0 else 0
    print("  %-10s %7.0f  %7d  %6.2f  %7.3f  %6.2f  %6.2f  %14.2f  watcher %s, app %s"
          % (name, secs, count, main * per, watcher * per, others * per, app_rate, ratio,
             verdict(watcher * per, 0.1), verdict(ratio, 2.0) if name != "quiet" else "(quiet)"))
sys.stdout.flush()
print("day: ratio %.2f (goal ≤ 1) against the goals (the row furthest from its goal)" % max(rows))
PY
