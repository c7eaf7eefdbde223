// The stored format, the registry and the action manager over a real store file: keys, every
// manager operation with its console line, the validation report, the mends for unreadable texts
// and failed saves, and running actions in turn on a virtual clock.
#include "core/actions/ActionErrors.h"
#include "core/actions/ActionManager.h"
#include "core/actions/ActionRegistry.h"
#include "core/actions/AppActions.h"
#include "core/model/DockPreset.h"
#include "core/model/TarnwickDataModel.h"
#include "platform/dispatch/Executors.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Base64.h"
#include "platform/log/Console.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/process/ProcessRunner.h"
#include "tests/services/support/Await.h"
#include "tests/support/TempDir.h"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

using namespace tarnwick;
using namespace tarnwick::core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

std::shared_ptr<platform::PersistentStoreCoordinator> openStore(const fs::path& file)
{
    auto coordinator = std::make_shared<platform::PersistentStoreCoordinator>(tarnwickDataModel());
    platform::StoreDescription d;
    d.url = file;
    EXPECT_TRUE(coordinator->addPersistentStore(d));
    return coordinator;
}

class Actions : public ::testing::Test {
protected:
    Actions()
        : dir_("tarnwick-actions"), env_("HOME", dir_.path().string()), coordinator_(openStore(storeFile())),
          context_(std::make_unique<platform::ManagedObjectContext>(coordinator_)),
          previousSink_(platform::setConsoleSink([this](platform::ConsoleStream, std::string_view line) {
              std::lock_guard lock(mutex_);
              lines_.emplace_back(line);
          }))
    {
        fs::create_directories(dir_.path() / "Applications/Safari.app");
        fs::create_directories(dir_.path() / "Applications/Visual Studio Code.app");
        preset_ = context_->insertNewObject<DockPreset>();
        preset_->setName(std::string("Work"));
        preset_->setId(platform::Uuid::generate());
        EXPECT_TRUE(context_->save());
    }
    ~Actions() override { platform::setConsoleSink(previousSink_); }

    fs::path storeFile() const { return dir_.path() / "Tarnwick.sqlite"; }
    std::string app(const std::string& name, bool slash = true) const
    {
        return platform::Url::fileURL(dir_.path() / "Applications" / (name + ".app"), slash).string();
    }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(mutex_);
        auto out = lines_;
        lines_.clear();
        return out;
    }
    std::optional<std::string> storedText()
    {
        platform::ProcessRequest r;
        r.program = "sqlite3";
        r.args = {storeFile().string(), "SELECT ZAPPACTIONS FROM ZDOCKPRESET"};
        auto result = platform::ProcessRunner().run(r);
        EXPECT_TRUE(result.succeeded()) << result.err;
        std::string out = result.out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    tarnwick::testing::TempDir dir_;
    tarnwick::testing::ScopedEnv env_;
    std::shared_ptr<platform::PersistentStoreCoordinator> coordinator_;
    std::unique_ptr<platform::ManagedObjectContext> context_;
    std::shared_ptr<DockPreset> preset_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::ConsoleSink previousSink_;
    ActionManager& manager_ = ActionManager::shared();
};

TEST(ActionKeys, KeysComeFromTheEntryAlone)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"file:///Applications/Safari.app/", "file:///Applications/Safari.app/"},
        {"/Applications/Safari.app/", "file:///Applications/Safari.app/"},
        {"/Applications/Safari.app", "file:///Applications/Safari.app"},
        {"file:///Applications/Visual%20Studio%20Code.app/", "file:///Applications/Visual%20Studio%20Code.app/"},
        {"file:///Applications/100%25%20Sure.app/", "file:///Applications/100%25%20Sure.app/"},
        {"file:///Applications/100%2525.app/", "file:///Applications/100%25.app/"},
        {"https://example.com/Tools/Thing.app/", "file:///Tools/Thing.app/"},
        {"tarnwick-spacer-3", "tarnwick-spacer-3"},
        {"tarnwick-small-spacer-2", "tarnwick-small-spacer-2"},
        {"not a url", "not a url"},
        // Missing from disk: the key does not change.
        {"file:///nowhere/Gone.app/", "file:///nowhere/Gone.app/"},
    };
    for (const auto& [entry, key] : cases)
        EXPECT_EQ(ActionManager::normalizedAppURLKey(entry), key) << entry;
}

TEST(ActionFormat, TextsAndConfigurations)
{
    EXPECT_EQ(decodeAppActions("{}"), AppActionMap{});
    EXPECT_FALSE(decodeAppActions(""));
    EXPECT_FALSE(decodeAppActions("[]"));
    auto map = decodeAppActions(R"({ "a" : {"actionType":"open_app","configuration":"e30=","extra":1} })");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at("a").configuration, "{}");
    // One bad member spoils the whole text.
    EXPECT_FALSE(decodeAppActions(R"({"a":{"actionType":"open_app","configuration":"e30="},"b":{"actionType":"open_app","configuration":"e30"}})"));
    EXPECT_FALSE(decodeAppActions(R"({"a":{"actionType":1,"configuration":"e30="}})"));
    EXPECT_FALSE(decodeAppActions(R"({"a":{"configuration":"e30="}})"));
    EXPECT_EQ(encodeAppActions(*map), R"({"a":{"actionType":"open_app","configuration":"e30="}})");
}

TEST(ActionFormat, ActionJsonForms)
{
    OpenInIDEAction ide("/p");
    auto json = ide.toJson();
    EXPECT_EQ(json["id"], ide.id().string());
    EXPECT_EQ(json["projectPath"], "/p");
    // Upper or lower case ids; extra members ignored; every member required.
    auto lower = json::Value{{"id", ide.id().lowercaseString()}, {"projectPath", "/q"}, {"extra", true}};
    EXPECT_EQ(OpenInIDEAction::fromJson(lower).id(), ide.id());
    EXPECT_THROW(OpenInIDEAction::fromJson(json::Value{{"projectPath", "/q"}}), platform::JsonDecodingError);
    EXPECT_THROW(OpenAppAction::fromJson(json::Value::object()), platform::JsonDecodingError);
    EXPECT_THROW(OpenAppAction::fromJson(json::Value{{"id", "nope"}}), platform::JsonDecodingError);
    OpenBrowserProfileAction browser("Profile 1", "Work", false);
    auto b = OpenBrowserProfileAction::fromJson(browser.toJson());
    EXPECT_EQ(b.profileDirectory(), "Profile 1");
    EXPECT_EQ(b.profileName(), "Work");
    EXPECT_FALSE(b.usePermissionFree());
    auto noFlag = browser.toJson();
    noFlag.erase("usePermissionFree");
    EXPECT_THROW(OpenBrowserProfileAction::fromJson(noFlag), platform::JsonDecodingError);
    auto wrongType = browser.toJson();
    wrongType["usePermissionFree"] = "yes";
    EXPECT_THROW(OpenBrowserProfileAction::fromJson(wrongType), platform::JsonDecodingError);

    OpenAppAction open;
    EXPECT_EQ(open.actionType(), "open_app");
    EXPECT_EQ(open.displayName(), "Open App");
    EXPECT_EQ(open.description(), "Opens the application normally");
    EXPECT_EQ(open.iconName(), "door.right.hand.open");
    EXPECT_FALSE(open.hasConfiguration());
    EXPECT_EQ(ide.displayName(), "Open with Project");
    EXPECT_EQ(ide.description(), "Opens the IDE with a specific project.");
    EXPECT_EQ(ide.iconName(), "folder");
    EXPECT_EQ(browser.displayName(), "Open with Profile");
    EXPECT_EQ(browser.description(), "Opens browser with specific profile");
    EXPECT_EQ(browser.iconName(), "person.crop.circle");
}

TEST(ActionRegistryTable, TypesDefaultsAndAvailability)
{
    auto& registry = ActionRegistry::shared();
    EXPECT_EQ(registry.getAvailableActions(),
              (std::vector<std::string>{"open_app", "open_browser_profile", "open_in_ide"}));
    struct Case {
        const char* path;
        std::vector<std::string> types;
    };
    const Case cases[] = {
        {"/Applications/Numbers.app", {"open_app"}},
        {"/Applications/Firefox.app", {"open_app", "open_browser_profile"}},
        {"/Applications/Google Chrome Canary.app", {"open_app", "open_browser_profile"}},
        {"/System/Library/CoreServices/Applications/Archive Utility.app", {"open_app"}},
        {"/Applications/Safari.app", {"open_app"}},
        {"/Applications/Visual Studio Code.app", {"open_app", "open_in_ide"}},
        {"/Applications/Android Studio.app", {"open_app", "open_in_ide"}},
        {"/Users/me/MyCodeTool.app", {"open_app", "open_in_ide"}},
        {"/Users/me/Decoder.app", {"open_app"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(registry.getAvailableActions(c.path), c.types) << c.path;

    auto a = registry.createDefaultAction("open_in_ide");
    auto b = registry.createDefaultAction("open_in_ide");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id(), b->id());
    EXPECT_EQ(std::dynamic_pointer_cast<OpenInIDEAction>(a)->projectPath(), "");
    auto browser = std::dynamic_pointer_cast<OpenBrowserProfileAction>(registry.createDefaultAction("open_browser_profile"));
    ASSERT_TRUE(browser);
    EXPECT_TRUE(browser->usePermissionFree());
    EXPECT_FALSE(registry.createDefaultAction("open_sesame"));

    std::vector<std::string> lines;
    auto previous = platform::setConsoleSink([&](platform::ConsoleStream, std::string_view l) { lines.emplace_back(l); });
    EXPECT_FALSE(registry.createAction({"open_app", "{}"}));
    EXPECT_FALSE(registry.createAction({"teleport", "{}"}));
    auto ide = registry.createAction({"open_in_ide", OpenInIDEAction("/p").toJson().dump()});
    platform::setConsoleSink(previous);
    ASSERT_TRUE(ide);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("Failed to decode action configuration: "));
    EXPECT_EQ(lines[1], "Unknown action type: teleport");
}

TEST_F(Actions, RoundTripThroughTheStoreFile)
{
    OpenBrowserProfileAction browser("Profile 1", "Work", true);
    OpenInIDEAction ide((dir_.path() / "project").string());
    manager_.setAction(*preset_, app("Safari"), browser, *context_);
    manager_.setAction(*preset_, app("Visual Studio Code"), ide, *context_);
    EXPECT_EQ(lines(), (std::vector<std::string>{"DEBUG: Saved action for " + app("Safari") + " in preset Work",
                                                 "DEBUG: Saved action for " + app("Visual Studio Code") +
                                                     " in preset Work"}));

    // Another process reads the file: compact JSON, the configuration the action's JSON.
    auto text = storedText();
    ASSERT_TRUE(text);
    auto parsed = json::parse(*text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->dump(), *text);
    auto configuration = platform::base64DecodeToString((*parsed)[app("Safari")]["configuration"].get<std::string>());
    ASSERT_TRUE(configuration);
    auto inner = json::parse(*configuration);
    ASSERT_TRUE(inner);
    EXPECT_EQ((*inner)["id"], browser.id().string());
    EXPECT_EQ((*parsed)[app("Safari")]["actionType"], "open_browser_profile");

    // A fresh context on a fresh coordinator reads them back.
    auto other = openStore(storeFile());
    platform::ManagedObjectContext fresh(other);
    auto presets = fresh.fetch<DockPreset>(platform::FetchRequest(DockPreset::kEntityName));
    ASSERT_TRUE(presets);
    ASSERT_EQ(presets->size(), 1u);
    auto got = manager_.getAction(*presets->front(), "/" + (dir_.path() / "Applications/Safari.app").string().substr(1));
    EXPECT_EQ(got->actionType(), "open_browser_profile");
    EXPECT_EQ(got->id(), browser.id());
    auto all = manager_.getAllActions(*presets->front());
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<OpenInIDEAction>(all.at(app("Visual Studio Code")))->projectPath(),
              ide.projectPath());
}

TEST_F(Actions, ManagerOperations)
{
    // Nothing stored: a new open-app action each time.
    auto a = manager_.getAction(*preset_, app("Safari"));
    auto b = manager_.getAction(*preset_, app("Safari"));
    EXPECT_EQ(a->actionType(), "open_app");
    EXPECT_NE(a->id(), b->id());
    EXPECT_FALSE(manager_.hasCustomAction(*preset_, app("Safari")));
    EXPECT_TRUE(manager_.getAllActions(*preset_).empty());
    EXPECT_FALSE(manager_.getDebugInfo(*preset_));

    // Empty entries are refused; blanks are a key of their own.
    try {
        manager_.setAction(*preset_, "", OpenAppAction(), *context_);
        FAIL();
    } catch (const ActionManagerError& e) {
        EXPECT_EQ(e.domain(), "ActionManager");
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.localizedDescription(), "Cannot set action for empty app URL");
    }
    EXPECT_FALSE(preset_->appActions());
    manager_.setAction(*preset_, "   ", OpenAppAction(), *context_);
    EXPECT_TRUE(manager_.hasCustomAction(*preset_, "   "));
    manager_.cleanupCorruptedActions(*preset_, *context_);
    EXPECT_EQ(lines().back(), "DEBUG: Cleaned up 1 corrupted action configurations with empty keys");
    EXPECT_EQ(preset_->appActions(), "{}");

    // The file URL and the plain path of one bundle share the member; so do both slash forms.
    manager_.setAction(*preset_, app("Safari"), OpenBrowserProfileAction("Default", "", true), *context_);
    EXPECT_TRUE(manager_.hasCustomAction(*preset_, (dir_.path() / "Applications/Safari.app").string() + "/"));
    EXPECT_TRUE(manager_.hasCustomAction(*preset_, app("Safari", false)));
    EXPECT_EQ(manager_.getActionType(*preset_, app("Safari")), "open_browser_profile");
    EXPECT_EQ(manager_.getDebugInfo(*preset_)->size(), 1u);

    // An unknown type still counts as custom, and opens the app.
    auto map = *decodeAppActions(*preset_->appActions());
    map[app("Notes")] = {"teleport", "{}"};
    preset_->setAppActions(encodeAppActions(map));
    EXPECT_TRUE(manager_.hasCustomAction(*preset_, app("Notes")));
    EXPECT_EQ(manager_.getActionType(*preset_, app("Notes")), "open_app");
    EXPECT_EQ(manager_.getAllActions(*preset_).size(), 1u);
    lines();

    manager_.removeAction(*preset_, app("Mail"), *context_);
    EXPECT_EQ(lines().back(), "DEBUG: No action for " + app("Mail") + " in preset Work");
    manager_.removeAction(*preset_, app("Safari"), *context_);
    EXPECT_EQ(lines().back(), "DEBUG: Removed action for " + app("Safari") + " in preset Work");

    // Orphans: nothing to do when every member belongs; an empty list removes all.
    manager_.cleanupOrphanedActions(*preset_, {app("Notes", false)}, *context_);
    EXPECT_TRUE(lines().empty());
    manager_.cleanupOrphanedActions(*preset_, {}, *context_);
    EXPECT_EQ(lines(), std::vector<std::string>{"DEBUG: Cleaned up 1 orphaned action configurations"});
    EXPECT_EQ(storedText(), "{}");

    manager_.resetAllActions(*preset_, *context_);
    EXPECT_EQ(lines(), std::vector<std::string>{"DEBUG: Reset all actions for preset Work"});
    EXPECT_EQ(preset_->appActions(), "");
    EXPECT_FALSE(manager_.hasCustomAction(*preset_, app("Notes")));
    EXPECT_TRUE(manager_.validateActionSystem(*preset_).ends_with("✅ appActions is empty (no actions configured)"));

    // Unreadable text: removing and cleaning do nothing.
    preset_->setAppActions(std::string("not json"));
    ASSERT_TRUE(context_->save());
    manager_.removeAction(*preset_, app("Notes"), *context_);
    manager_.cleanupOrphanedActions(*preset_, {}, *context_);
    manager_.cleanupCorruptedActions(*preset_, *context_);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(storedText(), "not json");
    manager_.setAction(*preset_, app("Safari"), OpenAppAction(), *context_);
    EXPECT_EQ(decodeAppActions(*preset_->appActions())->size(), 1u);
}

TEST_F(Actions, AnUnreadableMemberDoesNotTakeTheOthersWithIt)
{
    OpenInIDEAction one("/one"), two("/two");
    AppActionMap map{{app("A"), {"open_in_ide", actionConfigurationBytes(one)}},
                     {app("B"), {"open_in_ide", actionConfigurationBytes(two)}}};
    json::Value text = json::parse(encodeAppActions(map)).value();
    text[app("C")] = json::Value{{"actionType", "open_app"}, {"configuration", "not base64!"}};
    preset_->setAppActions(text.dump());
    ASSERT_TRUE(context_->save());
    EXPECT_FALSE(manager_.hasCustomAction(*preset_, app("A")));

    manager_.setAction(*preset_, app("D"), OpenAppAction(), *context_);
    auto stored = decodeAppActions(*storedText());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 3u);
    EXPECT_EQ(stored->count(app("A")) + stored->count(app("B")) + stored->count(app("D")), 3u);
    EXPECT_EQ(lines().front(), "DEBUG: Dropped 1 unreadable action configurations");
}

TEST_F(Actions, AFailedSaveLeavesTheFileAndTheContextAsTheyWere)
{
    manager_.setAction(*preset_, app("Safari"), OpenAppAction(), *context_);
    const auto before = preset_->appActions();
    const auto fileBefore = storedText();

    // Another context changes the row first: this context's save meets a conflict.
    platform::ManagedObjectContext other(coordinator_);
    auto presets = other.fetch<DockPreset>(platform::FetchRequest(DockPreset::kEntityName));
    ASSERT_TRUE(presets && presets->size() == 1);
    presets->front()->setOrder(5);
    ASSERT_TRUE(other.save());

    EXPECT_THROW(manager_.setAction(*preset_, app("Notes"), OpenAppAction(), *context_), ActionManagerError);
    EXPECT_EQ(preset_->appActions(), before);
    EXPECT_EQ(storedText(), fileBefore);
}

TEST_F(Actions, TheChangeIsAnnouncedToObservers)
{
    std::vector<std::string> keys;
    auto observation = preset_->observe([&](std::string_view key) { keys.emplace_back(key); });
    manager_.setAction(*preset_, app("Safari"), OpenAppAction(), *context_);
    EXPECT_GE(std::count(keys.begin(), keys.end(), "appActions"), 2);
}

TEST_F(Actions, ValidationReport)
{
    const std::string head = "=== ACTION SYSTEM VALIDATION ===\nPreset: Work\nPreset ID: " +
                             preset_->objectID().uriRepresentation() + "\n";
    EXPECT_EQ(manager_.validateActionSystem(*preset_), head + "❌ No appActions attribute found");
    preset_->setAppActions(std::string());
    EXPECT_EQ(manager_.validateActionSystem(*preset_), head + "✅ appActions is empty (no actions configured)");

    preset_->setAppActions(std::string("{\"é\":1"));
    auto corrupt = manager_.validateActionSystem(*preset_);
    EXPECT_TRUE(corrupt.starts_with(head + "📊 appActions JSON length: 6 characters\n❌ JSON parsing failed: "))
        << corrupt;
    EXPECT_NE(corrupt.find("\n❌ ActionConfiguration decoding failed: "), std::string::npos);
    EXPECT_TRUE(corrupt.ends_with("\n=== END VALIDATION ==="));

    OpenInIDEAction ide("/p");
    AppActionMap map{{app("Safari", false), {"open_in_ide", actionConfigurationBytes(ide)}},
                     {app("Zed"), {"teleport", "{}"}}};
    const std::string text = encodeAppActions(map);
    preset_->setAppActions(text);
    const std::string safari = app("Safari", false);
    EXPECT_EQ(manager_.validateActionSystem(*preset_),
              head + "📊 appActions JSON length: " + std::to_string(text.size()) + " characters\n" +
                  "✅ appActions JSON is valid\n📋 Action configurations found: 2\n" + "  • " + safari +
                  "\n    Action Type: open_in_ide\n" + "  • " + app("Zed") + "\n    Action Type: teleport\n" +
                  "✅ Successfully decoded as ActionConfiguration\n" + "  • " + safari + "\n    Normalized: " + safari +
                  "\n    URL is normalized: ✅\n    Action Type: open_in_ide\n    Action Creation: ✅\n" +
                  "    Display Name: Open with Project\n" + "  • " + app("Zed") + "\n    Normalized: " + app("Zed") +
                  "\n    URL is normalized: ✅\n    Action Type: teleport\n    Action Creation: ❌\n" +
                  "=== END VALIDATION ===");
}

// Records when it ran on the test's clock; fails for the entry "b".
class RecordingAction final : public AppAction {
public:
    static inline std::mutex mutex;
    static inline std::vector<std::pair<std::string, platform::Clock::TimePoint>> runs;
    static inline std::shared_ptr<platform::VirtualClock> clock;

    std::string actionType() const override { return "test_recording"; }
    std::string displayName() const override { return "Record"; }
    std::string description() const override { return ""; }
    std::string iconName() const override { return ""; }
    bool hasConfiguration() const override { return false; }
    const platform::Uuid& id() const override { return id_; }
    json::Value toJson() const override { return json::Value{{"id", id_.string()}}; }
    asio::awaitable<void> execute(std::string appURL) const override
    {
        {
            std::lock_guard lock(mutex);
            runs.emplace_back(appURL, clock->now());
        }
        if (appURL == "b")
            throw ActionExecutionError::executionFailed("b is broken");
        co_return;
    }

private:
    platform::Uuid id_ = platform::Uuid::generate();
};

TEST_F(Actions, ExecuteActionsRunsEveryActionInTurn)
{
    RecordingAction::clock = std::make_shared<platform::VirtualClock>();
    RecordingAction::runs.clear();
    ActionRegistry::shared().registerAction(
        {"test_recording", [](std::string_view) { return false; },
         [](const json::Value&) -> std::shared_ptr<AppAction> { return std::make_shared<RecordingAction>(); }, nullptr});
    AppActionMap map;
    for (const char* entry : {"a", "b", "c"})
        map[ActionManager::normalizedAppURLKey(entry)] = {"test_recording", "{}"};
    preset_->setAppActions(encodeAppActions(map));

    ActionManager manager(RecordingAction::clock);
    std::promise<void> done;
    auto future = done.get_future();
    asio::co_spawn(platform::mainQueueExecutor(), manager.executeActions(*preset_, {"a", "b", "c"}),
                   [&](std::exception_ptr) { done.set_value(); });
    const auto start = RecordingAction::clock->now();
    int pauses = 0;
    platform::MainQueue::shared().runUntil(
        [&] {
            if (RecordingAction::clock->pendingTimers() > 0) {
                ++pauses;
                RecordingAction::clock->advance(100ms);
            }
            return future.wait_for(0s) == std::future_status::ready;
        },
        20s);
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    ASSERT_EQ(RecordingAction::runs.size(), 3u);
    EXPECT_EQ(RecordingAction::runs[0].second - start, 0ms);
    EXPECT_EQ(RecordingAction::runs[1].second - start, 100ms);
    EXPECT_EQ(RecordingAction::runs[2].second - start, 100ms);
    EXPECT_EQ(pauses, 2);
    auto ls = lines();
    EXPECT_EQ(std::count(ls.begin(), ls.end(), "Failed to execute action for b: executionFailed(\"b is broken\")"), 1);
    EXPECT_EQ(ls.size(), 1u);
}

} // namespace
