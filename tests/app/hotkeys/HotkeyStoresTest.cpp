// The stored forms of the single-press shortcuts and of the advanced triggers, and what removing
// a preset's advanced trigger releases.
#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/hotkeys/ShortcutManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/hotkeys/FakeHotkeyRegistrar.h"
#include "platform/log/Console.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

using platform::PlistDictionary;
using platform::Uuid;
using namespace platform::modifier_flags;

// Stored defaults go under a temporary HOME. Members are built before the constructor body and
// destroyed after the destructor body, so the domain is set and cleared while home and homeEnv
// exist.
class HotkeyStores : public ::testing::Test {
protected:
    HotkeyStores() { platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick"); }
    ~HotkeyStores() override { platform::UserDefaults::setStandardDomain(std::nullopt); }

    // Collects what the main queue delivers under one name. The observer is added before the
    // drain, so a post still waiting in the queue is seen, while one delivered by an earlier drain
    // is not. Callers drain first when they want to count just the posts of one step.
    std::vector<std::string> postedAfterMainQueue(const std::string& name)
    {
        std::vector<std::string> seen;
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            name, [&](const platform::Notification& n) { seen.push_back(n.name); });
        platform::MainQueue::shared().drain();
        return seen;
    }
    std::string storedConfigurationsText()
    {
        // The marker keeps a missing key apart from stored data that is empty.
        auto data = platform::UserDefaults::standard().dataForKey(AdvancedHotkeyManager::kUserDefaultsKey);
        return data ? std::string(data->begin(), data->end()) : "<absent>";
    }
    void storeConfigurationsText(const std::string& text)
    {
        platform::UserDefaults::standard().set(AdvancedHotkeyManager::kUserDefaultsKey,
                                               platform::PlistData(text.begin(), text.end()));
    }

    // home must stay declared before homeEnv, whose initializer takes its path; members are built
    // in the order of declaration.
    TempDir home{"tarnwick-hotkeys"};
    ScopedEnv homeEnv{"HOME", home.path().string()};
    std::shared_ptr<platform::FakeHotkeyRegistrar> registrar = std::make_shared<platform::FakeHotkeyRegistrar>();
};

TEST_F(HotkeyStores, PresetShortcutsAreStoredByIdentifierAndReplacedWhole)
{
    ShortcutManager manager(registrar);
    const Uuid a = Uuid::generate(), b = Uuid::generate();
    // An entry of a preset this manager does not hold is stored first. It must be gone after the
    // save, which shows that the dictionary is replaced and not merged.
    platform::UserDefaults::standard().set(ShortcutManager::kUserDefaultsKey,
                                           PlistDictionary{{Uuid::generate().string(), PlistDictionary{{"key", 5}}}});
    manager.hotKeys()[a] = registrar->registerHotkey(18, kCommand | kOption, [] {});
    manager.hotKeys()[b] = registrar->registerHotkey(122, kControl | kShift, [] {});
    manager.savePresetShortcuts();
    // The modifiers are stored as the sum of their bits: Command 1048576 plus Option 524288 is
    // 1572864, and Control 262144 plus Shift 131072 is 393216.
    EXPECT_EQ(platform::UserDefaults::standard().dictionaryForKey(ShortcutManager::kUserDefaultsKey),
              (PlistDictionary{{a.string(), PlistDictionary{{"key", 18}, {"modifiers", 1572864}}},
                               {b.string(), PlistDictionary{{"key", 122}, {"modifiers", 393216}}}}));

    manager.hotKeys().clear();
    EXPECT_TRUE(registrar->registered().empty()) << "dropping an entry unregisters its key";
    manager.savePresetShortcuts();
    EXPECT_EQ(platform::UserDefaults::standard().dictionaryForKey(ShortcutManager::kUserDefaultsKey), PlistDictionary{})
        << "an empty registry stores an empty dictionary";

    // Empties the queue of posts left by the steps above, so the single name expected below
    // belongs to the explicit call.
    platform::MainQueue::shared().drain();
    manager.postShortcutsDidChange();
    EXPECT_EQ(postedAfterMainQueue(ShortcutManager::kShortcutsDidChangeNotification),
              std::vector<std::string>{"shortcutsDidChange"});
}

TEST_F(HotkeyStores, AdvancedConfigurationsUseTheFlatKeyValueArray)
{
    const Uuid a = Uuid::generate(), b = Uuid::generate();
    // The value for a spells its identifier in lower case, unlike its key. Loading must accept
    // that, and the save below must write both alike.
    const std::string stored = "[\"" + a.string() + "\",{\"presetID\":\"" + a.lowercaseString()
        + "\",\"triggerType\":\"multiPress\",\"multiPressCount\":2,\"multiPressKey\":{\"carbonKeyCode\":56,"
          "\"modifierRawValue\":0}},\""
        + b.string() + "\",{\"presetID\":\"" + b.string() + "\",\"triggerType\":\"sequence\",\"actionKey\":{"
        + "\"carbonKeyCode\":1,\"modifierRawValue\":1048576}}]";
    storeConfigurationsText(stored);

    // The capture must stand before the manager, which loads and logs in its constructor. Of the
    // two configurations just a's key 56 (Shift) is a modifier alone; b's key 1 is an ordinary
    // key, hence the count of 1.
    ConsoleCapture console;
    AdvancedHotkeyManager manager(registrar);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"📥 Loaded 2 advanced hotkey configurations",
                                                        "🔧 Set up modifier-only monitoring for 1 configs"}));
    ASSERT_EQ(manager.configurations().size(), 2u);
    EXPECT_EQ(manager.configurations().at(a),
              (PresetHotkeyConfiguration{a, HotkeyTriggerType::multiPress, std::nullopt, 2, KeyCombination{56, 0}}));

    manager.saveConfigurations();
    auto written = nlohmann::json::parse(storedConfigurationsText());
    ASSERT_TRUE(written.is_array());
    ASSERT_EQ(written.size(), 4u);
    for (std::size_t i = 0; i < 4; i += 2)
        EXPECT_EQ(written[i], written[i + 1]["presetID"]) << "each key equals the identifier that follows it";
    // The identifiers are random, so the order of the pairs is not relied on; the pair of b is
    // found by its key.
    const auto sequence = written[0] == b.string() ? written[1] : written[3];
    EXPECT_EQ(sequence, nlohmann::json::parse("{\"presetID\":\"" + b.string()
                                              + "\",\"triggerType\":\"sequence\",\"actionKey\":{\"carbonKeyCode\":1,"
                                                "\"modifierRawValue\":1048576}}"))
        << "absent fields are left out";
}

TEST_F(HotkeyStores, UnreadableConfigurationsLoadNothing)
{
    // In turn: an unknown trigger type, a key without its value, a key that is no identifier, and
    // an object where an array is due.
    const std::vector<std::string> broken{
        "[\"" + Uuid::generate().string() + "\",{\"presetID\":\"" + Uuid::generate().string()
            + "\",\"triggerType\":\"double\"}]",
        "[\"" + Uuid::generate().string() + "\"]",
        "[\"not-a-uuid\",{}]",
        "{}",
    };
    for (const auto& text : broken) {
        SCOPED_TRACE(text);
        storeConfigurationsText(text);
        // A fresh capture for each text, made before the manager, so that the first line is the
        // load error of this text and not of the one before.
        ConsoleCapture console;
        AdvancedHotkeyManager manager(registrar);
        EXPECT_TRUE(manager.configurations().empty());
        ASSERT_FALSE(console.lines().empty());
        EXPECT_TRUE(console.lines()[0].starts_with("Error loading advanced hotkey configurations: "));
    }
}

TEST_F(HotkeyStores, RemovingAConfigurationForgetsEverythingOfThePreset)
{
    auto clock = std::make_shared<platform::VirtualClock>();
    const Uuid a = Uuid::generate(), b = Uuid::generate();
    AdvancedHotkeyManager manager(registrar);
    bool resetRan = false;
    // Both presets start with the same state; b is there to show what a removal must leave alone.
    for (const Uuid& id : {a, b}) {
        manager.configurations()[id] =
            PresetHotkeyConfiguration{id, HotkeyTriggerType::multiPress, std::nullopt, 2, KeyCombination{0, kCommand}};
        manager.storedActionCallbacks()[id] = [] {};
        manager.multiPressCounters()[id] = MultiPressCounter{1, clock->wallNow()};
    }
    manager.multiPressHotKeys()[a] = registrar->registerHotkey(0, kCommand, [] {});
    manager.scopeActionHotKeys()[a] = registrar->registerHotkey(1, 0, [] {});
    manager.multiPressHotKeys()[b] = registrar->registerHotkey(2, kCommand, [] {});
    // Due after 500 ms on the virtual clock, so advancing one second after the removal would run
    // it had it not been cancelled.
    manager.multiPressResetTimers()[a] = clock->scheduleAfter(std::chrono::milliseconds(500), [&] { resetRan = true; });
    manager.modifierOnlyConfigs()[a] = manager.configurations()[a];
    platform::MainQueue::shared().drain();

    manager.removeConfiguration(a);
    clock->advance(std::chrono::seconds(1));
    EXPECT_FALSE(resetRan) << "the reset timer was cancelled";
    // Three keys were registered: a's two, 0 with Command and 1 bare, are released, and b's key 2
    // stays.
    EXPECT_EQ(registrar->registered(), (std::vector<platform::FakeHotkeyRegistrar::Combination>{{2, kCommand}}));
    for (auto* map : {&manager.configurations(), &manager.modifierOnlyConfigs()})
        EXPECT_FALSE(map->contains(a));
    EXPECT_FALSE(manager.storedActionCallbacks().contains(a));
    EXPECT_FALSE(manager.multiPressCounters().contains(a));
    EXPECT_FALSE(manager.multiPressResetTimers().contains(a));
    EXPECT_TRUE(manager.configurations().contains(b));
    // The test does not call saveConfigurations, so this text shows that the removal itself writes
    // the store.
    EXPECT_EQ(storedConfigurationsText(), "[\"" + b.string() + "\",{\"multiPressCount\":2,\"multiPressKey\":{"
                                          "\"carbonKeyCode\":0,\"modifierRawValue\":1048576},\"presetID\":\""
                                          + b.string() + "\",\"triggerType\":\"multiPress\"}]");
    EXPECT_EQ(postedAfterMainQueue(AdvancedHotkeyManager::kConfigurationsChangedNotification),
              std::vector<std::string>{"advancedHotkeyConfigurationsChanged"});

    // A preset without anything stored is still saved and announced.
    storeConfigurationsText("[]");
    // The manager still holds b, while the store was just overwritten with an empty array. Text
    // beginning with [" therefore shows that the removal wrote the remaining pair again although
    // the new identifier matched nothing.
    manager.removeConfiguration(Uuid::generate());
    EXPECT_EQ(storedConfigurationsText().substr(0, 2), "[\"");
    EXPECT_EQ(postedAfterMainQueue(AdvancedHotkeyManager::kConfigurationsChangedNotification),
              std::vector<std::string>{"advancedHotkeyConfigurationsChanged"});
}

} // namespace
} // namespace tarnwick::testing
