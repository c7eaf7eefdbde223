// Every capture that stores the live Dock reads it under the Dock-write lock, in an emulated Mac
// where the command-line tool writes the Dock: the update shortcut, the editor's "Set from
// current Dock" update, "Create from current Dock" and the auto-save. A tool killed midway leaves
// its journal and a free lock: the capture puts the Dock back first and stores what the Dock
// showed before, never the half the tool wrote. A tool at work holds the lock: the capture waits
// without holding up the main queue, then stores the Dock the tool finished.
#include "app/apply/DockApplyEngine.h"
#include "app/dock/DockManager.h"
#include "app/hotkeys/ShortcutManager.h"
#include "app/mainwindow/ContentModel.h"
#include "app/mainwindow/EditPresetModel.h"
#include "core/model/DockWrite.h"
#include "platform/hotkeys/FakeHotkeyRegistrar.h"
#include "platform/process/ChildSpawn.h"
#include "tests/app/apply/ApplyTestSupport.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Reader { updateShortcut, editorUpdate, createFromDock, autoSave };
enum class Writer { killedMidway, atWork };

std::string nameOf(Reader reader)
{
    switch (reader) {
    case Reader::updateShortcut: return "UpdateShortcut";
    case Reader::editorUpdate: return "EditorUpdate";
    case Reader::createFromDock: return "CreateFromDock";
    case Reader::autoSave: return "AutoSave";
    }
    return "?";
}

// `tarnwick apply -n <name>` in a process group of its own; whatever is left of it is killed.
class ToolApply {
public:
    ToolApply(const std::string& preset, const fs::path& output)
    {
        fd_ = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> argv{(buildDir() / "Tarnwick.app/Contents/MacOS/TarnwickCLI").string(), "apply", "-n",
                                      preset};
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        platform::SpawnPlan plan;
        plan.program = args[0];
        plan.argv = args.data();
        plan.envp = environ;
        plan.streams[1].fd = fd_;
        plan.streams[2].fd = fd_;
        auto pid = platform::spawnChild(plan);
        pid_ = pid ? *pid : -1;
    }
    ~ToolApply()
    {
        kill();
        ::close(fd_);
    }
    bool started() const { return pid_ > 0; }
    // SIGKILL to the whole group (the tool and its Dock command), reaped.
    void kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Reaps the tool once it has ended by itself; its exit status, none while it runs.
    std::optional<int> exited()
    {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_)
            return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    int fd_ = -1;
    pid_t pid_ = -1;
};

// Reset on the Dock and recorded, as the application leaves it; Music for the tool to apply.
class DockWriteWorld : public ::testing::Test {
protected:
    DockWriteWorld()
    {
        ensureQApplication();
        queue.drain();
        reset = world.makePreset("Reset", {mac.appURL("Terminal")});
        music = world.makePreset("Music", musicApps);
        edited = world.makePreset("Edited", {mac.appURL("Safari")});
        world.makePreset("Other", {mac.appURL("Calendar")});
        // Reset is on the Dock and recorded, as the application leaves it.
        EXPECT_TRUE(world.apply("Reset", true));
        EXPECT_EQ(ApplyWorld::lastAppliedName(), "Reset");
        EXPECT_TRUE(PresetApplyState::appsMatch(dockApps(), {mac.appURL("Terminal")}));
    }
    ~DockWriteWorld() override
    {
        writeFile(release(), "");
        tool.reset();
        if (HasFailure()) {
            std::cerr << "tool: " << readFile(mac.dir() / "apply.out") << "\n";
            for (const auto& line : console.lines())
                std::cerr << "console: " << line << "\n";
        }
    }

    // The dockutil the tool finds first: the stand-in for the tool's first two commands (clearing
    // the Dock, adding Music); the third waits for release() (forever when `killed`), as a
    // writer caught midway. Later commands (the application's own writes) pass straight through.
    void installDockutil(bool killed)
    {
        const fs::path dockutil = mac.systemRoot() / "opt/homebrew/bin/dockutil";
        const std::string calls = (mac.dir() / "dockutil-calls").string();
        writeFile(dockutil, "#!/bin/sh\n"
                                     "calls=$(( $(cat '" + calls + "' 2>/dev/null || echo 0) + 1 ))\n"
                                     "echo $calls > '" + calls + "'\n"
                                     "if [ $calls -eq 3 ]; then echo $$ > '" + held().string() + "'\n"
                                     + (killed ? std::string("  exec sleep 600\n")
                                               : "  while [ ! -e '" + release().string() + "' ]; do sleep 0.05; done\n")
                                     + "fi\n"
                                       "exec '" + (libexecDir() / "dockutil").string() + "' \"$@\"\n");
        fs::permissions(dockutil, fs::perms::owner_all);
    }
    fs::path held() const { return mac.dir() / "dockutil-held"; }
    fs::path release() const { return mac.dir() / "dockutil-release"; }

    // The tool applying Music, stopped at its third Dock command.
    void startToolApply(bool killed)
    {
        installDockutil(killed);
        tool = std::make_unique<ToolApply>("Music", mac.dir() / "apply.out");
        ASSERT_TRUE(tool->started());
        ASSERT_TRUE(queue.runUntil([&] { return fs::exists(held()) || tool->exited(); }, 60s));
        ASSERT_TRUE(fs::exists(held())) << "the tool ended before its third Dock command";
        // Half of Music is in the preferences: its first application, nothing of the rest.
        ASSERT_TRUE(PresetApplyState::appsMatch(dockApps(), {mac.appURL("Music")}));
        if (killed) {
            tool->kill();
            ASSERT_TRUE(fs::exists(DockWrite::journalFile()));
            ASSERT_FALSE(DockWrite::writeUnderWay());
        } else {
            ASSERT_TRUE(DockWrite::writeUnderWay());
        }
    }

    std::vector<std::string> dockApps()
    {
        auto dock = DockManager::readCurrentDock();
        EXPECT_TRUE(dock) << dock.error().message();
        return dock ? dock->apps : std::vector<std::string>{};
    }
    std::vector<std::string> stored(const std::string& name) { return world.appsOf(name); }

    MainWindowServices services()
    {
        MainWindowServices s;
        s.presets = &world.presets();
        s.readCurrentDock = [] { return DockManager::readCurrentDock(); };
        s.console = [](const std::string& line) { platform::console(line); };
        return s;
    }
    ShortcutManagerEnvironment shortcutEnvironment()
    {
        ShortcutManagerEnvironment env;
        env.presets = &world.presets();
        env.settings = &world.settings();
        env.apply = [](ApplyRequest) {};
        return env;
    }

    EmulatedMac mac;
    ConsoleCapture console;
    ApplyWorld world{std::make_shared<DockBackend>(), std::make_shared<platform::VirtualClock>()};
    platform::MainQueue& queue = platform::MainQueue::shared();
    const std::vector<std::string> musicApps{mac.appURL("Music"), mac.appURL("Notes"), mac.appURL("Mail")};
    const std::vector<std::string> terminal{mac.appURL("Terminal")};
    std::shared_ptr<DockPreset> reset, music, edited;
    std::unique_ptr<ToolApply> tool;
};

class CaptureUnderDockWriteLock : public DockWriteWorld,
                                  public ::testing::WithParamInterface<std::tuple<Reader, Writer>> {};

TEST_P(CaptureUnderDockWriteLock, StoresTheDockAWriterLeftWholeNeverItsHalf)
{
    const auto [reader, writer] = GetParam();
    const bool killed = writer == Writer::killedMidway;
    startToolApply(killed);
    if (HasFatalFailure())
        return;

    // The reader at work; `waiting` once it says it waits for the tool, `done` once it has stored.
    std::shared_ptr<void> keep;
    std::thread autoSaveApply;
    std::function<bool()> waiting = [] { return true; };
    std::function<bool()> done;
    auto registrar = std::make_shared<platform::FakeHotkeyRegistrar>();
    switch (reader) {
    case Reader::updateShortcut: {
        auto manager = std::make_shared<ShortcutManager>(registrar, shortcutEnvironment());
        manager->updateLastAppliedPresetFromDock();
        keep = manager;
        waiting = [&] {
            return console.contains("Waiting for the apply of 'Music' to finish before saving the current dock state...");
        };
        done = [&] { return console.contains("Successfully updated preset '" + std::string(killed ? "Reset" : "Music")
                                             + "' from current dock state"); };
        break;
    }
    case Reader::editorUpdate: {
        auto editor = std::make_shared<EditPresetModel>(edited, world.presets().context(), services());
        editor->loadPresetData();
        editor->updateFromCurrentDock();
        keep = editor;
        waiting = [editor] { return editor->toast().message == "Waiting for 'Music' to finish applying…"; };
        done = [editor] { return editor->toast().message == "Preset updated from current dock"; };
        break;
    }
    case Reader::createFromDock: {
        auto sheet = std::make_shared<ContentModel>(world.presets().context(), services());
        sheet->showCreateSheet();
        sheet->setCreatePresetName("Copied");
        sheet->setSetFromCurrentDock(true);
        sheet->submitCreateSheet();
        keep = sheet;
        waiting = [sheet] {
            return sheet->createSheet().noticeMessage
                == std::optional<std::string>("Waiting for 'Music' to finish applying before copying the Dock…");
        };
        done = [sheet] { return !sheet->createSheet().showing; };
        break;
    }
    case Reader::autoSave:
        world.settings().setAutoSaveCurrentDockToLastPreset(true);
        autoSaveApply = std::thread([] { DockManager::applyPresetByName("Other", true); });
        done = [&] {
            return console.contains("Auto-save: Successfully saved current dock state to preset '"
                                    + std::string(killed ? "Reset" : "Music") + "'");
        };
        break;
    }
    auto joinApply = [&] {
        if (autoSaveApply.joinable())
            autoSaveApply.join();
    };

    if (!killed) {
        // The tool holds the Dock: the reader waits, the main queue keeps answering meanwhile,
        // and nothing is stored yet.
        EXPECT_TRUE(queue.runUntil([&] { return waiting(); }, 30s));
        bool answered = false;
        queue.post([&] { answered = true; });
        EXPECT_TRUE(queue.runUntil([&] { return answered; }, 10s));
        EXPECT_TRUE(DockWrite::writeUnderWay());
        EXPECT_FALSE(done()) << "stored while the tool wrote the Dock";
        EXPECT_EQ(stored("Edited"), std::vector<std::string>{mac.appURL("Safari")});
        EXPECT_FALSE(world.presets().fetchPresetByName("Copied"));
        EXPECT_TRUE(PresetApplyState::appsMatch(stored("Reset"), terminal));
        writeFile(release(), "");
        EXPECT_TRUE(queue.runUntil([&] { return tool->exited().has_value(); }, 60s));
        EXPECT_EQ(ApplyWorld::lastAppliedName(), "Music");
    }
    const bool finished = queue.runUntil([&] { return done(); }, 60s);
    joinApply();
    ASSERT_TRUE(finished) << "the capture did not store";

    // The killed tool's half put back: what the Dock showed before is stored. The finished
    // tool's Dock: all of Music.
    const std::vector<std::string>& expected = killed ? terminal : musicApps;
    const std::string target = reader == Reader::editorUpdate     ? "Edited"
                               : reader == Reader::createFromDock ? "Copied"
                               : killed                           ? "Reset"
                                                                  : "Music";
    EXPECT_TRUE(PresetApplyState::appsMatch(stored(target), expected))
        << target << " holds " << ::testing::PrintToString(stored(target));
    EXPECT_TRUE(PresetApplyState::appsMatch(stored("Music"), musicApps));
    if (killed) {
        EXPECT_TRUE(console.contains("The apply of 'Music' was cut short; the Dock was put back as it was before it."));
        EXPECT_FALSE(fs::exists(DockWrite::journalFile()));
        if (reader != Reader::autoSave)
            EXPECT_TRUE(PresetApplyState::appsMatch(dockApps(), terminal));
    } else {
        EXPECT_TRUE(PresetApplyState::appsMatch(stored("Reset"), terminal));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryReader, CaptureUnderDockWriteLock,
                         ::testing::Combine(::testing::Values(Reader::updateShortcut, Reader::editorUpdate,
                                                              Reader::createFromDock, Reader::autoSave),
                                            ::testing::Values(Writer::killedMidway, Writer::atWork)),
                         [](const auto& info) {
                             return nameOf(std::get<0>(info.param))
                                 + (std::get<1>(info.param) == Writer::killedMidway ? "_WriterKilled"
                                                                                    : "_WriterAtWork");
                         });

// A killed tool's half that cannot be put back (`defaults import` fails) is never stored: the
// capture says why instead, and the journal stays for the next start.
TEST_F(DockWriteWorld, ADockWhoseCutShortWriteCannotBePutBackIsNotStored)
{
    startToolApply(true);
    if (HasFatalFailure())
        return;
    const fs::path defaults = mac.systemRoot() / "usr/bin/defaults";
    fs::create_directories(defaults.parent_path());
    writeFile(defaults, "#!/bin/sh\n"
                        "if [ \"$1\" = import ]; then echo 'import refused' >&2; exit 1; fi\n"
                        "exec '" + (libexecDir() / "defaults").string() + "' \"$@\"\n");
    fs::permissions(defaults, fs::perms::owner_all);

    EditPresetModel editor(edited, world.presets().context(), services());
    editor.loadPresetData();
    editor.updateFromCurrentDock();
    EXPECT_EQ(editor.toast().message, "The Dock's preferences still hold part of the apply of 'Music', which was cut "
                                      "short and could not be put back; Tarnwick tries again at its next start. The "
                                      "preset was not updated.");
    EXPECT_FALSE(editor.toast().isSuccess);
    EXPECT_EQ(stored("Edited"), std::vector<std::string>{mac.appURL("Safari")});
    EXPECT_TRUE(fs::exists(DockWrite::journalFile()));
}

// The record is part of the write: an apply whose record could not be written leaves
// the record naming the preset before, so the update shortcut stores nothing into it, whether
// the apply lands between the press and the save or before the press.
TEST_F(DockWriteWorld, TheUpdateShortcutRefusesAfterAnApplyThatCouldNotBeRecorded)
{
    const std::string refused = "The last apply could not be recorded; the current dock state was not saved";
    auto registrar = std::make_shared<platform::FakeHotkeyRegistrar>();
    ShortcutManager manager(registrar, shortcutEnvironment());
    manager.updateLastAppliedPresetFromDock();
    ASSERT_TRUE(console.contains("Updating preset 'Reset' from current dock state in 3.5 seconds..."));

    // The application's preferences can no longer be written once the write has begun (its mark
    // written): the Dock's own import takes their lock file's place, so the record cannot follow.
    const fs::path lock = mac.home() / "Library/Preferences/.com.ovrin.Tarnwick.plist.lock";
    // The writer's commands find `defaults` on the search path, this one first.
    const fs::path defaults = mac.dir() / "blocking-bin/defaults";
    fs::create_directories(defaults.parent_path());
    writeFile(defaults, "#!/bin/sh\n"
                        "if [ \"$1\" = import ]; then rm -f '" + lock.string() + "'; mkdir -p '" + lock.string() + "'; fi\n"
                        "exec '" + (libexecDir() / "defaults").string() + "' \"$@\"\n");
    fs::permissions(defaults, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    ScopedEnv searchPath("PATH", defaults.parent_path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    world.settings().setUseDockutil(false);
    ASSERT_TRUE(world.apply("Music", true));
    EXPECT_TRUE(PresetApplyState::appsMatch(dockApps(), musicApps));
    EXPECT_EQ(ApplyWorld::lastAppliedName(), "Reset");
    // The user is told, naming the file, not left with an apply that looks recorded.
    EXPECT_TRUE(console.contains("applyPreset UNRECORDED: The Dock shows 'Music', but it could not be recorded as applied: "
                                 + (mac.home() / "Library/Preferences/com.ovrin.Tarnwick.plist").string()
                                 + " could not be written."));

    EXPECT_TRUE(queue.runUntil([&] { return console.contains(refused); }, 30s));
    console.clear();
    manager.updateLastAppliedPresetFromDock();
    EXPECT_TRUE(console.contains(refused));
    EXPECT_FALSE(console.contains("Updating preset 'Reset' from current dock state in 3.5 seconds..."));
    queue.drain();
    EXPECT_TRUE(PresetApplyState::appsMatch(stored("Reset"), terminal)) << ::testing::PrintToString(stored("Reset"));
    EXPECT_TRUE(PresetApplyState::appsMatch(stored("Music"), musicApps));
}

} // namespace
} // namespace tarnwick::testing
