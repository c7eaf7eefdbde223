#pragma once
// The common records of the companion-dock bridge: a preset's choice of visible and hidden docks,
// one companion dock as the application shows it (also the version-4 wire form), a version-4
// command, and the generation of Pelloray that serves.
//
// JSON keys are the field names. Reading is strict: a missing required key, a value of another
// type or an enumeration text outside its raw texts makes the whole record (and any list holding
// it) unreadable; unknown keys are ignored. Absent optionals are left out when writing.
#include "platform/foundation/Expected.h"
#include "platform/foundation/Json.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// A preset's companion-dock visibility, stored as JSON text in the preset.
struct PellorayConfiguration {
    std::vector<std::string> visibleDockIds;
    std::vector<std::string> hiddenDockIds;

    PellorayConfiguration() = default;
    PellorayConfiguration(std::vector<std::string> visible, std::vector<std::string> hidden)
        : visibleDockIds(std::move(visible)), hiddenDockIds(std::move(hidden))
    {
    }

    // The choice resolved against the docks that exist now: every current dock (duplicates
    // dropped, first occurrence kept) is visible when this configuration lists it as visible and
    // hidden otherwise; visible ids of docks that no longer exist disappear. The stored hidden
    // list is not consulted, so docks made after the preset was saved come out hidden.
    PellorayConfiguration normalized(const std::vector<std::string>& currentDockIds) const;

    static PellorayConfiguration fromJson(const platform::json::Value& v, const std::string& path = {});
    platform::json::Value toJson() const;
    // Compact JSON text.
    std::string encoded() const;
    // The text as written in a preset; none when it is unreadable.
    static std::optional<PellorayConfiguration> decode(std::string_view text);

    friend bool operator==(const PellorayConfiguration&, const PellorayConfiguration&) = default;
};

enum class ItemKind { application, file, folder, widget, system };
enum class DockPosition { left, right, bottom, top };
enum class DockAction { show, hide, toggle };
enum class PellorayProviderVersion { pelloray4, pelloray5 };

std::string_view rawValue(ItemKind kind);
std::string_view rawValue(DockPosition position);
std::string_view rawValue(DockAction action);
// "Pelloray 4", "Pelloray 5".
std::string_view rawValue(PellorayProviderVersion version);
// Exact matches only.
std::optional<ItemKind> itemKindFromRawValue(std::string_view text);
std::optional<DockPosition> dockPositionFromRawValue(std::string_view text);
std::optional<DockAction> dockActionFromRawValue(std::string_view text);
std::optional<PellorayProviderVersion> providerVersionFromRawValue(std::string_view text);
// left, right, bottom, top.
const std::vector<DockPosition>& allDockPositions();

// One companion dock.
struct PellorayInfo {
    struct PublishedItem {
        std::string id;
        std::string name;
        ItemKind kind = ItemKind::application;
        std::optional<std::string> bundleID;
        std::optional<std::string> path;
        std::optional<std::string> iconSymbolName;

        static PublishedItem fromJson(const platform::json::Value& v, const std::string& path = {});
        platform::json::Value toJson() const;
        friend bool operator==(const PublishedItem&, const PublishedItem&) = default;
    };

    std::string id;
    std::string name;
    bool isVisible = false;
    std::optional<DockPosition> position;
    std::vector<PublishedItem> items;
    std::optional<std::int64_t> itemCount;
    std::optional<bool> isEnabled;

    bool isEnabledOrUnknown() const { return isEnabled.value_or(true); }

    static PellorayInfo fromJson(const platform::json::Value& v, const std::string& path = {});
    platform::json::Value toJson() const;
    // A JSON array of docks; one unreadable dock makes the whole list unreadable.
    static Expected<std::vector<PellorayInfo>, platform::JsonError> decodeList(std::string_view text);
    static std::string encodeList(const std::vector<PellorayInfo>& docks);

    friend bool operator==(const PellorayInfo&, const PellorayInfo&) = default;
};

using PublishedItem = PellorayInfo::PublishedItem;

// One version-4 show, hide or toggle order.
struct PellorayCommand {
    std::string dockId;
    DockAction action = DockAction::show;
    // Seconds since 1970, with fraction.
    double timestamp = 0;

    PellorayCommand() = default;
    // Stamped with the current time of `now`.
    PellorayCommand(std::string dockId, DockAction action,
                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    static PellorayCommand fromJson(const platform::json::Value& v, const std::string& path = {});
    platform::json::Value toJson() const;
    friend bool operator==(const PellorayCommand&, const PellorayCommand&) = default;
};

} // namespace tarnwick
