#pragma once
// A preset's stored application list, read back. The store keeps it as JSON text: an array of
// entries (application URLs and spacer tiles). Every reader goes through decodePresetAppList and
// decides for itself what an unreadable list means to its user (a console line, a refusal, no
// entries), so that all of them agree on what is readable.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct PresetAppList {
    enum class State {
        readable,
        absent,             // the preset has no list at all
        notArrayOfStrings,  // JSON, but not an array whose every element is a string
        malformed,          // not JSON (or nested deeper than the JSON reader accepts)
    };

    State state = State::absent;
    // The entries in stored order; empty unless readable.
    std::vector<std::string> apps;

    bool readable() const { return state == State::readable; }
};

PresetAppList decodePresetAppList(std::string_view text);
PresetAppList decodePresetAppList(const std::optional<std::string>& text);
inline PresetAppList decodePresetAppList(const std::string& text) { return decodePresetAppList(std::string_view(text)); }

} // namespace tarnwick
