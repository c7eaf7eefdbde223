// The single-press shortcuts over a real store file and the registrar double: what is restored
// from storage, what a press switches to, and the confirmation's gate.
#include "tests/app/hotkeys/ShortcutTestSupport.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

using platform::PlistDictionary;
using platform::Uuid;
using namespace platform::modifier_flags;
using Combination = platform::FakeHotkeyRegistrar::Combination;

// Seven preset entries and two action entries are stored. Work, Mail and the one known action
// survive, which gives the 3 registrations counted below.
TEST_F(ShortcutWorld, StoredShortcutsAreRestoredEntryByEntry)
{
    auto work = makePreset("Work", {"file:///Applications/Safari.app/"});
    auto mail = makePreset("Mail", {});
    auto notes = makePreset("Notes", {});
    auto calendar = makePreset("Calendar", {});
    auto music = makePreset("Music", {});
    const Uuid gone = Uuid::generate();
    // 786432 is 262144 (kControl) plus 524288 (kOption). Mail's value is that plus 0x10000 and
    // 0x8, 851976 in all, and must come back as 786432.
    defaults().set(ShortcutManager::kUserDefaultsKey,
                   PlistDictionary{
                       {work.string(), PlistDictionary{{"key", 18}, {"modifiers", 786432}}},
                       // Caps Lock and device bits are dropped, and saved back without them.
                       {mail.string(), PlistDictionary{{"key", 19}, {"modifiers", 786432 | 0x10000 | 0x8}}},
                       // One entry of the wrong type is skipped alone.
                       {notes.string(), "not a dictionary"},
                       {calendar.string(), PlistDictionary{{"modifiers", 262144}}},
                       {music.string(), PlistDictionary{{"key", 52}, {"modifiers", 0}}},
                       {gone.string(), PlistDictionary{{"key", 20}, {"modifiers", 0}}},
                       {"not-a-uuid", PlistDictionary{{"key", 21}, {"modifiers", 0}}},
                   });
    defaults().set(ShortcutManager::kActionShortcutsKey,
                   PlistDictionary{{"updateLastAppliedPreset", PlistDictionary{{"key", 15}, {"modifiers", 0}}},
                                   {"bogus", PlistDictionary{{"key", 16}, {"modifiers", 0}}}});
    ShortcutManager manager(registrar, environment());
    EXPECT_TRUE(registrar->registered().empty()) << "loading waits for the main queue";
    platform::MainQueue::shared().drain();

    // Mail's key is registered under the reduced modifiers, so the extra bits are gone before the
    // registrar sees the combination and not just when it is saved.
    EXPECT_TRUE(registrar->isRegistered(18, kControl | kOption));
    EXPECT_TRUE(registrar->isRegistered(19, kControl | kOption));
    EXPECT_TRUE(registrar->isRegistered(15, 0));
    EXPECT_EQ(registrar->registered().size(), 3u);
    // One bad entry costs only itself: each skipped entry leaves its own line, naming the preset
    // ID or the text that could not be used.
    for (const std::string& line :
         {"Missing key or modifier for preset ID " + notes.string() + ". Shortcut might be incomplete.",
          "Missing key or modifier for preset ID " + calendar.string() + ". Shortcut might be incomplete.",
          "Missing key or modifier for preset ID " + music.string() + ". Shortcut might be incomplete.",
          "Could not find preset or preset name for ID: " + gone.string() + ". Skipping shortcut.",
          std::string("Invalid UUID string in saved shortcuts: not-a-uuid"),
          std::string("Invalid action string in saved action shortcuts: bogus")})
        EXPECT_TRUE(console.contains(line)) << line;
    // Loading also cleans the storage. The five skipped preset entries are gone from it
    // afterwards, so a later start does not report them again.
    EXPECT_EQ(defaults().dictionaryForKey(ShortcutManager::kUserDefaultsKey),
              (PlistDictionary{{work.string(), PlistDictionary{{"key", 18}, {"modifiers", 786432}}},
                               {mail.string(), PlistDictionary{{"key", 19}, {"modifiers", 786432}}}}))
        << "the registry is written back whole";
    EXPECT_EQ(defaults().dictionaryForKey(ShortcutManager::kActionShortcutsKey),
              (PlistDictionary{{"updateLastAppliedPreset", PlistDictionary{{"key", 15}, {"modifiers", 0}}}}));

    // The lookup gives back what was registered plus the preset's name, which is not in the stored
    // entry and comes from the store.
    auto shortcut = manager.shortcutForPreset(work);
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(shortcut->key, 18u);
    EXPECT_EQ(shortcut->modifiers, kControl | kOption);
    EXPECT_EQ(shortcut->presetName, "Work");
    EXPECT_FALSE(manager.shortcutForPreset(notes));
}

// The counterpart of the test above: a bad entry inside a dictionary is dropped from storage, but
// when the whole value is no dictionary it is left as found, and the write-back must not replace
// it with an empty registry.
TEST_F(ShortcutWorld, StoredValuesOfAnotherTypeRegisterNothingAndStayStored)
{
    makePreset("Work", {});
    for (const platform::PlistValue& stored :
         {platform::PlistValue("text"), platform::PlistValue(platform::PlistArray{1, 2})}) {
        defaults().set(ShortcutManager::kUserDefaultsKey, stored);
        // Built anew for each stored value, since loading is queued by the constructor and runs in
        // the drain that follows.
        ShortcutManager manager(registrar, environment());
        platform::MainQueue::shared().drain();
        EXPECT_TRUE(registrar->registered().empty());
        EXPECT_EQ(defaults().objectForKey(ShortcutManager::kUserDefaultsKey), stored);
    }
}

TEST_F(ShortcutWorld, SettingAndRemovingRewriteStorageAndAnnounce)
{
    auto work = makePreset("Work", {});
    auto home = makePreset("Home", {});
    ShortcutManager manager(registrar, environment());
    platform::MainQueue::shared().drain();
    // Cleared after the drain, so that announcements from loading do not enter the count below.
    notifications.clear();

    EXPECT_TRUE(manager.setPresetShortcut(work, 18, kCommand));
    EXPECT_TRUE(manager.setPresetShortcut(work, 19, kCommand));
    EXPECT_EQ(registrar->registered(), (std::vector<Combination>{{19, kCommand}})) << "the old key is released";
    // Parentheses, not braces: this is three copies of one string. Two calls announce three times,
    // so a listener must not take the number of announcements for the number of changes.
    EXPECT_EQ(notifications.all(), (std::vector<std::string>(3, kShortcutsChanged)));

    // A combination the system refuses is kept, stored and inert.
    EXPECT_FALSE(manager.setPresetShortcut(home, 19, kCommand));
    // Work holds key 19 with kCommand at this point, so the registrar turns Home down. The entry
    // stays in hotKeys() all the same, which is why a false result does not mean that nothing was
    // stored.
    EXPECT_FALSE(manager.hotKeys().at(home).isActive());
    EXPECT_EQ(defaults().dictionaryForKey(ShortcutManager::kUserDefaultsKey),
              (PlistDictionary{{work.string(), PlistDictionary{{"key", 19}, {"modifiers", 1048576}}},
                               {home.string(), PlistDictionary{{"key", 19}, {"modifiers", 1048576}}}}));
    auto shortcut = manager.shortcutForPreset(home);
    ASSERT_TRUE(shortcut) << "the menus still show the user's choice";
    EXPECT_EQ(shortcut->key, 19u);

    notifications.clear();
    manager.removePresetShortcut(Uuid::generate());
    EXPECT_TRUE(notifications.all().empty()) << "removing nothing posts nothing";
    manager.removePresetShortcut(work);
    manager.removePresetShortcut(home);
    EXPECT_EQ(defaults().dictionaryForKey(ShortcutManager::kUserDefaultsKey), PlistDictionary{});
    // Covers both kinds of entry: Work's live key is released, and removing Home, which had no
    // live key, leaves nothing behind either.
    EXPECT_TRUE(registrar->registered().empty());

    EXPECT_TRUE(manager.setActionShortcut(ShortcutAction::updateLastAppliedPreset, 15, kCommand | kShift));
    manager.removeActionShortcut(ShortcutAction::updateLastAppliedPreset);
    EXPECT_EQ(defaults().dictionaryForKey(ShortcutManager::kActionShortcutsKey), PlistDictionary{});

    // The name follows the store: a missing preset keeps its shortcut, without a name.
    manager.setPresetShortcut(work, 18, 0);
    presets->context().deleteObject(*presets->fetchPresetByID(work));
    ASSERT_TRUE(presets->context().save());
    // The shortcut is still found after its preset is deleted, so a caller must expect an empty
    // presetName beside a valid key.
    shortcut = manager.shortcutForPreset(work);
    ASSERT_TRUE(shortcut);
    EXPECT_FALSE(shortcut->presetName);
}

// The name alone cannot tell the two presets apart, so the checks compare identifiers and apps.
// The -60 dates the older one a minute back.
TEST_F(ShortcutWorld, APressAppliesThePresetItWasSetForByIdentifier)
{
    // Two presets with one name: the hotkey of the newer applies the newer.
    auto older = makePreset("Work", {"file:///Applications/Safari.app/"}, -60);
    auto newer = makePreset("Work", {"file:///Applications/Slack.app/", "tarnwick-spacer-1"});
    ShortcutManager manager(registrar, environment());
    manager.setPresetShortcut(newer, 18, kControl | kOption);
    console.clear();
    // No drain follows the press: without the confirmation, the apply request is made inside
    // press() itself.
    ASSERT_TRUE(registrar->press(18, kControl | kOption));
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].presetId, newer);
    EXPECT_EQ(applied[0].presetName, "Work");
    EXPECT_EQ(applied[0].apps, (std::vector<std::string>{"file:///Applications/Slack.app/", "tarnwick-spacer-1"}));
    EXPECT_FALSE(applied[0].bypassCooldown);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Switching to preset ID: " + newer.string()
                                                             + ", Current Name: 'Work'",
                                                         "Applying preset: Work"}));
    (void)older;

    // The advanced manager's request: only a UUID under "presetID" counts.
    auto& center = platform::NotificationCenter::defaultCenter();
    // Three requests that must be ignored: one with no user info, one with the identifier as a
    // string instead of a Uuid, and one with a real Uuid under another key. The count stays at 1
    // until the fourth post, which has both the right key and the right type.
    center.post(ShortcutManager::kAdvancedHotkeySwitchRequestNotification);
    center.post(ShortcutManager::kAdvancedHotkeySwitchRequestNotification, platform::UserInfo{{"presetID", newer.string()}});
    center.post(ShortcutManager::kAdvancedHotkeySwitchRequestNotification, platform::UserInfo{{"other", newer}});
    EXPECT_EQ(applied.size(), 1u);
    center.post(ShortcutManager::kAdvancedHotkeySwitchRequestNotification, platform::UserInfo{{"presetID", older}});
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[1].presetId, older);

    // A preset deleted after its hotkey was registered.
    presets->context().deleteObject(*presets->fetchPresetByID(newer));
    ASSERT_TRUE(presets->context().save());
    console.clear();
    // The key is still registered although its preset is gone. The preset is looked up at the
    // press, so the outcome is one error line and no third apply.
    registrar->press(18, kControl | kOption);
    EXPECT_EQ(applied.size(), 2u);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Error: Cannot switch to preset. Preset or name not found for ID: "
                                                        + newer.string()});
}

TEST_F(ShortcutWorld, WithTheSettingOnAConfirmationGatesTheApply)
{
    auto work = makePreset("Work", {"file:///Applications/Safari.app/"});
    auto home = makePreset("Home", {});
    settings->setAskBeforeSwitchingPresetsWithHotkeys(true);
    std::vector<HotkeyPresetSwitchConfirmationContent> shown;
    // Captured by reference below, so changing it later changes what the same confirm callback
    // returns.
    bool answer = false;
    ShortcutManagerEnvironment env = environment();
    // The callback has to be in the environment before the manager exists, so it reaches the
    // manager through this pointer, which is filled in after construction and before the first
    // press.
    ShortcutManager* self = nullptr;
    env.confirm = [&](const HotkeyPresetSwitchConfirmationContent& content) {
        shown.push_back(content);
        EXPECT_EQ(self->confirmationAlertPresetID(), work);
        // Another hotkey while the alert is up: its request runs in the alert's loop and is dropped.
        registrar->press(19, kControl | kOption);
        // Runs the main queue from inside a callback that the queue itself is running, as a modal
        // alert's loop does. Home's request therefore comes up while Work's alert still counts as
        // open.
        platform::MainQueue::shared().runPending();
        return answer;
    };
    ShortcutManager manager(registrar, env);
    self = &manager;
    manager.setPresetShortcut(work, 18, kControl | kOption);
    manager.setPresetShortcut(home, 19, kControl | kOption);
    // Lets the queued loading finish, so that the next drain has just the hotkey's request to run.
    platform::MainQueue::shared().drain();

    registrar->press(18, kControl | kOption);
    EXPECT_TRUE(shown.empty()) << "the alert comes on a later turn of the main queue";
    platform::MainQueue::shared().drain();
    ASSERT_EQ(shown.size(), 1u) << "the second request was dropped";
    EXPECT_EQ(shown[0].messageText, "Switch to Work?");
    EXPECT_EQ(shown[0].informativeText, "This hotkey will apply the \"Work\" preset and update your Dock.");
    EXPECT_EQ(shown[0].confirmButtonTitle, "Switch");
    EXPECT_EQ(shown[0].cancelButtonTitle, "Cancel");
    EXPECT_TRUE(applied.empty()) << "Cancel applies nothing";
    // The identifier must be cleared after Cancel too. If it stayed set, the press below would be
    // dropped as a second request.
    EXPECT_FALSE(manager.confirmationAlertPresetID());

    // The same press with the other answer. Home's key is pressed again inside the callback and
    // dropped again, so exactly one apply arrives, and it is Work's.
    answer = true;
    registrar->press(18, kControl | kOption);
    platform::MainQueue::shared().drain();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].presetId, work);
}

} // namespace
} // namespace tarnwick::testing
