#include "app/presets/JsonText.h"

namespace tarnwick {

Expected<std::string, std::string> encodeJsonText(const platform::json::Value& value)
{
    std::string compact;
    try {
        compact = value.dump();
    } catch (const std::exception& e) {
        return makeUnexpected(std::string(e.what()));
    }
    // A "/" appears only inside strings in compact output, so each one is escaped alike.
    std::string out;
    out.reserve(compact.size());
    for (char c : compact) {
        if (c == '/')
            out += "\\/";
        else
            out += c;
    }
    return out;
}

} // namespace tarnwick
