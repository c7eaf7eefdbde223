#pragma once
// Lists the application's intents for the log at launch. The delegate and the application each
// hold one; neither has state beyond its logger.
#include "platform/log/Logger.h"

#include <string>
#include <vector>

namespace tarnwick {

class TarnwickAppIntentProvider {
public:
    // The type names of a fresh list intent and run intent (its parameter unset), list first.
    std::vector<std::string> suggestedIntents() const;
    // "Available intents: ["ListPresetsIntent", "RunPresetIntent"]".
    void logAvailableIntents() const;

    const platform::Logger& logger() const { return logger_; }

private:
    platform::Logger logger_{"Intents", platform::LogPrivacy::publicValues};
};

// A list of texts as the platform prints one: ["a", "b"] (quotes and backslashes escaped).
std::string textualList(const std::vector<std::string>& items);

} // namespace tarnwick
