#pragma once
// What the apply engine asks of the app actions after every successful apply: run the preset's
// per-application actions and return once they have run. Called off the main thread.
#include "platform/foundation/Uuid.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class AppActionRunner {
public:
    virtual ~AppActionRunner() = default;
    // The actions are those of the preset with `presetId` when it is given (names are not
    // unique), else of the first preset named `presetName`.
    virtual void executeActionsForPreset(const std::string& presetName, const std::vector<std::string>& apps,
                                         const std::optional<platform::Uuid>& presetId) = 0;
};

} // namespace tarnwick
