#include "app/presets/JsonText.h"

namespace tarnwick {

Expected<std::string, std::string> encodeJsonText(const platform::json::Value& value)
{
    return platform::json::encodeEscapingSlashes(value);
}

} // namespace tarnwick
