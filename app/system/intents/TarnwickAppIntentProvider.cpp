/*
 * Names the two intents the application suggests and writes them to the log as one quoted,
 * bracketed list.
 */
#include "app/system/intents/TarnwickAppIntentProvider.h"

namespace tarnwick {

std::vector<std::string> TarnwickAppIntentProvider::suggestedIntents() const
{
    logger_.notice("Providing suggestion intents");
    std::vector<std::string> intents{"ListPresetsIntent", "RunPresetIntent"};
    logger_.notice("Returning {} intents for suggestion", intents.size());
    return intents;
}

void TarnwickAppIntentProvider::logAvailableIntents() const
{
    logger_.notice("Available intents: {}", textualList(suggestedIntents()));
}

// The comma goes before each item but the first, so an empty list gives []. The escapes keep item
// borders clear: a"b is printed as "a\"b".
std::string textualList(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

} // namespace tarnwick
