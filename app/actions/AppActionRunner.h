#pragma once
// What the apply engine asks of the app actions after every successful apply: run the preset's
// per-application actions and return once they have run. Called off the main thread.
#include <string>
#include <vector>

namespace tarnwick {

class AppActionRunner {
public:
    virtual ~AppActionRunner() = default;
    virtual void executeActionsForPreset(const std::string& presetName, const std::vector<std::string>& apps) = 0;
};

} // namespace tarnwick
