/*
 * Holds the JSON forms of the application's own dock records, its saved choice of visible docks
 * and the commands that show, hide or toggle a dock. Reading goes through fromJson, which fails on
 * a missing required key or an unknown enumeration text; decode and decodeList wrap it for whole
 * texts and return the failure as a value. Writing goes through toJson and then dump. The
 * enumeration tables serve both directions, and normalized() fits a saved configuration to the
 * docks that exist now.
 */
#include "core/pelloray/PellorayRecords.h"

#include "core/pelloray/RawText.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/NoDestructor.h"

#include <unordered_set>

namespace tarnwick {

namespace json = platform::json;
using pelloraydetail::RawTexts;

namespace {

// The texts equal those of the version-5 table, but the enumerations are separate types, so a kind
// added to one is not known to the other until both are extended.
constexpr RawTexts<ItemKind, 5> kItemKinds{{{ItemKind::application, "application"},
                                            {ItemKind::file, "file"},
                                            {ItemKind::folder, "folder"},
                                            {ItemKind::widget, "widget"},
                                            {ItemKind::system, "system"}}};
constexpr RawTexts<DockPosition, 4> kDockPositions{{{DockPosition::left, "left"},
                                                    {DockPosition::right, "right"},
                                                    {DockPosition::bottom, "bottom"},
                                                    {DockPosition::top, "top"}}};
constexpr RawTexts<DockAction, 3> kActions{{{DockAction::show, "show"},
                                            {DockAction::hide, "hide"},
                                            {DockAction::toggle, "toggle"}}};
// These texts contain a space, and a lookup needs the full text: "Pelloray 5" is found, "5" is
// not.
constexpr RawTexts<PellorayProviderVersion, 2> kVersions{
    {{PellorayProviderVersion::pelloray4, "Pelloray 4"}, {PellorayProviderVersion::pelloray5, "Pelloray 5"}}};

using pelloraydetail::putOptional;

} // namespace

std::string_view rawValue(ItemKind kind) { return pelloraydetail::rawText(kItemKinds, kind); }
std::string_view rawValue(DockPosition position) { return pelloraydetail::rawText(kDockPositions, position); }
std::string_view rawValue(DockAction action) { return pelloraydetail::rawText(kActions, action); }
std::string_view rawValue(PellorayProviderVersion version) { return pelloraydetail::rawText(kVersions, version); }
std::optional<ItemKind> itemKindFromRawValue(std::string_view text) { return pelloraydetail::fromRawText(kItemKinds, text); }
std::optional<DockPosition> dockPositionFromRawValue(std::string_view text)
{
    return pelloraydetail::fromRawText(kDockPositions, text);
}
std::optional<DockAction> dockActionFromRawValue(std::string_view text) { return pelloraydetail::fromRawText(kActions, text); }
std::optional<PellorayProviderVersion> providerVersionFromRawValue(std::string_view text)
{
    return pelloraydetail::fromRawText(kVersions, text);
}

// The order is left, right, bottom, top, the same as in the enumeration's table. The returned
// reference stays valid while static objects are destroyed at exit, since the vector itself is not
// destroyed.
const std::vector<DockPosition>& allDockPositions()
{
    static const platform::NoDestructor<std::vector<DockPosition>> all(std::vector<DockPosition>{DockPosition::left, DockPosition::right, DockPosition::bottom,
                                               DockPosition::top});
    return *all;
}

// ---- PellorayConfiguration ---------------------------------------------------------------------

PellorayConfiguration PellorayConfiguration::normalized(const std::vector<std::string>& currentDockIds) const
{
    const std::unordered_set<std::string> visible(visibleDockIds.begin(), visibleDockIds.end());
    std::unordered_set<std::string> seen;
    PellorayConfiguration out;
    for (const auto& id : currentDockIds) {
        // insert reports false for an id already met, so each id lands in exactly one list, once.
        if (!seen.insert(id).second)
            continue;
        (visible.contains(id) ? out.visibleDockIds : out.hiddenDockIds).push_back(id);
    }
    return out;
}

PellorayConfiguration PellorayConfiguration::fromJson(const json::Value& v, const std::string& path)
{
    // The constructor takes two lists of the same type, visible first; swapping them would compile
    // and invert the configuration.
    return PellorayConfiguration(json::required<std::vector<std::string>>(v, "visibleDockIds", path),
                                 json::required<std::vector<std::string>>(v, "hiddenDockIds", path));
}

json::Value PellorayConfiguration::toJson() const
{
    return json::Value{{"visibleDockIds", visibleDockIds}, {"hiddenDockIds", hiddenDockIds}};
}

// Keys come out sorted, so the hidden list stands first:
// {"hiddenDockIds":["B"],"visibleDockIds":["A"]}. Equal configurations therefore give equal texts.
std::string PellorayConfiguration::encoded() const { return toJson().dump(); }

// Malformed JSON and a wrong shape both give an empty result, and the reason is dropped. A valid
// text with two empty lists is a success, so callers can tell "nothing chosen" from "unreadable".
std::optional<PellorayConfiguration> PellorayConfiguration::decode(std::string_view text)
{
    auto decoded = json::decodeAs<PellorayConfiguration>(text);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

// ---- PellorayInfo ----------------------------------------------------------------------------

PublishedItem PublishedItem::fromJson(const json::Value& v, const std::string& path)
{
    // Here the id is any string, whereas the version-5 item demands a UUID.
    PublishedItem item;
    item.id = json::required<std::string>(v, "id", path);
    item.name = json::required<std::string>(v, "name", path);
    item.kind = pelloraydetail::decodeRawText(kItemKinds, json::required<json::Value>(v, "kind", path),
                                              json::detail::joinKey(path, "kind"));
    item.bundleID = json::optional<std::string>(v, "bundleID", path);
    item.path = json::optional<std::string>(v, "path", path);
    item.iconSymbolName = json::optional<std::string>(v, "iconSymbolName", path);
    return item;
}

json::Value PublishedItem::toJson() const
{
    json::Value out{{"id", id}, {"name", name}, {"kind", std::string(rawValue(kind))}};
    putOptional(out, "bundleID", bundleID);
    putOptional(out, "path", path);
    putOptional(out, "iconSymbolName", iconSymbolName);
    return out;
}

PellorayInfo PellorayInfo::fromJson(const json::Value& v, const std::string& path)
{
    PellorayInfo info;
    info.id = json::required<std::string>(v, "id", path);
    info.name = json::required<std::string>(v, "name", path);
    info.isVisible = json::required<bool>(v, "isVisible", path);
    // Absence and an unknown text differ: the first leaves the position empty, the second fails
    // the dock.
    if (auto position = json::optional<json::Value>(v, "position", path))
        info.position = pelloraydetail::decodeRawText(kDockPositions, *position, json::detail::joinKey(path, "position"));
    info.items = json::required<std::vector<PublishedItem>>(v, "items", path);
    // The count is taken as given and not compared with the size of items. Absent, it stays empty
    // and is not set to 0; likewise an absent isEnabled does not mean false.
    info.itemCount = json::optional<std::int64_t>(v, "itemCount", path);
    info.isEnabled = json::optional<bool>(v, "isEnabled", path);
    return info;
}

json::Value PellorayInfo::toJson() const
{
    json::Value list = json::Value::array();
    for (const auto& item : items)
        list.push_back(item.toJson());
    // The items key is written even for an empty list, because fromJson requires it.
    json::Value out{{"id", id}, {"name", name}, {"isVisible", isVisible}, {"items", std::move(list)}};
    if (position)
        out["position"] = std::string(rawValue(*position));
    putOptional(out, "itemCount", itemCount);
    putOptional(out, "isEnabled", isEnabled);
    return out;
}

// All or nothing: one malformed dock makes the whole list fail, and the error is handed to the
// caller.
Expected<std::vector<PellorayInfo>, platform::JsonError> PellorayInfo::decodeList(std::string_view text)
{
    return json::decodeAs<std::vector<PellorayInfo>>(text);
}

std::string PellorayInfo::encodeList(const std::vector<PellorayInfo>& docks)
{
    // Made an array from the start, so that no docks encode as [], which decodeList reads back as
    // an empty list.
    json::Value list = json::Value::array();
    for (const auto& dock : docks)
        list.push_back(dock.toJson());
    return list.dump();
}

// ---- PellorayCommand ---------------------------------------------------------------------------

PellorayCommand::PellorayCommand(std::string dockId, DockAction action, std::chrono::system_clock::time_point now)
    : dockId(std::move(dockId)), action(action), timestamp(platform::unixSeconds(now))
{
}

PellorayCommand PellorayCommand::fromJson(const json::Value& v, const std::string& path)
{
    PellorayCommand command;
    command.dockId = json::required<std::string>(v, "dockId", path);
    command.action = pelloraydetail::decodeRawText(kActions, json::required<json::Value>(v, "action", path),
                                                   json::detail::joinKey(path, "action"));
    // Keeps the time of the document, so a command read back retains its age instead of being
    // stamped anew. No range is checked here.
    command.timestamp = json::required<double>(v, "timestamp", path);
    return command;
}

json::Value PellorayCommand::toJson() const
{
    return json::Value{{"dockId", dockId}, {"action", std::string(rawValue(action))}, {"timestamp", timestamp}};
}

} // namespace tarnwick
