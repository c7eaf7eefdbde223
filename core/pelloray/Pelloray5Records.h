#pragma once
// The documents of the version-5 mailbox: Pelloray's snapshot (with its docks and their items),
// this application's request, and Pelloray's response.
//
// Keys are the field names; UUIDs are written upper case and read in either case; dates are
// numbers of milliseconds since 1970. Reading fails for the whole document on a missing or null
// required key, a value of another type, a number outside its field's range, a malformed UUID or
// an enumeration text outside its raw texts; unknown keys are ignored.
#include "platform/foundation/Expected.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Uuid.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

using Pelloray5Date = std::chrono::system_clock::time_point;

struct Pelloray5PublishedItem {
    enum class Kind { application, file, folder, widget, system };

    platform::Uuid id;
    std::string name;
    Kind kind = Kind::application;
    std::optional<std::string> bundleID;
    std::optional<std::string> path;
    std::optional<std::string> iconSymbolName;

    static Pelloray5PublishedItem fromJson(const platform::json::Value& v, const std::string& path = {});
    platform::json::Value toJson() const;
    friend bool operator==(const Pelloray5PublishedItem&, const Pelloray5PublishedItem&) = default;
};

struct Pelloray5Dock {
    enum class Position { left, right, bottom, top };

    platform::Uuid id;
    std::string name;
    bool isVisible = false;
    std::optional<Position> position;
    std::vector<Pelloray5PublishedItem> items;

    static Pelloray5Dock fromJson(const platform::json::Value& v, const std::string& path = {});
    platform::json::Value toJson() const;
    friend bool operator==(const Pelloray5Dock&, const Pelloray5Dock&) = default;
};

struct Pelloray5Snapshot {
    std::int64_t protocolVersion = 0;
    std::uint64_t generation = 0;
    platform::Uuid serverSessionID;
    std::int32_t processID = 0;
    Pelloray5Date writtenAt;
    std::string bundleIdentifier;
    std::string appVersion;
    std::vector<Pelloray5Dock> docks;

    static Pelloray5Snapshot fromJson(const platform::json::Value& v, const std::string& path = {});
    platform::json::Value toJson() const;
    friend bool operator==(const Pelloray5Snapshot&, const Pelloray5Snapshot&) = default;
};

struct Pelloray5Request {
    std::int64_t protocolVersion = 1;
    platform::Uuid requestID;
    platform::Uuid clientSessionID;
    std::uint64_t sequence = 0;
    Pelloray5Date createdAt;
    Pelloray5Date expiresAt;
    std::vector<platform::Uuid> visibleDockIDs;
    std::vector<platform::Uuid> hiddenDockIDs;

    Pelloray5Request() = default;
    // A request of this client: protocol version 1.
    Pelloray5Request(platform::Uuid requestID, platform::Uuid clientSessionID, std::uint64_t sequence,
                     Pelloray5Date createdAt, Pelloray5Date expiresAt, std::vector<platform::Uuid> visibleDockIDs,
                     std::vector<platform::Uuid> hiddenDockIDs);

    static Pelloray5Request fromJson(const platform::json::Value& v, const std::string& path = {});
    platform::json::Value toJson() const;
    friend bool operator==(const Pelloray5Request&, const Pelloray5Request&) = default;
};

struct Pelloray5Response {
    enum class Status { applied, partiallyApplied, rejected, duplicate };

    std::int64_t protocolVersion = 0;
    platform::Uuid requestID;
    platform::Uuid clientSessionID;
    std::uint64_t sequence = 0;
    platform::Uuid serverSessionID;
    Pelloray5Date processedAt;
    Status status = Status::applied;
    std::vector<platform::Uuid> appliedVisibleDockIDs;
    std::vector<platform::Uuid> appliedHiddenDockIDs;
    std::vector<platform::Uuid> unknownDockIDs;
    std::vector<platform::Uuid> disabledDockIDs;
    std::optional<std::string> message;
    std::uint64_t finalGeneration = 0;

    static Pelloray5Response fromJson(const platform::json::Value& v, const std::string& path = {});
    platform::json::Value toJson() const;
    // Every field with its value, on one line.
    std::string description() const;
    friend bool operator==(const Pelloray5Response&, const Pelloray5Response&) = default;
};

std::string_view rawValue(Pelloray5PublishedItem::Kind kind);
std::string_view rawValue(Pelloray5Dock::Position position);
std::string_view rawValue(Pelloray5Response::Status status);
std::optional<Pelloray5PublishedItem::Kind> pelloray5KindFromRawValue(std::string_view text);
std::optional<Pelloray5Dock::Position> pelloray5PositionFromRawValue(std::string_view text);
std::optional<Pelloray5Response::Status> pelloray5StatusFromRawValue(std::string_view text);

// A hash that agrees with == (it covers the record's written form).
template<class Record>
std::size_t pelloray5Hash(const Record& record)
{
    return std::hash<std::string>{}(record.toJson().dump());
}

// Reading and writing whole documents; dates as milliseconds since 1970.
template<class Record>
Expected<Record, platform::JsonError> decodePelloray5(std::string_view text)
{
    return platform::json::decodeAs<Record>(text);
}
// Compact JSON with the keys in ascending order.
template<class Record>
std::string encodePelloray5(const Record& record)
{
    return record.toJson().dump();
}

} // namespace tarnwick
