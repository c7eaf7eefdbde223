/*
 * Converts the version-5 snapshot, request and response between C++ records and JSON values.
 * Decoding runs from the top down: fromJson takes a document's fields by key, handing a path along
 * so that an error can tell where it arose, and nested docks and items are decoded on the way.
 * Encoding mirrors this, with the outer toJson calling those of the records it holds. Constant
 * tables tie the enumerators to their texts in both directions, and one pair of helpers does the
 * same for dates. No state is kept between calls, so they may come in any order.
 */
#include "core/pelloray/Pelloray5Records.h"

#include "core/pelloray/RawText.h"
#include "platform/foundation/Date.h"

#include <cmath>
#include <sstream>

namespace tarnwick {

namespace json = platform::json;
using platform::Uuid;
using pelloraydetail::RawTexts;
using Kind = Pelloray5PublishedItem::Kind;
using Position = Pelloray5Dock::Position;
using Status = Pelloray5Response::Status;

namespace {

// These texts are what the other side reads and writes, so changing one changes the format. An
// enumerator added to Kind needs a row here and a larger count in the type, because both encoding
// and decoding look it up in this table.
constexpr RawTexts<Kind, 5> kKinds{{{Kind::application, "application"},
                                    {Kind::file, "file"},
                                    {Kind::folder, "folder"},
                                    {Kind::widget, "widget"},
                                    {Kind::system, "system"}}};
// Position is the one enumeration here that a document may leave out; the table lists just the
// real positions, and absence is held by the optional in Pelloray5Dock.
constexpr RawTexts<Position, 4> kPelloray5Positions{
    {{Position::left, "left"}, {Position::right, "right"}, {Position::bottom, "bottom"}, {Position::top, "top"}}};
constexpr RawTexts<Status, 4> kStatuses{{{Status::applied, "applied"},
                                         {Status::partiallyApplied, "partiallyApplied"},
                                         {Status::rejected, "rejected"},
                                         {Status::duplicate, "duplicate"}}};

// Dates are JSON numbers of milliseconds since 1970, fraction allowed.
Pelloray5Date readDate(const json::Value& obj, std::string_view key, const std::string& path)
{
    // Read as double so that whole numbers and fractions are both taken.
    const double ms = json::required<double>(obj, key, path);
    // The limit keeps the instant within the clock's range: with 64-bit nanosecond ticks, 9.0e12
    // ms is 9.0e18 ticks, just below the maximum of about 9.22e18. The check must come before the
    // cast below, since converting a NaN, an infinity or a too large double to an integer is
    // undefined.
    if (!std::isfinite(ms) || std::fabs(ms) > 9.0e12)
        json::detail::fail(platform::JsonErrorKind::dataCorrupted, json::detail::joinKey(path, key),
                           "date out of range");
    // Whole milliseconds and the fraction apart, so the instant keeps every digit written.
    const double whole = std::floor(ms);
    // Because floor rounds down, the remainder lies in [0, 1) even before 1970: -1.25 splits into
    // -2 and 0.75. For 1700000000123.5 the whole part is 1700000000123 ms, and the remaining 0.5
    // ms becomes 500000 ticks on a nanosecond clock. Scaling the full number as one double would
    // lose low digits.
    return Pelloray5Date(std::chrono::milliseconds(static_cast<std::int64_t>(whole)))
        + std::chrono::round<Pelloray5Date::duration>(std::chrono::duration<double, std::milli>(ms - whole));
}

// The inverse of readDate, in the same unit. A double near 1.7e12 has steps of about 0.00024 ms,
// so a date from a nanosecond clock is written to roughly a quarter of a microsecond; two dates
// closer than that can give the same number.
double dateValue(Pelloray5Date date)
{
    using namespace std::chrono;
    return duration<double, std::milli>(date.time_since_epoch()).count();
}

json::Value uuidList(const std::vector<Uuid>& ids)
{
    // Starts as an array, not as a default value, so that an empty list is written as [] and not
    // as null, which the reader refuses for a required key.
    json::Value out = json::Value::array();
    for (const auto& id : ids)
        out.push_back(id.string());
    return out;
}

// Fetches the value untyped and leaves the check of its type and text to decodeRawText, which gets
// the path with the key joined on, so a failure points at the field and not just at its parent.
template<class E, std::size_t N>
E readEnum(const RawTexts<E, N>& texts, const json::Value& obj, std::string_view key, const std::string& path)
{
    return pelloraydetail::decodeRawText(texts, json::required<json::Value>(obj, key, path), json::detail::joinKey(path, key));
}

using pelloraydetail::putOptional;

// For description() only, not for JSON: ids stand unquoted, as in [A, B], and an empty list gives
// [].
std::string joinIds(const std::vector<Uuid>& ids)
{
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i)
        out += (i ? ", " : "") + ids[i].string();
    return out + "]";
}

} // namespace

// The lookups from here on share the tables above with fromJson and toJson, so a text written by
// rawValue is one that the matching FromRawValue function finds. That function returns an
// optional, so an unknown text is an ordinary result there, whereas in a document it is a decoding
// failure.
std::string_view rawValue(Kind kind) { return pelloraydetail::rawText(kKinds, kind); }
std::string_view rawValue(Position position) { return pelloraydetail::rawText(kPelloray5Positions, position); }
std::string_view rawValue(Status status) { return pelloraydetail::rawText(kStatuses, status); }
std::optional<Kind> pelloray5KindFromRawValue(std::string_view text) { return pelloraydetail::fromRawText(kKinds, text); }
std::optional<Position> pelloray5PositionFromRawValue(std::string_view text)
{
    return pelloraydetail::fromRawText(kPelloray5Positions, text);
}
std::optional<Status> pelloray5StatusFromRawValue(std::string_view text)
{
    return pelloraydetail::fromRawText(kStatuses, text);
}

// ---- Items and docks ---------------------------------------------------------------------------

Pelloray5PublishedItem Pelloray5PublishedItem::fromJson(const json::Value& v, const std::string& path)
{
    // Starts with the default kind, application, but that default does not survive a successful
    // read: kind is required, and an unknown text fails instead of falling back.
    Pelloray5PublishedItem item;
    item.id = json::required<Uuid>(v, "id", path);
    item.name = json::required<std::string>(v, "name", path);
    item.kind = readEnum(kKinds, v, "kind", path);
    item.bundleID = json::optional<std::string>(v, "bundleID", path);
    item.path = json::optional<std::string>(v, "path", path);
    item.iconSymbolName = json::optional<std::string>(v, "iconSymbolName", path);
    return item;
}

json::Value Pelloray5PublishedItem::toJson() const
{
    // The kind goes out as its text, not as the enumerator's number, so reordering the enum does
    // not alter documents.
    json::Value out{{"id", id.string()}, {"name", name}, {"kind", std::string(rawValue(kind))}};
    putOptional(out, "bundleID", bundleID);
    putOptional(out, "path", path);
    putOptional(out, "iconSymbolName", iconSymbolName);
    return out;
}

Pelloray5Dock Pelloray5Dock::fromJson(const json::Value& v, const std::string& path)
{
    Pelloray5Dock dock;
    dock.id = json::required<Uuid>(v, "id", path);
    dock.name = json::required<std::string>(v, "name", path);
    dock.isVisible = json::required<bool>(v, "isVisible", path);
    // A missing position leaves the optional empty. One that is present must still be a known
    // text; an unknown position is an error and is not treated as missing.
    if (auto position = json::optional<json::Value>(v, "position", path))
        dock.position = pelloraydetail::decodeRawText(kPelloray5Positions, *position, json::detail::joinKey(path, "position"));
    // An empty array is accepted, a missing key is not. One malformed item makes the whole dock
    // fail, and with it the snapshot that holds it.
    dock.items = json::required<std::vector<Pelloray5PublishedItem>>(v, "items", path);
    return dock;
}

json::Value Pelloray5Dock::toJson() const
{
    json::Value list = json::Value::array();
    for (const auto& item : items)
        list.push_back(item.toJson());
    json::Value out{{"id", id.string()}, {"name", name}, {"isVisible", isVisible}, {"items", std::move(list)}};
    // The key is added only when a position is set, which matches the optional read in fromJson
    // and keeps null out of the document.
    if (position)
        out["position"] = std::string(rawValue(*position));
    return out;
}

// ---- Snapshot ----------------------------------------------------------------------------------

Pelloray5Snapshot Pelloray5Snapshot::fromJson(const json::Value& v, const std::string& path)
{
    Pelloray5Snapshot s;
    s.protocolVersion = json::required<std::int64_t>(v, "protocolVersion", path);
    s.generation = json::required<std::uint64_t>(v, "generation", path);
    s.serverSessionID = json::required<Uuid>(v, "serverSessionID", path);
    s.processID = json::required<std::int32_t>(v, "processID", path);
    s.writtenAt = readDate(v, "writtenAt", path);
    s.bundleIdentifier = json::required<std::string>(v, "bundleIdentifier", path);
    s.appVersion = json::required<std::string>(v, "appVersion", path);
    s.docks = json::required<std::vector<Pelloray5Dock>>(v, "docks", path);
    return s;
}

json::Value Pelloray5Snapshot::toJson() const
{
    // Built first and then moved into the object, which avoids copying all docks and items. With
    // no docks it stays [], as the reader needs.
    json::Value list = json::Value::array();
    for (const auto& dock : docks)
        list.push_back(dock.toJson());
    return json::Value{{"protocolVersion", protocolVersion},
                       {"generation", generation},
                       {"serverSessionID", serverSessionID.string()},
                       {"processID", processID},
                       {"writtenAt", dateValue(writtenAt)},
                       {"bundleIdentifier", bundleIdentifier},
                       {"appVersion", appVersion},
                       {"docks", std::move(list)}};
}

// ---- Request -----------------------------------------------------------------------------------

Pelloray5Request::Pelloray5Request(Uuid requestID, Uuid clientSessionID, std::uint64_t sequence, Pelloray5Date createdAt,
                                   Pelloray5Date expiresAt, std::vector<Uuid> visibleDockIDs,
                                   std::vector<Uuid> hiddenDockIDs)
    : protocolVersion(1), requestID(requestID), clientSessionID(clientSessionID), sequence(sequence),
      createdAt(createdAt), expiresAt(expiresAt), visibleDockIDs(std::move(visibleDockIDs)),
      hiddenDockIDs(std::move(hiddenDockIDs))
{
}

Pelloray5Request Pelloray5Request::fromJson(const json::Value& v, const std::string& path)
{
    // The default constructor presets version 1, but the version in the document replaces it, so a
    // request read back shows what was actually written. The order of the two dates is not
    // checked.
    Pelloray5Request r;
    r.protocolVersion = json::required<std::int64_t>(v, "protocolVersion", path);
    r.requestID = json::required<Uuid>(v, "requestID", path);
    r.clientSessionID = json::required<Uuid>(v, "clientSessionID", path);
    r.sequence = json::required<std::uint64_t>(v, "sequence", path);
    r.createdAt = readDate(v, "createdAt", path);
    r.expiresAt = readDate(v, "expiresAt", path);
    r.visibleDockIDs = json::required<std::vector<Uuid>>(v, "visibleDockIDs", path);
    r.hiddenDockIDs = json::required<std::vector<Uuid>>(v, "hiddenDockIDs", path);
    return r;
}

// Both id lists are written even when empty, since fromJson requires both keys.
json::Value Pelloray5Request::toJson() const
{
    // nlohmann's objects keep their keys sorted, as the mailbox writer requires.
    return json::Value{{"protocolVersion", protocolVersion},
                       {"requestID", requestID.string()},
                       {"clientSessionID", clientSessionID.string()},
                       {"sequence", sequence},
                       {"createdAt", dateValue(createdAt)},
                       {"expiresAt", dateValue(expiresAt)},
                       {"visibleDockIDs", uuidList(visibleDockIDs)},
                       {"hiddenDockIDs", uuidList(hiddenDockIDs)}};
}

// ---- Response ----------------------------------------------------------------------------------

Pelloray5Response Pelloray5Response::fromJson(const json::Value& v, const std::string& path)
{
    // The ids and the sequence are taken as they stand and not compared with any request; matching
    // a response to its request is up to the caller. The four dock lists are independent as well:
    // an id occurring in two of them is kept in both.
    Pelloray5Response r;
    r.protocolVersion = json::required<std::int64_t>(v, "protocolVersion", path);
    r.requestID = json::required<Uuid>(v, "requestID", path);
    r.clientSessionID = json::required<Uuid>(v, "clientSessionID", path);
    r.sequence = json::required<std::uint64_t>(v, "sequence", path);
    r.serverSessionID = json::required<Uuid>(v, "serverSessionID", path);
    r.processedAt = readDate(v, "processedAt", path);
    r.status = readEnum(kStatuses, v, "status", path);
    r.appliedVisibleDockIDs = json::required<std::vector<Uuid>>(v, "appliedVisibleDockIDs", path);
    r.appliedHiddenDockIDs = json::required<std::vector<Uuid>>(v, "appliedHiddenDockIDs", path);
    r.unknownDockIDs = json::required<std::vector<Uuid>>(v, "unknownDockIDs", path);
    r.disabledDockIDs = json::required<std::vector<Uuid>>(v, "disabledDockIDs", path);
    r.message = json::optional<std::string>(v, "message", path);
    r.finalGeneration = json::required<std::uint64_t>(v, "finalGeneration", path);
    return r;
}

json::Value Pelloray5Response::toJson() const
{
    json::Value out{{"protocolVersion", protocolVersion},
                    {"requestID", requestID.string()},
                    {"clientSessionID", clientSessionID.string()},
                    {"sequence", sequence},
                    {"serverSessionID", serverSessionID.string()},
                    {"processedAt", dateValue(processedAt)},
                    {"status", std::string(rawValue(status))},
                    {"appliedVisibleDockIDs", uuidList(appliedVisibleDockIDs)},
                    {"appliedHiddenDockIDs", uuidList(appliedHiddenDockIDs)},
                    {"unknownDockIDs", uuidList(unknownDockIDs)},
                    {"disabledDockIDs", uuidList(disabledDockIDs)},
                    {"finalGeneration", finalGeneration}};
    // Added after the required fields because it alone may be absent; key order does not suffer,
    // as the object sorts its keys.
    putOptional(out, "message", message);
    return out;
}

std::string Pelloray5Response::description() const
{
    std::ostringstream out;
    // The default of 6 significant digits would print processedAt as something like 1.7e+12. With
    // 15, the 13 digits of a present-day time and two decimals remain, as in 1700000000123.25.
    // Integers are not affected.
    out.precision(15);
    out << "Pelloray5Response(protocolVersion: " << protocolVersion << ", requestID: " << requestID.string()
        << ", clientSessionID: " << clientSessionID.string() << ", sequence: " << sequence
        << ", serverSessionID: " << serverSessionID.string() << ", processedAt: " << dateValue(processedAt)
        << ", status: " << rawValue(status) << ", appliedVisibleDockIDs: " << joinIds(appliedVisibleDockIDs)
        << ", appliedHiddenDockIDs: " << joinIds(appliedHiddenDockIDs)
        << ", unknownDockIDs: " << joinIds(unknownDockIDs) << ", disabledDockIDs: " << joinIds(disabledDockIDs)
        << ", message: " << (message ? "\"" + *message + "\"" : std::string("nil"))
        << ", finalGeneration: " << finalGeneration << ")";
    // An absent message shows as nil without quotes and an empty one as "", so the two can be told
    // apart.
    return out.str();
}

} // namespace tarnwick
