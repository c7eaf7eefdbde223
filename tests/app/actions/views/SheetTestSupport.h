#pragma once
// Shared pieces of the action settings tests: a private HOME with the real store file and the
// application's defaults, a preset in it, and reading back what Save wrote (a fresh store stack
// over the same file, the defaults file).
#include "tests/app/presets/PresetTestSupport.h"

#include "app/presets/AppNoteManager.h"
#include "core/actions/AppAction.h"
#include "core/actions/AppKey.h"
#include "platform/foundation/Json.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tarnwick::testing {

inline const std::string kCode = "file:///Applications/Visual%20Studio%20Code.app/";
inline const std::string kChrome = "file:///Applications/Google%20Chrome.app/";
inline const std::string kSafariApp = "file:///Applications/Safari.app/";

// One stored action member as the store file holds it: its type and its own JSON.
struct StoredAction {
    std::string actionType;
    platform::json::Value configuration;
};

class SheetStore {
public:
    SheetStore()
    {
        preset = stack.context().insertNewObject<DockPreset>();
        preset->setName("Work");
        preset->setId(platform::Uuid::generate());
        EXPECT_TRUE(stack.context().save());
    }

    platform::ManagedObjectContext& context() const { return stack.context(); }

    // The preset as the next start reads it from the store file.
    std::shared_ptr<DockPreset> reread() const
    {
        fresh_ = std::make_unique<StoreStack>();
        auto found = fresh_->context().existingObject(preset->objectID());
        EXPECT_TRUE(found);
        return found ? std::static_pointer_cast<DockPreset>(*found) : nullptr;
    }
    // The stored member of the entry, none when there is none.
    std::optional<StoredAction> storedAction(const std::string& appURL) const
    {
        auto stored = reread();
        auto text = stored ? stored->appActions() : std::nullopt;
        if (!text || text->empty())
            return std::nullopt;
        auto map = core::decodeAppActions(*text);
        EXPECT_TRUE(map) << *text;
        if (!map)
            return std::nullopt;
        auto it = map->find(core::normalizedAppKey(appURL));
        if (it == map->end())
            return std::nullopt;
        auto json = platform::json::parse(it->second.configuration);
        EXPECT_TRUE(json);
        return StoredAction{it->second.actionType, json ? *json : platform::json::Value()};
    }
    NoteMap storedPresetNotes() const { return AppNoteManager::shared().getAllNotes(*reread()); }
    // "globalAppNotes" as the defaults file holds it.
    NoteMap storedGlobalNotes() const
    {
        platform::UserDefaults::standard().synchronize();
        return AppNoteManager::shared().loadGlobalNotes();
    }
    // Writes the preset's "appActions" text as it stands.
    void storeActionsText(const std::string& text)
    {
        preset->setAppActions(text);
        EXPECT_TRUE(stack.context().save());
    }
    void storeAction(const std::string& appURL, const std::string& actionType, const std::string& configurationJson)
    {
        core::AppActionMap map;
        map[core::normalizedAppKey(appURL)] = core::AppActionConfiguration{actionType, configurationJson};
        storeActionsText(core::encodeAppActions(map));
    }

    TestHome home;
    StoreStack stack;
    std::shared_ptr<DockPreset> preset;

private:
    mutable std::unique_ptr<StoreStack> fresh_;
};

inline std::filesystem::path makeFolder(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path);
    return path;
}

inline std::filesystem::path makeFile(const std::filesystem::path& path, const std::string& contents = "{}")
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << contents;
    return path;
}

} // namespace tarnwick::testing
