// Two presets named "Work" (Mail and Notes; Slack and Spotify) and Music, with auto-save on, in an
// emulated Mac with the real application (Qt offscreen) and tool. The second "Work" is applied
// through a link by id, the Dock-icon menu or the tool by store key; the user adds Notes to the
// Dock and switches to Music. The record must name the second "Work" and the auto-save must store
// the Dock into it, leaving the first "Work" as it was.
#include "core/model/PresetApplyState.h"
#include "platform/appinstance/AppInstance.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <sstream>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

fs::path appExecutable() { return buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick"; }
fs::path cliExecutable() { return buildDir() / "Tarnwick.app/Contents/MacOS/TarnwickCLI"; }

enum class Entry { linkByID, dockMenu, toolByKey };

std::string entryName(const ::testing::TestParamInfo<Entry>& info)
{
    switch (info.param) {
    case Entry::linkByID:
        return "LinkByID";
    case Entry::dockMenu:
        return "DockIconMenu";
    case Entry::toolByKey:
        return "ToolByStoreKey";
    }
    return "?";
}

class Namesakes : public ::testing::TestWithParam<Entry> {
protected:
    void SetUp() override
    {
        writeFile(mac.dir() / "presets.json", R"([{"name": "Work", "apps": ["Mail", "Notes"]},
                                                  {"name": "Work 2", "apps": ["Slack", "Spotify"]},
                                                  {"name": "Music", "apps": ["Music"]}])");
        auto seeded = mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        // A new preset never takes a name in use; an imported one may.
        auto renamed = mac.run("sqlite3", {storeFile().string(), "UPDATE ZDOCKPRESET SET ZNAME = 'Work' WHERE ZNAME = 'Work 2'"});
        ASSERT_TRUE(renamed.succeeded()) << renamed.err;
        // One "<UUID> <name>" line per preset, in file order.
        std::istringstream lines(seeded.out);
        for (std::string line; std::getline(lines, line);)
            if (auto id = platform::Uuid::parse(line.substr(0, line.find(' '))))
                ids.push_back(*id);
        ASSERT_EQ(ids.size(), 3u) << seeded.out;
        ASSERT_TRUE(mac.run("defaults", {"write", "com.ovrin.Tarnwick", "autoSaveCurrentDockToLastPreset", "-bool", "true"})
                        .succeeded());
    }
    void TearDown() override
    {
        if (app) {
            ::kill(app->pid(), SIGTERM);
            if (!app->waitExit(20s))
                ::kill(app->pid(), SIGKILL);
        }
        if (HasFailure())
            std::cerr << "application log:\n" << contents(log) << "\n";
    }

    void startApp()
    {
        app = std::make_unique<Background>(
            std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" --background-launch >>\"$1\" 2>&1",
                                     appExecutable().string(), log.string()},
            std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "offscreen"}});
        ASSERT_TRUE(waitUntil([&] { return dockMenu().has_value(); }, 60s)) << "the application did not start";
    }
    static std::optional<nlohmann::json> dockMenu()
    {
        platform::InstanceRequest menu;
        menu.action = platform::InstanceRequest::Action::dockMenu;
        auto answer = platform::queryRunningInstance(platform::appInstanceSocketPath(), menu, 3s);
        if (!answer)
            return std::nullopt;
        return nlohmann::json::parse(*answer, nullptr, false);
    }
    static bool openLink(const std::string& link)
    {
        platform::InstanceRequest open;
        open.action = platform::InstanceRequest::Action::open;
        open.urls = {link};
        return platform::sendToRunningInstance(platform::appInstanceSocketPath(), open, 10s);
    }

    static PresetApplyState state() { return PresetApplyState(platform::UserDefaults("com.ovrin.Tarnwick")); }
    // The applications the running Dock shows, by label.
    std::vector<std::string> dockShows() const
    {
        std::vector<std::string> labels;
        if (auto shown = mac.dockState())
            for (const auto& tile : shown->section("apps"))
                labels.push_back(tile.label.value_or(tile.kind));
        return labels;
    }
    // Waits until the switch to `apps` is recorded, the Dock shows them and no apply is marked.
    bool waitForSwitchTo(const std::vector<std::string>& apps, const std::optional<platform::Uuid>& from)
    {
        const bool done = waitUntil(
            [&] { return state().lastAppliedID() != from && !state().applyInProgress() && dockShows() == apps; }, 60s);
        switchedAt = std::chrono::steady_clock::now();
        return done;
    }
    fs::path storeFile() const { return mac.home() / "Library/Application Support/Tarnwick/Tarnwick.sqlite"; }
    // One column of the preset's row in the store file, as sqlite3 prints it.
    std::string column(const platform::Uuid& id, const std::string& name) const
    {
        std::string hex;
        for (char c : id.string())
            if (c != '-')
                hex += c;
        return mac.run("sqlite3", {storeFile().string(), "SELECT " + name + " FROM ZDOCKPRESET WHERE hex(ZID) = '" + hex + "'"})
            .out;
    }
    // The applications the store file holds for the preset, by bundle name.
    std::vector<std::string> stored(const platform::Uuid& id) const
    {
        const std::string text = column(id, "ZAPPS");
        auto apps = nlohmann::json::parse(text, nullptr, false);
        if (!apps.is_array())
            return {"unreadable: " + text};
        std::vector<std::string> names;
        for (const auto& url : apps) {
            const auto entry = url.get<std::string>();
            const auto end = entry.rfind(".app/");
            const auto start = end == std::string::npos ? end : entry.rfind('/', end);
            names.push_back(start == std::string::npos ? entry : entry.substr(start + 1, end - start - 1));
        }
        return names;
    }
    static std::string contents(const fs::path& file)
    {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    EmulatedMac mac;
    fs::path log = mac.dir() / "app.log";
    std::unique_ptr<Background> app;
    std::vector<platform::Uuid> ids; // the first Work, the second Work, Music
    std::chrono::steady_clock::time_point switchedAt;
};

TEST_P(Namesakes, TheSecondWorkIsRecordedAndTheAutoSaveStoresIntoIt)
{
    const platform::Uuid first = ids[0];
    const platform::Uuid second = ids[1];
    const platform::Uuid music = ids[2];
    startApp();

    switch (GetParam()) {
    case Entry::linkByID:
        ASSERT_TRUE(openLink("tarnwick://switch?id=" + second.string()));
        break;
    case Entry::dockMenu: {
        auto menu = dockMenu();
        ASSERT_TRUE(menu && menu->contains("items")) << (menu ? menu->dump() : "no menu");
        std::vector<std::uint64_t> works;
        for (std::size_t i = 0; i < (*menu)["items"].size(); ++i)
            if ((*menu)["items"][i]["title"] == "Work")
                works.push_back(i);
        ASSERT_EQ(works.size(), 2u) << menu->dump();
        platform::InstanceRequest choice;
        choice.action = platform::InstanceRequest::Action::dockMenuChoice;
        choice.menu = (*menu)["menu"].get<std::uint64_t>();
        choice.item = works[1];
        ASSERT_TRUE(platform::sendToRunningInstance(platform::appInstanceSocketPath(), choice, 10s));
        break;
    }
    case Entry::toolByKey: {
        auto applied = mac.run(cliExecutable().string(), {"apply", "-i", std::to_string(std::stoll(column(second, "Z_PK")))});
        ASSERT_EQ(applied.exitStatus, 0) << applied.out << applied.err;
        break;
    }
    }
    ASSERT_TRUE(waitForSwitchTo({"Slack", "Spotify"}, std::nullopt)) << ::testing::PrintToString(dockShows());
    EXPECT_EQ(state().lastAppliedID(), second) << "the record names the other Work";

    // The user adds Notes to the Dock, then switches to Music once the 4-second spacing is over.
    ASSERT_TRUE(mac.run("dockutil", {"--add", mac.appPath("Notes").string(), "--no-restart"}).succeeded());
    ASSERT_TRUE(waitUntil([&] { return std::chrono::steady_clock::now() - switchedAt > 4500ms; }, 10s));
    ASSERT_TRUE(openLink("tarnwick://switch?id=" + music.string()));
    ASSERT_TRUE(waitForSwitchTo({"Music"}, state().lastAppliedID()));
    EXPECT_EQ(state().lastAppliedID(), music);

    EXPECT_EQ(stored(second), (std::vector<std::string>{"Slack", "Spotify", "Notes"})) << "the auto-save";
    EXPECT_EQ(stored(first), (std::vector<std::string>{"Mail", "Notes"})) << "the first Work was overwritten";
    EXPECT_EQ(stored(music), std::vector<std::string>{"Music"});
}

INSTANTIATE_TEST_SUITE_P(EveryWay, Namesakes, ::testing::Values(Entry::linkByID, Entry::dockMenu, Entry::toolByKey),
                         entryName);

} // namespace
