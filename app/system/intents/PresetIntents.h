#pragma once
// The two App Intents (list the presets, run one), their App Shortcuts, and their declaration to
// an AppIntentsHost. Both perform on the main thread.
//
// Running a preset answers once the apply engine knows what became of the request: applied (or
// already active) is a success; held back by the cooldown, replaced by a newer switch or a
// failed Dock write is the intent's error, so Shortcuts never reports a switch that did not
// happen. The preset is applied by its id with its own apps and items, since names are not unique.
#include "app/dock/ApplyOutcome.h"
#include "app/system/intents/PresetQuery.h"
#include "platform/appintents/AppIntents.h"

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick {

struct ListPresetsIntent {
    static constexpr const char* kTitle = "List Tarnwick Presets";
    static constexpr const char* kSummary = "List all Tarnwick presets";

    // The names of the suggested entities, in their order.
    static std::vector<std::string> perform(const PresetQuery& query);
};

struct RunPresetIntent {
    static constexpr const char* kTitle = "Run Tarnwick Preset";
    static constexpr const char* kSummary = "Run the ${preset} Tarnwick preset";

    struct PresetRunError {
        enum class Case { presetNotFound, presetNotApplied };
        Case kind;
        std::string presetName;
        // With presetNotApplied: why ("Please wait …", "A newer switch replaced it", …).
        std::string reason;

        static PresetRunError presetNotFound(std::string name) { return {Case::presetNotFound, std::move(name), {}}; }
        static PresetRunError presetNotApplied(std::string name, std::string reason)
        {
            return {Case::presetNotApplied, std::move(name), std::move(reason)};
        }
        std::string caseName() const;
        std::string description() const;
    };

    // Success text or the intent's error.
    using Result = std::variant<std::string, PresetRunError>;

    // Resolves the entity (id, then object URI, then its name) and applies it; `done` runs once,
    // on the main queue, when the engine has answered (at once when nothing resolves).
    static void perform(const PresetEntity& preset, DockPresetManager* presets, std::function<void(Result)> done);

    // The intent's answer for an engine outcome.
    static Result resultFor(const std::string& presetName, const ApplyOutcome& outcome);
};

// The App Shortcuts, in their order.
std::vector<platform::AppShortcutDeclaration> tarnwickShortcuts();

// Declares both intents, the Preset entity's query and the App Shortcuts to `host`. Without a
// manager the intents use DockPresetManager::shared().
void declareTarnwickIntents(platform::AppIntentsHost& host, DockPresetManager* presets = nullptr);

} // namespace tarnwick
