// The application as the product starts it (the same entry: the heap's preparation, the settings
// pages, the Pelloray editor section, TarnwickApp::run with its whole composition), with a user
// inside it: once the start is over it drives the main window, the settings window and the
// command-line tool through a day of mixed actions, at a steady pace, while other programs go
// about their work beside it in turn. Run by tw_bench_day (day.sh), which makes the emulated Mac;
// the driver lives in the process only so that it can time each action on the main thread.
//
// Settings come from the environment (all set by tw_bench_day):
//   TW_BENCH_DAY_RESULTS     file the results are written to when the day is over
//   TW_BENCH_DAY_PRESETS     presets the library starts with (the start waits for all of them)
//   TW_BENCH_DAY_WINDOWS     "name:seconds,..." the measured windows, in order
//   TW_BENCH_DAY_SETTLE      seconds a neighbour runs before its window is measured
//   TW_BENCH_DAY_PACE_MS     the driver's tick: an action starts at the first tick after the last
//                            one has ended
//   TW_BENCH_DAY_ROUND       the kinds of action of a round, comma-separated (default: the day's
//                            round below), to single out what one kind costs
//   TW_BENCH_DAY_IDLE_DIR    where the idle benchmark's neighbour programs are
//   TW_BENCH_DAY_ROOT        the emulated Mac's TARNWICK_ROOT
//   TW_BENCH_DAY_PIDS        file listing the applications the driver starts itself, so that the
//                            script can end them should this process die first
//
// Results, one per line: "idle RATE" (the main thread's CPU a second of wall time, without
// actions), "action KIND WINDOW CPU_US WALL_US", "rss ACTIONS MB",
// "window NAME SECONDS TOTAL_S MAIN_S WATCHER_S OTHERS_S ACTIONS", and "error TEXT" when the day
// could not be driven.
#include "app/apply/DockApplyEngine.h"
#include "app/main/SettingsPages.h"
#include "app/mainwindow/ContentView.h"
#include "app/mainwindow/EditPresetView.h"
#include "app/pelloray/views/PellorayIntegrationView.h"
#include "app/presets/DockPresetManager.h"
#include "app/shell/MenuBarManager.h"
#include "app/shellui/QtStatusBar.h"
#include "app/shellui/TarnwickApp.h"
#include "app/system/focus/FocusModeCoordinator.h"
#include "app/ui/SettingsPageRegistry.h"
#include "bench/support/Memory.h"
#include "platform/memory/StartupHeap.h"
#include "platform/process/ChildSpawn.h"
#include "platform/workspace/Workspace.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace tarnwick;
using SteadyClock = std::chrono::steady_clock;

std::string env(const char* name, const char* fallback = "")
{
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

double threadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double secondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// CPU seconds of this process's threads: the main one, the launch watcher's, all of them.
struct ThreadCpu {
    double main = 0, watcher = 0, all = 0;
};

ThreadCpu sampleThreads()
{
    ThreadCpu cpu;
    const std::string base = "/proc/self/task";
    const pid_t self = ::getpid();
    double sum = 0;
    if (DIR* dir = ::opendir(base.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream schedstat(base + "/" + entry->d_name + "/schedstat");
            std::ifstream comm(base + "/" + entry->d_name + "/comm");
            double ns = 0;
            std::string name;
            if (!(schedstat >> ns) || !std::getline(comm, name))
                continue;
            const double seconds = ns / 1e9;
            sum += seconds;
            if (std::atoi(entry->d_name) == self)
                cpu.main = seconds;
            else if (name == "tw-workspace")
                cpu.watcher += seconds;
        }
        ::closedir(dir);
    }
    // Threads that ended are missing from the sum; the process's own total keeps them.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values;
    for (std::string v; fields >> v;)
        values.push_back(v);
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double total = values.size() > 12 ? (std::atof(values[11].c_str()) + std::atof(values[12].c_str())) / ticks : 0;
    cpu.all = std::max(sum, total);
    return cpu;
}

// A child process started with an argv; standard streams to /dev/null.
pid_t spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

void endChild(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        ::usleep(100000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

enum class Kind { select, editor, create, rename, duplicate, move, remove, apply, settings, cliList, cliApply };

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::select: return "select";
    case Kind::editor: return "editor";
    case Kind::create: return "create";
    case Kind::rename: return "rename";
    case Kind::duplicate: return "duplicate";
    case Kind::move: return "move";
    case Kind::remove: return "delete";
    case Kind::apply: return "apply";
    case Kind::settings: return "settings";
    case Kind::cliList: return "tool-list";
    case Kind::cliApply: return "tool-apply";
    }
    return "?";
}

// A day's round: mostly looking (selections, the editor's sections), an edit of one preset from
// its creation to its deletion, an apply from the window and one from the tool, Settings opened
// and closed. The library is as large at the end of a round as at its start.
constexpr Kind kRound[] = {Kind::select,   Kind::editor,   Kind::select,   Kind::create,  Kind::select,
                           Kind::rename,   Kind::select,   Kind::duplicate, Kind::editor, Kind::move,
                           Kind::select,   Kind::remove,   Kind::select,   Kind::editor,  Kind::remove,
                           Kind::select,   Kind::settings, Kind::select,   Kind::cliList, Kind::editor,
                           Kind::select,   Kind::apply,    Kind::select,   Kind::cliApply, Kind::editor,
                           Kind::select};

std::optional<Kind> kindNamed(const std::string& name)
{
    for (Kind kind : {Kind::select, Kind::editor, Kind::create, Kind::rename, Kind::duplicate, Kind::move, Kind::remove,
                      Kind::apply, Kind::settings, Kind::cliList, Kind::cliApply})
        if (name == kindName(kind))
            return kind;
    return std::nullopt;
}

struct ActionRecord {
    Kind kind;
    int window;
    double cpu, wall;
};

struct MemoryReading {
    std::string after;
    int actions;
    double rssAnon, inHugePages;
};

struct WindowPlan {
    std::string name;
    double seconds = 0;
};

struct WindowResult {
    std::string name;
    double seconds = 0;
    ThreadCpu used;
    int actions = 0;
};

class DayDriver : public QObject {
public:
    DayDriver() : QObject(QCoreApplication::instance())
    {
        results_ = env("TW_BENCH_DAY_RESULTS");
        presets_ = std::atoi(env("TW_BENCH_DAY_PRESETS", "10").c_str());
        settle_ = std::atof(env("TW_BENCH_DAY_SETTLE", "3").c_str());
        idleDir_ = env("TW_BENCH_DAY_IDLE_DIR");
        root_ = env("TW_BENCH_DAY_ROOT");
        pidsFile_ = env("TW_BENCH_DAY_PIDS");
        std::istringstream kinds(env("TW_BENCH_DAY_ROUND"));
        for (std::string item; std::getline(kinds, item, ',');)
            if (auto kind = kindNamed(item))
                round_.push_back(*kind);
        if (round_.empty())
            round_.assign(std::begin(kRound), std::end(kRound));
        std::istringstream windows(env("TW_BENCH_DAY_WINDOWS", "quiet:60"));
        for (std::string item; std::getline(windows, item, ',');) {
            const auto colon = item.find(':');
            if (colon != std::string::npos)
                plan_.push_back({item.substr(0, colon), std::atof(item.c_str() + colon + 1)});
        }
        // Kept, and written, before the first reading of memory: the records grow into it. Pages
        // reserved but never written can be filled in later, 2 MB at a time, where the heap is
        // advised for huge pages, and be read as the application's growth.
        actions_.resize(100000);
        actions_.clear();
        rss_.reserve(256);
        windowResults_.reserve(plan_.size());
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(std::max(5, std::atoi(env("TW_BENCH_DAY_PACE_MS", "50").c_str())));
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        started_ = SteadyClock::now();
        timer_.start();
    }

private:
    // ---- The start ----
    ContentView* contentView() const
    {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* view = window->findChild<ContentView*>(); view && view->isVisible())
                return view;
        return nullptr;
    }

    // The start is over once the window lists every preset, the status item has its menu, the
    // start's heap pad has gone back (3 s) and the Focus publication (1 s after the item) is out.
    bool startOver()
    {
        if (secondsSince(started_) > 600)
            return fail("the application's start did not end within 600 s");
        view_ = contentView();
        if (!view_) {
            if (!askedForWindow_ && secondsSince(started_) > 5) {
                askedForWindow_ = true;
                MenuBarManager::shared().showApp();
            }
            return false;
        }
        if (static_cast<int>(view_->model().list().presets().size()) != presets_ || !QtStatusBar::currentMenu())
            return false;
        if (secondsSince(started_) < 5)
            return false;
        FocusModeCoordinator::shared()->waitForPublication();
        return true;
    }

    // After the start, or after the window before the current one.
    void readMemory()
    {
        // Huge pages first: the trim splits those it gives part of back.
        const double inHugePages = bench::anonHugeMegabytes();
        const double rssAnon = bench::rssAnonMegabytes();
        rss_.push_back({window_ > 0 ? plan_[static_cast<std::size_t>(window_ - 1)].name : std::string("start"),
                        static_cast<int>(actions_.size()), rssAnon, inHugePages});
    }

    // ---- Ticks ----
    void tick()
    {
        if (finished_)
            return;
        if (!begun_) {
            if (!startOver())
                return;
            begun_ = true;
            readMemory();
            calibrationStart_ = SteadyClock::now();
            calibrationCpu_ = threadCpuMicroseconds();
            return;
        }
        // Two seconds without actions: the main thread's own rate between them (its event loop
        // and timers, this driver's ticks), which each action's time holds for as long as it lasts.
        if (idleRate_ < 0) {
            if (secondsSince(calibrationStart_) < 2)
                return;
            idleRate_ = (threadCpuMicroseconds() - calibrationCpu_) / (secondsSince(calibrationStart_) * 1e6);
            beginWindow();
        }
        // An action ends once the main thread has gone quiet after it (under 2% of a tick busy),
        // so that what it set off (icons read on the pool and shown, repaints, delayed saves) is
        // counted with it and not with the next one; a main thread that stays busy ends it 2 s on.
        const double cpuNow = threadCpuMicroseconds();
        const auto tickNow = SteadyClock::now();
        const double tickMicroseconds = std::chrono::duration<double, std::micro>(tickNow - lastTick_).count();
        const bool quiet = cpuNow - lastTickCpu_ < 0.02 * tickMicroseconds;
        lastTickCpu_ = cpuNow;
        lastTick_ = tickNow;
        if (active_) {
            if (secondsSince(actionStart_) > 120) {
                fail(std::string("no end to ") + kindName(kind_) + " within 120 s");
                return;
            }
            if (!done_ && step_()) {
                done_ = true;
                doneAt_ = tickNow;
            }
            if (!done_ || secondsSince(actionStart_) < minimum_ || (!quiet && secondsSince(doneAt_) < 2))
                return;
            active_ = false;
            actions_.push_back({kind_, measuring_ ? window_ : -1, threadCpuMicroseconds() - actionCpu_,
                                secondsSince(actionStart_) * 1e6});
        }
        // Between windows: memory is read once the neighbour is gone and the application has heard
        // the end of every application it ran, so that each reading holds the same applications.
        if (settling_) {
            if (!quiet || neighbourApplicationsAnnounced()) {
                if (secondsSince(settlingSince_) > 60)
                    fail("the ends of the neighbour's applications were not heard within 60 s");
                return;
            }
            settling_ = false;
            readMemory();
            if (window_ >= static_cast<int>(plan_.size())) {
                finish(std::nullopt);
                return;
            }
            beginWindow();
        }
        // Between actions: the windows change, and the next action starts.
        if (!measuring_ && secondsSince(windowStart_) >= settle_) {
            measuring_ = true;
            windowStart_ = SteadyClock::now();
            windowCpu_ = sampleThreads();
            windowActions_ = actions_.size();
        } else if (measuring_ && secondsSince(windowStart_) >= plan_[static_cast<std::size_t>(window_)].seconds) {
            const ThreadCpu end = sampleThreads();
            WindowResult result;
            result.name = plan_[static_cast<std::size_t>(window_)].name;
            result.seconds = secondsSince(windowStart_);
            result.used = {end.main - windowCpu_.main, end.watcher - windowCpu_.watcher, end.all - windowCpu_.all};
            result.actions = static_cast<int>(actions_.size() - windowActions_);
            windowResults_.push_back(result);
            endNeighbour();
            measuring_ = false;
            ++window_;
            settling_ = true;
            settlingSince_ = SteadyClock::now();
            return;
        }
        startNext();
    }

    // ---- Neighbours ----
    void beginWindow()
    {
        const std::string& name = plan_[static_cast<std::size_t>(window_)].name;
        const std::string applications = root_ + "/Applications";
        const std::string system = root_ + "/System/Applications";
        const std::string extra = "Contents/MacOS/Extra";
        std::vector<std::string> command;
        if (name == "backup")
            command = {idleDir_ + "/tw_bench_idle_reader", "1", "--hold", "1000", applications, system};
        else if (name == "build")
            command = {idleDir_ + "/tw_bench_idle_churn", "300"};
        else if (name == "storm")
            command = {idleDir_ + "/tw_bench_idle_storm", "10", applications};
        else if (name == "launching")
            command = {idleDir_ + "/tw_bench_idle_launcher", "5", "2000", applications + "/Launching.app/" + extra};
        else if (name == "running") {
            command = {idleDir_ + "/tw_bench_idle_reader", "20"};
            for (int i = 0; i < 10; ++i) {
                const std::string executable = applications + "/Running/Running " + std::to_string(i) + ".app/" + extra;
                command.push_back(executable);
                running_.push_back(spawn({executable}));
            }
            writePids();
        }
        if (!command.empty())
            neighbour_ = spawn(command);
        windowStart_ = SteadyClock::now();
    }

    void endNeighbour()
    {
        endChild(neighbour_);
        neighbour_ = -1;
        for (pid_t pid : running_)
            endChild(pid);
        running_.clear();
        writePids();
    }

    bool neighbourApplicationsAnnounced() const
    {
        const std::string launching = root_ + "/Applications/Launching.app/";
        const std::string running = root_ + "/Applications/Running/";
        for (const auto& application : platform::Workspace::shared().announcedApplications()) {
            const std::string path = application.executableURL().path();
            if (path.starts_with(launching) || path.starts_with(running))
                return true;
        }
        return false;
    }

    void writePids() const
    {
        if (pidsFile_.empty())
            return;
        std::ofstream out(pidsFile_, std::ios::trunc);
        for (pid_t pid : running_)
            out << pid << "\n";
    }

    // ---- Actions ----
    std::shared_ptr<DockPreset> row(std::size_t index) const
    {
        const auto& list = view_->model().list().presets();
        return list.empty() ? nullptr : list[index % std::min<std::size_t>(list.size(), 10)];
    }

    // The driver's own looks are to cost next to nothing, at any size of the library: they are
    // timed with the action. What the day creates is at the end of the list.
    std::optional<int> positionOf(const std::shared_ptr<DockPreset>& preset) const
    {
        const auto& list = view_->model().list().presets();
        for (std::size_t i = list.size(); i-- > 0 && i + 4 >= list.size();)
            if (list[i] == preset || list[i]->objectID() == preset->objectID())
                return static_cast<int>(i);
        return std::nullopt;
    }

    std::shared_ptr<DockPreset> lastNamed(const std::string& name) const
    {
        const auto& list = view_->model().list().presets();
        return !list.empty() && list.back()->name() == name ? list.back() : nullptr;
    }

    void startNext()
    {
        bool chosen = false;
        for (std::size_t tries = 0; tries < round_.size() && !chosen; ++tries) {
            kind_ = round_[turn_ % round_.size()];
            ++turn_;
            // An apply from the window waits out the engine's cooldown after the last apply
            // (from the window or the tool); until then the round goes on without it. The tool
            // keeps no cooldown of its own.
            chosen = !(kind_ == Kind::apply && lastApply_
                       && secondsSince(*lastApply_) < std::chrono::duration<double>(DockApplyEngine::kCooldown).count() + 1);
        }
        if (!chosen)
            return;
        ++serial_;
        ContentModel& model = view_->model();
        minimum_ = 0;
        phase_ = 0;
        done_ = false;
        actionCpu_ = threadCpuMicroseconds();
        actionStart_ = SteadyClock::now();
        active_ = true;
        // Each change is followed by the presets contract's publication a quarter of a second
        // later and by the list's own delayed steps: a change's action lasts past them.
        constexpr double kAfterChange = 0.35;
        switch (kind_) {
        case Kind::select: {
            model.selectPreset(*row(serial_));
            step_ = [] { return true; };
            break;
        }
        case Kind::editor: {
            // Another preset's editor, both its sections looked at, then closed again.
            model.selectPreset(*row(serial_ + 3));
            step_ = [this] {
                ContentModel& m = view_->model();
                EditPresetView* editor = view_->editor();
                switch (phase_++) {
                case 0:
                    if (editor)
                        editor->model().setSelectedSection(PresetSection::dockItems);
                    return false;
                case 1:
                    if (editor)
                        editor->model().setSelectedSection(PresetSection::apps);
                    return false;
                case 2:
                    m.clearSelection();
                    return false;
                default:
                    return true;
                }
            };
            break;
        }
        case Kind::create: {
            name_ = "Day " + std::to_string(serial_);
            model.showCreateSheet();
            model.setCreatePresetName(name_);
            model.submitCreateSheet();
            minimum_ = kAfterChange;
            step_ = [this] {
                created_ = lastNamed(name_);
                return created_ != nullptr;
            };
            break;
        }
        case Kind::rename: {
            if (created_)
                DockPresetManager::shared().renamePreset(*created_->id(), name_ + " renamed");
            minimum_ = kAfterChange;
            step_ = [this] { return !created_ || created_->name() == name_ + " renamed"; };
            break;
        }
        case Kind::duplicate: {
            copy_ = created_ ? model.duplicatePreset(*created_) : nullptr;
            minimum_ = kAfterChange;
            step_ = [] { return true; };
            break;
        }
        case Kind::move: {
            // The copy, last, one place up; the list saves the new order a moment later.
            const int last = static_cast<int>(model.list().presets().size()) - 1;
            model.movePresets({last}, last - 1);
            minimum_ = ContentModel::kReorderSaveDelaySeconds + kAfterChange;
            step_ = [this] { return !view_->model().context().hasChanges(); };
            break;
        }
        case Kind::remove: {
            // The copy first, then the preset itself, through the list's delete.
            auto& target = copy_ ? copy_ : created_;
            removing_ = target;
            target = nullptr;
            remaining_ = model.list().presets().size();
            if (removing_)
                if (auto position = positionOf(removing_)) {
                    model.deletePresets({*position});
                    --remaining_;
                }
            minimum_ = ContentModel::kListDeleteDelaySeconds + kAfterChange;
            step_ = [this] { return view_->model().list().presets().size() == remaining_; };
            break;
        }
        case Kind::apply: {
            applied_ = row(serial_);
            model.clearSelection();
            model.applyPresetFromList(*applied_);
            step_ = [this] {
                if (view_->model().selectedPresetID() != applied_->objectID())
                    return false;
                lastApply_ = SteadyClock::now();
                return true;
            };
            break;
        }
        case Kind::settings: {
            MenuBarManager::shared().showSettingsWindow();
            step_ = [this] {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (window->isVisible() && window->windowTitle() == "Tarnwick Settings") {
                        window->close();
                        return false;
                    }
                return phase_++ > 0;
            };
            break;
        }
        case Kind::cliList:
        case Kind::cliApply: {
            std::vector<std::string> command{"tarnwick", "list"};
            if (kind_ == Kind::cliApply)
                command = {"tarnwick", "apply", "--name", row(serial_)->name().value_or("")};
            tool_ = spawn(command);
            step_ = [this] {
                if (tool_ > 0 && ::waitpid(tool_, nullptr, WNOHANG) == 0)
                    return false;
                tool_ = -1;
                if (kind_ == Kind::cliApply)
                    lastApply_ = SteadyClock::now();
                return true;
            };
            break;
        }
        }
    }

    // ---- The end ----
    bool fail(const std::string& why)
    {
        finish(why);
        return false;
    }

    void finish(const std::optional<std::string>& error)
    {
        finished_ = true;
        timer_.stop();
        endNeighbour();
        if (tool_ > 0)
            endChild(tool_);
        std::ofstream out(results_, std::ios::trunc);
        if (error)
            out << "error " << *error << "\n";
        out << "idle " << std::max(0.0, idleRate_) << "\n";
        for (const auto& a : actions_)
            out << "action " << kindName(a.kind) << " "
                << (a.window >= 0 ? plan_[static_cast<std::size_t>(a.window)].name : std::string("-")) << " " << a.cpu
                << " " << a.wall << "\n";
        for (const auto& reading : rss_)
            out << "rss " << reading.after << " " << reading.actions << " " << reading.rssAnon << " "
                << reading.inHugePages << "\n";
        for (const auto& w : windowResults_)
            out << "window " << w.name << " " << w.seconds << " " << w.used.all << " " << w.used.main << " "
                << w.used.watcher << " " << (w.used.all - w.used.main - w.used.watcher) << " " << w.actions << "\n";
        out.close();
        // The application's own quit, as a signal asks for it.
        ::kill(::getpid(), SIGTERM);
    }

    QTimer timer_;
    std::string results_, idleDir_, root_, pidsFile_;
    int presets_ = 0;
    double settle_ = 3;
    std::vector<WindowPlan> plan_;
    SteadyClock::time_point started_;
    bool begun_ = false, finished_ = false, askedForWindow_ = false;
    SteadyClock::time_point calibrationStart_;
    double calibrationCpu_ = 0, idleRate_ = -1;
    ContentView* view_ = nullptr;

    int window_ = 0;
    bool measuring_ = false, settling_ = false;
    SteadyClock::time_point settlingSince_;
    SteadyClock::time_point windowStart_;
    ThreadCpu windowCpu_;
    std::size_t windowActions_ = 0;
    pid_t neighbour_ = -1;
    std::vector<pid_t> running_;

    bool active_ = false, done_ = false;
    SteadyClock::time_point doneAt_, lastTick_ = SteadyClock::now();
    double lastTickCpu_ = 0;
    Kind kind_ = Kind::select;
    std::vector<Kind> round_;
    std::size_t turn_ = 0, serial_ = 0;
    int phase_ = 0;
    double minimum_ = 0, actionCpu_ = 0;
    SteadyClock::time_point actionStart_;
    std::function<bool()> step_;
    std::string name_;
    std::shared_ptr<DockPreset> created_, copy_, removing_, applied_;
    std::size_t remaining_ = 0;
    std::optional<SteadyClock::time_point> lastApply_;
    pid_t tool_ = -1;

    std::vector<ActionRecord> actions_;
    std::vector<MemoryReading> rss_;
    std::vector<WindowResult> windowResults_;
};

// Made as the application object is: the driver's timer belongs to its event loop.
void startDriver()
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { new DayDriver(); }, Qt::QueuedConnection);
}

} // namespace

int main(int argc, char** argv)
{
    // As the launcher and the application's entry do.
    tarnwick::platform::prepareStartupHeap();
    tarnwick::platform::raiseDescriptorLimit();
    tarnwick::registerSettingsPages(tarnwick::settings::SettingsPageRegistry::shared());
    tarnwick::registerPellorayEditorSection();
    qAddPreRoutine(startDriver);
    return tarnwick::TarnwickApp::run(argc, argv);
}
