// The one planner of Dock writes: a preset gives the application and the command-line tool the
// same plan, but for the differences their rules make on purpose, and no link is left out
// without being named.
#include "core/docktiles/DockWritePlan.h"
#include "core/docktiles/TileReader.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnwick::docktiles {
namespace {

namespace fs = std::filesystem;
using Action = ItemStep::Action;

PlanItem folder(std::string path, std::optional<std::string> label = std::nullopt)
{
    return {.itemType = "folder", .path = path, .url = path, .label = std::move(label), .displayAs = "stack",
            .showAs = "fan", .sortOrder = "date added"};
}
PlanItem file(std::string path)
{
    return {.itemType = "file", .path = path, .url = path, .label = std::nullopt, .displayAs = "folder",
            .showAs = "grid", .sortOrder = "name"};
}
PlanItem link(std::optional<std::string> url, std::optional<std::string> label)
{
    return {.itemType = "url", .path = std::nullopt, .url = std::move(url), .label = std::move(label),
            .displayAs = "folder", .showAs = "grid", .sortOrder = "name"};
}

const std::string kHostileURL = "https://example.com/?q='x'&r=$(id)";
const std::string kHostileLabel = "It's \u202Eevil\u200F \"$(touch pwned)\"";

struct Preset {
    const char* what;
    std::vector<std::string> apps;
    std::vector<PlanItem> items;
    // The steps whose plans differ between the two programs, each with the rule that makes it.
    std::vector<std::string> differences;
};

std::vector<Preset> presets()
{
    return {
        {"apps and spacers of each kind",
         {"tarnwick-spacer-0", "file:///Applications/Safari.app/", "tarnwick-small-spacer-1", "tarnwick-spacer-2",
          "file:///Applications/Visual%20Studio%20Code.app/", "not a url"},
         {},
         {}},
        {"folders, a file, and folders that share a name",
         {},
         {folder("file:///Users/me/Work/Projects/"), folder("file:///Users/me/Personal/Projects/", "Mine"),
          folder("file:///Users/me/Bob's%20Folder/"), file("file:///Users/me/Documents/notes.txt"),
          {.itemType = "stack", .path = "file:///Users/me/Stack/"}},
         {}},
        {"links of each kind",
         {"file:///Applications/Safari.app/"},
         {link("https://example.com/docs?q=1", "Docs"), link("mailto:a@b.example", "Mail"), link("tel:+1555", "Call"),
          folder("file:///Users/me/Downloads/"), link("example.org", "Bare host"),
          link("https://example.com/unlabelled", std::nullopt), link(std::nullopt, "No address"),
          link(kHostileURL, kHostileLabel)},
         {}},
        {"an application named with an escaped percent sign",
         {"file:///Applications/100%25%20Tool.app/", "tarnwick-spacer-1"},
         {},
         // dockutil: the tool removes the escapes twice, and "% T" is no escape: it leaves the
         // application out, and the spacer goes first.
         {"dockutil apps[0]", "dockutil apps[1]"}},
        {"an entry encoded twice",
         {"file:///Applications/Big%2520Sur.app/"},
         {folder("file:///Users/me/My%2520Files/")},
         // Removed twice by the tool, its path is "Big Sur.app"; once by the application, "Big%20Sur.app".
         {"dockutil apps[0]", "dockutil items[0]", "defaults apps[0]"}},
        {"a folder and a file located only by their url",
         {},
         {{.itemType = "folder", .url = "file:///Users/me/Downloads/", .displayAs = "folder", .showAs = "grid",
           .sortOrder = "name"},
          {.itemType = "file", .url = "file:///Users/me/notes.txt"}},
         // The application falls back to `url`; the tool reads `path` only.
         {"dockutil items[0]", "dockutil items[1]", "defaults items[0]", "defaults items[1]"}},
    };
}

std::vector<std::string> differingSteps(const DockWritePlan& application, const DockWritePlan& tool,
                                        const std::string& method)
{
    std::vector<std::string> differing;
    EXPECT_EQ(application.apps.size(), tool.apps.size());
    EXPECT_EQ(application.items.size(), tool.items.size());
    for (std::size_t i = 0; i < std::min(application.apps.size(), tool.apps.size()); ++i)
        if (application.apps[i] != tool.apps[i])
            differing.push_back(method + " apps[" + std::to_string(i) + "]");
    for (std::size_t i = 0; i < std::min(application.items.size(), tool.items.size()); ++i)
        if (application.items[i] != tool.items[i])
            differing.push_back(method + " items[" + std::to_string(i) + "]");
    return differing;
}

TEST(DockWritePlan, OnePresetGivesBothProgramsOnePlanButForTheirOwnRules)
{
    for (const auto& preset : presets()) {
        SCOPED_TRACE(preset.what);
        std::vector<std::string> differing;
        for (const auto& [method, name] : {std::pair{WriteMethod::dockutil, "dockutil"},
                                           std::pair{WriteMethod::defaultsImport, "defaults"}}) {
            const auto application = planDockWrite(preset.apps, preset.items, method, PlanRules::application);
            const auto tool = planDockWrite(preset.apps, preset.items, method, PlanRules::tool);
            for (const auto& step : differingSteps(application, tool, name))
                differing.push_back(step);
            // Every item has its step, in the preset's order.
            for (std::size_t i = 0; i < application.items.size(); ++i)
                EXPECT_EQ(application.items[i].index, i);
        }
        EXPECT_EQ(differing, preset.differences);
    }
}

TEST(DockWritePlan, TheDeliberateDifferencesAreTheOnesTheRulesName)
{
    const auto percent = presets()[3];
    const auto application = planDockWrite(percent.apps, {}, WriteMethod::dockutil, PlanRules::application);
    const auto tool = planDockWrite(percent.apps, {}, WriteMethod::dockutil, PlanRules::tool);
    EXPECT_EQ(application.apps[0].action, AppStep::Action::application);
    EXPECT_EQ(application.apps[0].path, "/Applications/100% Tool.app");
    EXPECT_EQ(application.apps[1].after, "/Applications/100% Tool.app");
    EXPECT_EQ(tool.apps[0].action, AppStep::Action::unreadable);
    EXPECT_EQ(tool.apps[1].after, std::nullopt);
    // The defaults import keeps it with either rule.
    for (const auto rules : {PlanRules::application, PlanRules::tool})
        EXPECT_EQ(planDockWrite(percent.apps, {}, WriteMethod::defaultsImport, rules).apps[0].path,
                  "/Applications/100% Tool.app");

    const auto twice = presets()[4];
    EXPECT_EQ(planDockWrite(twice.apps, twice.items, WriteMethod::defaultsImport, PlanRules::application).apps[0].name,
              "Big%20Sur");
    const auto toolTwice = planDockWrite(twice.apps, twice.items, WriteMethod::dockutil, PlanRules::tool);
    EXPECT_EQ(toolTwice.apps[0].path, "/Applications/Big Sur.app");
    EXPECT_EQ(toolTwice.items[0].path, "/Users/me/My Files");

    const auto byURL = presets()[5];
    const auto appFolders = planDockWrite({}, byURL.items, WriteMethod::defaultsImport, PlanRules::application);
    EXPECT_EQ(appFolders.items[0].action, Action::folder);
    EXPECT_EQ(appFolders.items[0].label, "Downloads");
    EXPECT_EQ(appFolders.items[1].action, Action::file);
    EXPECT_EQ(planDockWrite({}, byURL.items, WriteMethod::defaultsImport, PlanRules::tool).items[0].action,
              Action::noLocation);
}

// dockutil adds only labelled "scheme://" links; every other link with an address is held back
// for `defaults import` at its place among the other half's tiles, one without a label too (dockutil
// would make one up). A link without an address is left out, for the writer to name.
TEST(DockWritePlan, EveryLinkIsWrittenOrNamed)
{
    const auto links = presets()[2];
    for (const auto rules : {PlanRules::application, PlanRules::tool}) {
        const auto dockutil = planDockWrite(links.apps, links.items, WriteMethod::dockutil, rules);
        std::vector<Action> actions;
        for (const auto& step : dockutil.items)
            actions.push_back(step.action);
        EXPECT_EQ(actions, (std::vector<Action>{Action::link, Action::heldLink, Action::heldLink, Action::folder,
                                                Action::heldLink, Action::heldLink, Action::noAddress, Action::link}));
        EXPECT_EQ(dockutil.heldLinks(), (std::vector<HeldLink>{{1, "mailto:a@b.example", "Mail"},
                                                               {2, "tel:+1555", "Call"},
                                                               {4, "example.org", "Bare host"},
                                                               {5, "https://example.com/unlabelled", std::nullopt}}));
        EXPECT_EQ(dockutil.items[6].label, "No address");

        const auto defaults = planDockWrite(links.apps, links.items, WriteMethod::defaultsImport, rules);
        std::vector<Action> written;
        for (const auto& step : defaults.items)
            written.push_back(step.action);
        EXPECT_EQ(written, (std::vector<Action>{Action::link, Action::link, Action::link, Action::folder, Action::link,
                                                Action::link, Action::noAddress, Action::link}));
    }
}

// Values from a preset reach dockutil as single shell words, and the console lines show them as
// they stand between the quotes.
TEST(DockWritePlan, DockutilCommandsQuoteEveryValue)
{
    const auto links = presets()[2];
    const auto plan = planDockWrite(links.apps, links.items, WriteMethod::dockutil, PlanRules::tool);
    const auto hostile = dockutilCommand(plan.items[7], "/opt/bin/dock util");
    ASSERT_TRUE(hostile);
    EXPECT_EQ(hostile->commandLine, "'/opt/bin/dock util' --add 'https://example.com/?q='\\''x'\\''&r=$(id)' --label "
                                    "'It'\\''s \u202Eevil\u200F \"$(touch pwned)\"' --no-restart");
    EXPECT_EQ(hostile->doneLine, "Added URL: https://example.com/?q='\\''x'\\''&r=$(id) with label: It'\\''s \u202Eevil\u200F "
                                 "\"$(touch pwned)\"");
    for (const auto index : {1, 5, 6})
        EXPECT_FALSE(dockutilCommand(plan.items[index], "dockutil")) << "held back or left out: " << index;

    const auto folders = presets()[1];
    const auto folderPlan = planDockWrite({}, folders.items, WriteMethod::dockutil, PlanRules::application);
    EXPECT_EQ(dockutilCommand(folderPlan.items[0], "d")->commandLine,
              "'d' --add '/Users/me/Work/Projects' --view 'fan' --display 'stack' --sort 'dateadded' --label "
              "'Projects (Work)' --no-restart");
    EXPECT_EQ(dockutilCommand(folderPlan.items[2], "d")->doneLine,
              "Added folder with settings: /Users/me/Bob'\\''s Folder (view: fan, display: stack, sort: dateadded)");
    EXPECT_EQ(dockutilCommand(folderPlan.items[3], "d")->commandLine,
              "'d' --add '/Users/me/Documents/notes.txt' --type file --no-restart");
    EXPECT_EQ(folderPlan.items[4].action, Action::unknownType);

    const auto apps = presets()[0];
    const auto appPlan = planDockWrite(apps.apps, {}, WriteMethod::dockutil, PlanRules::application);
    std::vector<std::string> lines;
    for (const auto& step : appPlan.apps)
        if (auto command = dockutilCommand(step, "d"))
            lines.push_back(command->commandLine);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "'d' --add '' --type spacer --section apps --no-restart",
                         "'d' --add '/Applications/Safari.app' --no-restart",
                         "'d' --add '' --type small-spacer --section apps --after '/Applications/Safari.app' --no-restart",
                         "'d' --add '' --type spacer --section apps --after '/Applications/Safari.app' --no-restart",
                         "'d' --add '/Applications/Visual Studio Code.app' --no-restart",
                     }));
    EXPECT_EQ(appPlan.apps[5].action, AppStep::Action::unreadable);
}

// A NUL byte cannot go through a command line: dockutil's plan stops there; the defaults import
// writes the tile.
TEST(DockWritePlan, ANulByteStopsOnlyDockutil)
{
    const std::vector<PlanItem> items{link("https://example.com/", std::string("A\0B", 3)),
                                      folder("file:///Users/me/Sa%00fe/")};
    for (const auto rules : {PlanRules::application, PlanRules::tool}) {
        const auto plan = planDockWrite({"file:///Applications/Sa%00fari.app/"}, items, WriteMethod::dockutil, rules);
        EXPECT_EQ(plan.apps[0].action, AppStep::Action::unpassable);
        EXPECT_EQ(plan.items[0].action, Action::unpassable);
        EXPECT_EQ(plan.items[1].action, Action::unpassable);
        const auto defaults = planDockWrite({}, items, WriteMethod::defaultsImport, rules);
        EXPECT_EQ(defaults.items[0].action, Action::link);
        EXPECT_EQ(defaults.items[1].action, Action::folder);
    }
    EXPECT_EQ(unpassableLine("mailto:x", true),
              "❌ Cannot pass mailto:x to dockutil: it holds a NUL byte (%00), which no command line can carry");
}

// The defaults import's tiles: a link without a label is a link tile without one, which the Dock
// shows by its address; the link without an address and the unknown item go to the writer.
TEST(DockWritePlan, DefaultsTilesKeepALinkWithoutALabel)
{
    testing::TempDir apps{"plan-apps"};
    fs::create_directories(apps.path() / "Safari.app");
    const std::string safari = "file://" + (apps.path() / "Safari.app").string() + "/";
    const auto links = presets()[2];
    auto items = links.items;
    items.push_back({.itemType = "stack"});
    const auto plan = planDockWrite({safari, "tarnwick-small-spacer-1", "file:///Applications/Gone.app/"}, items,
                                    WriteMethod::defaultsImport, PlanRules::tool);

    std::vector<std::string> said;
    const auto say = [&](const std::string& line) { said.push_back(line); };
    const auto appTiles = defaultsAppTiles(plan, say);
    ASSERT_EQ(appTiles.size(), 3u);
    EXPECT_EQ(readTile(appTiles[0]).fileLabel, "Safari");
    EXPECT_NE(appTiles[0].find("GUID"), nullptr);
    EXPECT_EQ(readTile(appTiles[1]).kind, TileKind::SmallSpacer);
    EXPECT_EQ(appTiles[2].find("GUID"), nullptr) << "a missing application is written in reduced form";
    EXPECT_EQ(said, (std::vector<std::string>{"Added app: Safari at index 0 with URL: " + safari,
                                              "Added small spacer at index 1",
                                              "WARNING: App does not exist at path: /Applications/Gone.app"}));

    std::vector<std::size_t> leftOut;
    const auto others = defaultsOtherTiles(plan, say, [&](const ItemStep& step) { leftOut.push_back(step.index); });
    EXPECT_EQ(leftOut, (std::vector<std::size_t>{6, 8}));
    ASSERT_EQ(others.size(), 7u);
    const auto unlabelled = readTile(others[5]);
    EXPECT_EQ(unlabelled.kind, TileKind::Url);
    EXPECT_EQ(unlabelled.link, "https://example.com/unlabelled");
    EXPECT_EQ(unlabelled.label, std::nullopt);
    EXPECT_EQ(others[5].find("tile-data")->find("label"), nullptr);
    EXPECT_EQ(readTile(others[6]).label, kHostileLabel);
    EXPECT_EQ(readTile(others[3]).fileLabel, "Downloads");
}

} // namespace
} // namespace tarnwick::docktiles
