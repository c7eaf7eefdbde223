#!/usr/bin/env bash
# Idle cost: Tarnwick with 1,000 presets and its status item in the stand-in menu bar, beside a bare
# Qt tray program with a 1,000-row menu in the same menu bar, both left alone on a private Xvfb
# while other programs go about their work (the neighbours below). Both are measured over the
# same windows, in CPU-seconds a minute over all their threads (/proc/<pid>/task/*/schedstat), so
# each window's load and neighbours fall on both alike.
#
#   tw_bench_idle [--seconds S] [--rounds N] [--settle S] [--churn RATE] [--extra-processes N]
#                 [--bundles N] [--neighbours LIST] [--launches N]
#
#   --seconds S           each measurement window (default 250: longer than the 4 minutes after
#                         which the index of applications walks everything again; less for a quick run)
#   --rounds N            windows for each neighbour, each measuring both programs at once (default 2)
#   --settle S            wait after both items are in the menu bar, before measuring (default 10)
#   --churn RATE          short processes the churn neighbour starts a second (default 100)
#   --extra-processes N   N more idle processes on the machine meanwhile (default 0)
#   --bundles N           N more application bundles in the Mac's /Applications (default 0), each
#                         with an Info.plist of a few kilobytes and its executable
#   --neighbours LIST     the neighbours measured in turn, comma-separated (default churn):
#                           quiet    nothing else runs
#                           churn    another program starts RATE short processes a second (a fork
#                                    that execs /bin/true), as the shells of a busy machine do
#                           build    as churn, 300 a second: a build's compilers and scripts
#                           storm    another program creates a file in /Applications and removes it,
#                                    10 times a second (a download or an unpacking there)
#                           cli      Tarnwick's own command-line tool, `tarnwick list`, twice a second
#                           readers  another program reads installed applications' executables, 20 a
#                                    second, going round all of them (an indexer), closing each at once
#                           backup   another program reads installed applications' executables one
#                                    after the other, holding each open 1 s (a backup or a virus
#                                    scanner reading files of many megabytes)
#                           running  ten applications run, and another program reads their
#                                    executables, 20 a second
#                           launching  another program starts an application of /Applications and
#                                    ends it again, 5 times a second (each copy runs 2 s, longer than
#                                    the watcher takes to see it)
#   --launches N          applications started by another program beside each neighbour, after its
#                         windows, one at a time, to time how long Tarnwick takes to see each
#                         (default 10)
#
# Every application bundle the benchmark adds has an executable of its own (a copy, not a link),
# as on a Mac.
# Beside them runs a program as large as Tarnwick (its resident memory) that does nothing but wake
# every two seconds, the shortest interval of Tarnwick's look for applications started by other
# programs (which backs off to 16 s while none is found): on a machine where waking a large
# process costs more than its work (a virtual machine whose hypervisor maintains each process's
# page tables, so a switch to a process costs more the more memory it maps), it shows what such
# wakes alone would cost.
#
# Tarnwick keeps counts of its watcher of launches where the benchmark reads them
# (TARNWICK_WATCHER_COUNTERS): its looks, its full readings of the process table and the processes
# it read, which do not depend on the machine's load, and when it announced the last launch.
#
# Prints, for each neighbour, Tarnwick's threads with the CPU time and how often each ran (what
# still wakes it), the CPU-seconds a minute of its main thread and of the watcher's thread
# (/proc/<pid>/task/<tid>/stat), each window's rates and the watcher's counts a minute (with the
# launches it announced and how often it woke, where it counts them), their medians, how long
# after each launch Tarnwick announced it (from the start of the process that execs it), a summary
# line for each, and ends with
#   idle: ratio R (goal ≤ G) against bare Qt tray
# where R is the median over a neighbour's windows of Tarnwick's rate over the tray's, and G the
# ratio at which Tarnwick uses that neighbour's goal (0.05 CPU-seconds a minute quiet or beside
# the churn, 0.1 beside the others) against the tray's median rate; of several neighbours, the one
# furthest from its goal. The two lines before it give the most processes the watcher read a
# minute beside a neighbour (goal: at most twice quiet, when quiet was measured) and the slowest
# neighbour's median launch announced (goal ≤ 1 s). Everything runs in a temporary emulated Mac
# with its own Xvfb, session bus and keyring, and ends with the script; nothing is written to the
# real home.
set -euo pipefail
source_dir='@TW_BENCH_IDLE_SOURCE_DIR@'
build=${TARNWICK_BUILD:-'@TW_BENCH_IDLE_BUILD_DIR@'}
tray=$build/bench/idle/tw_bench_idle_tray
churner=$build/bench/idle/tw_bench_idle_churn
waker=$build/bench/idle/tw_bench_idle_waker
stormer=$build/bench/idle/tw_bench_idle_storm
reader=$build/bench/idle/tw_bench_idle_reader
launcher=$build/bench/idle/tw_bench_idle_launcher
app=$build/Tarnwick.app/Contents/MacOS/Tarnwick
libexec=$build/libexec
presets=1000

seconds=250 rounds=2 settle=10 churn=100 extra=0 bundles=0 neighbours=churn launches=10
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --churn) churn=$2; shift 2 ;;
    --extra-processes) extra=$2; shift 2 ;;
    --bundles) bundles=$2; shift 2 ;;
    --neighbours) neighbours=$2; shift 2 ;;
    --launches) launches=$2; shift 2 ;;
    -h|--help) sed -n '2,68p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "tw_bench_idle: unknown argument $1" >&2; exit 2 ;;
  esac
done
for value in "$seconds" "$rounds" "$settle" "$churn" "$extra" "$bundles" "$launches"; do
  [[ $value =~ ^[0-9]+$ ]] || { echo "tw_bench_idle: not a whole number: $value" >&2; exit 2; }
done
for neighbour in ${neighbours//,/ }; do
  case $neighbour in
    quiet|churn|build|storm|cli|readers|backup|running|launching) ;;
    *) echo "tw_bench_idle: unknown neighbour $neighbour (quiet, churn, build, storm, cli, readers, backup, running, launching)" >&2; exit 2 ;;
  esac
done
[ "$churn" -gt 0 ] || neighbours=${neighbours//churn/quiet}
for program in "$app" "$tray" "$churner" "$waker" "$stormer" "$reader" "$launcher" "$libexec/seed-presets" "$libexec/SystemUIServer"; do
  [ -x "$program" ] || { echo "tw_bench_idle: $program is missing (ninja -C $build tw_bench_idle)" >&2; exit 1; }
done

# A private display, session bus and keyring of our own, whatever this shell has.
if [ -z "${TW_BENCH_IDLE_INSIDE:-}" ]; then
  TW_BENCH_IDLE_INSIDE=1 TARNWICK_XVFB_SCREEN=1280x800x24 QT_QPA_PLATFORM=xcb \
    exec env -u DISPLAY "$source_dir/scripts/with-services" "$0" --seconds "$seconds" --rounds "$rounds" \
    --settle "$settle" --churn "$churn" --extra-processes "$extra" --bundles "$bundles" --neighbours "$neighbours" \
    --launches "$launches"
fi
[ -n "${DISPLAY:-}" ] || { echo "tw_bench_idle: no display (is Xvfb installed?)" >&2; exit 1; }
export QT_QPA_PLATFORM=xcb TARNWICK_BUILD=$build

mac=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-idle.XXXXXX")
app_pid='' tray_pid='' waker_pid='' extra_pids=()
# Ends what was started here: the two programs, the idle processes, then the Mac (its Dock and menu
# bar); the folder goes last. The neighbours end with the measuring program that starts them.
stop_process() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop_process "$waker_pid"
  stop_process "$app_pid"
  stop_process "$tray_pid"
  if [ ${#extra_pids[@]} -gt 0 ]; then
    kill -KILL "${extra_pids[@]}" 2>/dev/null || true
    wait "${extra_pids[@]}" 2>/dev/null || true
  fi
  "$source_dir/scripts/macenv" stop "$mac" >/dev/null 2>&1 || true
  rm -rf "$mac"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

macenv_lines=$("$source_dir/scripts/macenv" start "$mac") || { echo "tw_bench_idle: the emulated Mac did not start" >&2; exit 1; }
eval "$macenv_lines"
menubar_state=$HOME/Library/Caches/com.apple.systemuiserver/stand-in-state.json
[ -s "$menubar_state" ] || { echo "tw_bench_idle: the stand-in menu bar did not start" >&2; exit 1; }

/usr/bin/python3 -c '
import json, sys
print(json.dumps([{"name": "Preset %04d" % i, "apps": ["Safari"]} for i in range(1, int(sys.argv[1]) + 1)]))
' "$presets" >"$mac/presets.json"
"$libexec/seed-presets" "$mac/presets.json" >/dev/null
# The extra bundles, ten that run beside the "running" neighbour, one that another program starts
# to time its announcement and one it keeps starting and ending; each with an executable of its own.
/usr/bin/python3 "$source_dir/bench/support/make-bundles.py" "$TARNWICK_ROOT/Applications" "$bundles" \
  "$TARNWICK_ROOT/System/Applications/Notes.app/Contents/MacOS/Notes" Launched Launching

for _ in $(seq "$extra"); do
  sleep infinity </dev/null >/dev/null 2>&1 &
  extra_pids+=($!)
done

# Waits until the program's status item shows in the stand-in menu bar.
wait_for_item() {
  local pid=$1 name=$2
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || { echo "tw_bench_idle: $name ended; see $mac/run" >&2; exit 1; }
    /usr/bin/python3 - "$menubar_state" "$pid" <<'PY' 2>/dev/null && return 0
import json, sys
items = json.load(open(sys.argv[1]))["items"]
sys.exit(0 if any(i["pid"] == int(sys.argv[2]) and i["width"] > 0 for i in items) else 1)
PY
    sleep 0.1
  done
  echo "tw_bench_idle: the status item of $name did not appear" >&2
  exit 1
}

counts=$mac/run/watcher-counts
TARNWICK_WATCHER_COUNTERS=$counts "$app" --background-launch >"$mac/run/app.log" 2>&1 &
app_pid=$!
wait_for_item "$app_pid" Tarnwick
"$tray" "$presets" >"$mac/run/tray.log" 2>&1 &
tray_pid=$!
wait_for_item "$tray_pid" "the bare tray"
sleep "$settle"
app_mib=$(( $(awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status") / 1024 ))
"$waker" "$app_mib" >"$mac/run/waker.log" 2>&1 &
waker_pid=$!
sleep 3

/usr/bin/python3 - "$app_pid" "$tray_pid" "$seconds" "$rounds" "$extra" "$presets" "$churn" "$waker_pid" \
  "$app_mib" "$bundles" "$neighbours" "$churner" "$stormer" "$reader" "$TARNWICK_ROOT" "$mac/run" "$counts" \
  "$launches" "$launcher" <<'PY'
import os, random, signal, statistics, struct, subprocess, sys, time

app, tray, seconds, rounds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
extra, presets, churn, waker, app_mib = int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7]), int(sys.argv[8]), int(sys.argv[9])
bundles, neighbours = int(sys.argv[10]), sys.argv[11].split(",")
churner, stormer, reader, root, logs = sys.argv[12], sys.argv[13], sys.argv[14], sys.argv[15], sys.argv[16]
counts_file, launches, launcher = sys.argv[17], int(sys.argv[18]), sys.argv[19]
ticks = os.sysconf("SC_CLK_TCK")
applications = os.path.join(root, "Applications")
running_apps = [os.path.join(applications, "Running", "Running %d.app" % i, "Contents", "MacOS", "Extra")
                for i in range(10)]
launched_app = os.path.join(applications, "Launched.app", "Contents", "MacOS", "Extra")
launching_app = os.path.join(applications, "Launching.app", "Contents", "MacOS", "Extra")

# Each neighbour: what it is, the command that plays it, and Tarnwick's goal beside it (CPU-s a minute).
plays = {
    "quiet": ("nothing else runs", None, 0.05),
    "churn": ("another program starts %d short processes a second" % churn, [churner, str(churn)], 0.05),
    "storm": ("another program creates and removes a file in /Applications 10 times a second",
              [stormer, "10", os.path.join(root, "Applications")], 0.1),
    "cli": ("Tarnwick's own tool, `tarnwick list`, twice a second", [churner, "2", "tarnwick", "list"], 0.1),
    "readers": ("another program reads installed executables, 20 a second",
                [reader, "20", applications, os.path.join(root, "System/Applications")], 0.1),
    "build": ("a build: another program starts 300 short processes a second", [churner, "300"], 0.1),
    "backup": ("another program reads installed executables, holding each open 1 s",
               [reader, "1", "--hold", "1000", applications, os.path.join(root, "System/Applications")], 0.1),
    "running": ("ten applications run, and another program reads their executables, 20 a second",
                [reader, "20"] + running_apps, 0.1),
    "launching": ("another program starts an application and ends it, 5 times a second (each runs 2 s)",
                  [launcher, "5", "2000", launching_app], 0.1),
}

def counts():
    """The watcher's counts: looks, full readings, processes read, last launch's pid and time (ns),
    and, where this Tarnwick keeps them, launches announced and wakes, then processes whose
    executable link alone was read again and entries of /proc listed; none when it keeps none."""
    try:
        with open(counts_file, "rb") as f:
            data = f.read(80)
    except OSError:
        return None
    if len(data) == 40:
        return struct.unpack("<5Q", data) + (None,) * 4
    if len(data) >= 80:
        return struct.unpack("<7Q", data[:56]) + struct.unpack("<2Q", data[64:80])
    return struct.unpack("<7Q", data[:56]) + (None, None) if len(data) >= 56 else None

def start_quietly(command):
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()

def announced_after():
    """Starts the application another program would, and returns how long after the start Tarnwick
    announced it (seconds); none when it did not within 10 s."""
    before = counts()
    if before is None:
        return None
    started = time.monotonic_ns()
    process = start_quietly([launched_app])
    try:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            now = counts()
            if now[3] == process.pid and now[4] >= started:
                return (now[4] - started) / 1e9
            time.sleep(0.005)
        return None
    finally:
        stop(process)

def threads(pid):
    """tid -> (name, ns on CPU, times run) of every thread of the process."""
    out = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open("%s/%s/schedstat" % (base, tid)) as f:
                ns, _, runs = (int(v) for v in f.read().split())
            with open("%s/%s/comm" % (base, tid)) as f:
                name = f.read().strip()
        except OSError:
            continue
        out[int(tid)] = (name, ns, runs)
    return out

def thread_seconds(pid):
    """tid -> (name, CPU seconds) of every thread of the process, from /proc/<pid>/task/<tid>/stat."""
    out = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open("%s/%s/stat" % (base, tid)) as f:
                name, fields = f.read().split(" (", 1)[1].rsplit(") ", 1)
        except OSError:
            continue
        fields = fields.split()
        out[int(tid)] = (name, (int(fields[11]) + int(fields[12])) / ticks)
    return out

def stat_seconds(pid):
    """CPU time of the whole process, ended threads included (clock ticks)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks

def last_pid():
    with open("/proc/loadavg") as f:
        return int(f.read().split()[-1])

with open("/proc/sys/kernel/pid_max") as f:
    pid_max = int(f.read())

def pids_handed_out(duration):
    """Waits `duration` seconds and returns how many pids the machine handed out meanwhile, read
    often enough that the numbers' wrapping (a few minutes on a busy machine) is counted."""
    handed, last = 0, last_pid()
    deadline = time.monotonic() + duration
    while (left := deadline - time.monotonic()) > 0:
        time.sleep(min(1.0, left))
        now = last_pid()
        handed += (now - last) % pid_max
        last = now
    return handed

def sample(pid):
    return threads(pid), stat_seconds(pid)

def spent(pid, start, end):
    """CPU seconds between two samples, and each thread's (name, seconds, runs) in between."""
    (before, stat_before), (after, stat_after) = start, end
    per = {}
    for tid, (name, ns, runs) in after.items():
        _, ns0, runs0 = before.get(tid, (name, 0, 0))
        per[tid] = (name, (ns - ns0) / 1e9, runs - runs0)
    total = sum(s for _, s, _ in per.values())
    # A thread that ended inside the window is missing from the per-thread sum; the coarser
    # process total still holds it.
    return max(total, stat_after - stat_before), per

# A tray that used nothing measurable stands at one clock tick over its window.
floor = (1.0 / ticks) / (seconds / 60.0)
results = []
for neighbour in neighbours:
    what, command, goal = plays[neighbour]
    player = None
    running = [start_quietly([path]) for path in running_apps] if neighbour == "running" else []
    if command:
        out = subprocess.DEVNULL if neighbour == "cli" else open(os.path.join(logs, neighbour + ".log"), "w")
        player = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    if command or running:
        time.sleep(3)
    app_rates, tray_rates, waker_rates, ratios, pids_a_second, loads = [], [], [], [], [], []
    looks, fulls, reads, announced, wakes, checked, listed = [], [], [], [], [], [], []
    main_rates, watcher_rates = [], []
    latencies, missed = [], 0
    app_threads = {}
    try:
        for r in range(rounds):
            try:
                counted = counts()
                start = {pid: sample(pid) for pid in (app, tray, waker)}
                threads_before = thread_seconds(app)
                handed = pids_handed_out(seconds)
                threads_after = thread_seconds(app)
                end = {pid: sample(pid) for pid in (app, tray, waker)}
                counted_after = counts()
            except OSError:
                sys.exit("tw_bench_idle: a measured program ended while measured")
            loads.append(os.getloadavg()[0])
            if counted and counted_after:
                per_minute = [(b - a) * 60.0 / seconds for a, b in zip(counted[:3], counted_after[:3])]
                looks.append(per_minute[0])
                fulls.append(per_minute[1])
                reads.append(per_minute[2])
                if counted[5] is not None and counted_after[5] is not None:
                    announced.append((counted_after[5] - counted[5]) * 60.0 / seconds)
                    wakes.append((counted_after[6] - counted[6]) * 60.0 / seconds)
                if counted[7] is not None and counted_after[7] is not None:
                    checked.append((counted_after[7] - counted[7]) * 60.0 / seconds)
                    listed.append((counted_after[8] - counted[8]) * 60.0 / seconds)
            # The main thread is the process's first; the watcher's is named so.
            def thread_rate(pick):
                tids = [tid for tid, (name, _) in threads_after.items() if pick(tid, name)]
                return sum(threads_after[t][1] - threads_before.get(t, ("", 0.0))[1] for t in tids) * 60.0 / seconds
            main_rates.append(thread_rate(lambda tid, name: tid == app))
            watcher_rates.append(thread_rate(lambda tid, name: name == "tw-workspace"))
            if player and player.poll() is not None:
                sys.exit("tw_bench_idle: the %s neighbour ended while measuring" % neighbour)
            a, per = spent(app, start[app], end[app])
            t, _ = spent(tray, start[tray], end[tray])
            w, _ = spent(waker, start[waker], end[waker])
            app_rates.append(a * 60.0 / seconds)
            tray_rates.append(t * 60.0 / seconds)
            waker_rates.append(w * 60.0 / seconds)
            ratios.append(app_rates[-1] / max(tray_rates[-1], floor))
            pids_a_second.append(handed / seconds)
            for tid, (name, s, runs) in per.items():
                n, s0, r0 = app_threads.get(tid, (name, 0.0, 0))
                app_threads[tid] = (name, s0 + s, r0 + runs)
        # Launches beside the neighbour, after its windows, 2 to 4 s apart at random (the same
        # spacing in every run): a fixed spacing could keep step with the watcher's timed looks.
        # Beside `launching` the neighbour's own launches are counted instead: the last launch
        # announced is mostly one of its copies.
        spacing = random.Random(launches)
        for _ in range(launches if counts() and neighbour != "launching" else 0):
            after = announced_after()
            if after is None:
                missed += 1
            else:
                latencies.append(after)
            time.sleep(2 + 2 * spacing.random())
    finally:
        if player:
            stop(player)
        for process in running:
            stop(process)

    minutes = seconds * rounds / 60.0
    print("Tarnwick (%d presets, %d extra bundles) beside a bare Qt tray (%d rows); %s; %d extra idle processes; "
          "%d window(s) of %d s, both measured in each" % (presets, bundles, presets, what, extra, rounds, seconds))
    print("Tarnwick's threads over all windows (CPU ms a minute, runs a minute):")
    for tid, (name, s, runs) in sorted(app_threads.items(), key=lambda t: (-t[1][2], -t[1][1])):
        if runs > 0:
            print("  %-16s %6d %9.2f %7.1f" % (name, tid, s * 1000 / minutes, runs / minutes))
    print("window  Tarnwick CPU-s/min  tray CPU-s/min  ratio  waker CPU-s/min  new pids a second (whole machine)  load"
          "  main thread CPU-s/min  watcher CPU-s/min  looks/min  full readings/min  processes read/min"
          "  launches announced/min  watcher wakes/min  links checked/min  /proc entries listed/min")
    for i in range(rounds):
        watched = ("  %9.1f  %17.1f  %18.0f" % (looks[i], fulls[i], reads[i])) if i < len(reads) else "  (no counts)"
        if i < len(wakes):
            watched += "  %22.1f  %17.1f" % (announced[i], wakes[i])
        if i < len(checked):
            watched += "  %17.0f  %24.0f" % (checked[i], listed[i])
        print("%6d  %18.3f  %14.3f  %5.2f  %15.3f  %6.0f  %34.1f  %21.3f  %17.3f%s"
              % (i + 1, app_rates[i], tray_rates[i], ratios[i], waker_rates[i], pids_a_second[i], loads[i],
                 main_rates[i], watcher_rates[i], watched))
    app_rate, tray_rate = statistics.median(app_rates), statistics.median(tray_rates)
    print("Tarnwick %.3f CPU-s/min, bare Qt tray %.3f CPU-s/min, medians of %d windows (goal: Tarnwick ≤ %.2f CPU-s/min)"
          % (app_rate, tray_rate, rounds, goal))
    print("A program of Tarnwick's size (%d MiB) that only wakes every 2 s: %.3f CPU-s/min (median)"
          % (app_mib, statistics.median(waker_rates)))
    print("Tarnwick's main thread %.3f CPU-s/min, the watcher's thread %.3f CPU-s/min (medians, from "
          "/proc/%d/task/TID/stat)%s" % (statistics.median(main_rates), statistics.median(watcher_rates), app,
                                         "; the watcher woke %.0f times a minute and announced %.0f launches a minute%s"
                                         % (statistics.median(wakes), statistics.median(announced),
                                            " (the neighbour started 300)" if neighbour == "launching" else "")
                                         if wakes else ""))
    read_rate = statistics.median(reads) if reads else None
    if latencies:
        print("Launches announced after (s, from the start of the process that execs): %s; median %.3f, worst %.3f%s"
              % (" ".join("%.3f" % l for l in latencies), statistics.median(latencies), max(latencies),
                 ", %d not announced within 10 s" % missed if missed else ""))
    print()
    results.append((neighbour, app_rate, tray_rate, statistics.median(ratios), goal / max(tray_rate, floor), goal,
                    read_rate, statistics.median(latencies) if latencies else None,
                    max(latencies) if latencies else None, missed, statistics.median(loads),
                    statistics.median(main_rates), statistics.median(watcher_rates)))

quiet_reads = next((r[6] for r in results if r[0] == "quiet" and r[6] is not None), None)
def verdict(good):
    return "ok" if good else "OVER"
for (neighbour, app_rate, tray_rate, ratio, ratio_goal, goal, read_rate, latency, worst_latency, missed,
     load, main_rate, watcher_rate) in results:
    line = ("idle beside %s (%d extra bundles, load %.1f): Tarnwick %.3f CPU-s/min (goal ≤ %.2f), tray %.3f, "
            "ratio %.2f (goal ≤ %.2f) %s; main thread %.3f, watcher %.3f CPU-s/min"
            % (neighbour, bundles, load, app_rate, goal, tray_rate, ratio, ratio_goal,
               verdict(app_rate <= goal or ratio <= ratio_goal), main_rate, watcher_rate))
    if read_rate is not None:
        line += "; processes read %.0f/min" % read_rate
        if quiet_reads is not None:
            line += " (goal ≤ %.0f, twice quiet) %s" % (2 * quiet_reads, verdict(read_rate <= 2 * max(quiet_reads, 1)))
    if latency is not None:
        line += "; launch announced after %.3f s median, %.3f s worst (goal median ≤ 1 s) %s" % (
            latency, worst_latency, verdict(latency <= 1.0 and not missed))
    if missed:
        line += "; %d launch(es) not announced" % missed
    print(line)
worst = max(results, key=lambda r: r[3] / r[4])
if quiet_reads is not None:
    most = max((r for r in results if r[6] is not None), key=lambda r: r[6])
    print("idle processes read: ratio %.2f (goal ≤ 2.00) against quiet, beside %s"
          % (most[6] / max(quiet_reads, 1), most[0]))
timed = [r for r in results if r[7] is not None]
if timed:
    slowest = max(timed, key=lambda r: r[7])
    print("idle launch announced: %.3f s median (goal ≤ 1.00) beside %s" % (slowest[7], slowest[0]))
sys.stdout.flush()
print("idle: ratio %.2f (goal ≤ %.2f) against bare Qt tray" % (worst[3], worst[4]))
PY
