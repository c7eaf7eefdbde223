/*
 * Holds one browser profile as a value and converts it to and from JSON. Writing and reading
 * mirror each other: unset optional members are left out, and their absence reads back as unset. A
 * hash over the whole value, id included, lets profiles serve in hashed containers.
 */
#include "core/actions/BrowserProfile.h"

#include <functional>

namespace tarnwick::core {

namespace json = platform::json;

// Generates a new id each time, so two profiles built from the same arguments still differ in id;
// only fromJson restores an earlier one.
BrowserProfile::BrowserProfile(std::string directory, std::string displayName, std::optional<std::string> path,
                               std::optional<std::string> avatarIcon, bool isActive,
                               std::optional<platform::Date> creationTime,
                               std::optional<platform::Date> lastActiveTime, bool isDefault)
    : id_(platform::Uuid::generate()), directory_(std::move(directory)), displayName_(std::move(displayName)),
      path_(std::move(path)), avatarIcon_(std::move(avatarIcon)), isActive_(isActive), creationTime_(creationTime),
      lastActiveTime_(lastActiveTime), isDefault_(isDefault)
{
}

BrowserProfile BrowserProfile::from(std::string directory, std::string displayName, std::optional<std::string> path,
                                    std::optional<std::string> avatarIcon, bool isActive,
                                    std::optional<platform::Date> creationTime,
                                    std::optional<platform::Date> lastActiveTime, bool isDefault)
{
    return BrowserProfile(std::move(directory), std::move(displayName), std::move(path), std::move(avatarIcon),
                          isActive, creationTime, lastActiveTime, isDefault);
}

json::Value BrowserProfile::toJson() const
{
    json::Value v = json::Value::object();
    v["id"] = id_.string();
    v["directory"] = directory_;
    v["displayName"] = displayName_;
    if (path_)
        v["path"] = *path_;
    if (avatarIcon_)
        v["avatarIcon"] = *avatarIcon_;
    v["isActive"] = isActive_;
    // Dates are stored as seconds counted from the platform's reference date, and fromJson must
    // read them on the same scale.
    if (creationTime_)
        v["creationTime"] = platform::referenceDateSeconds(*creationTime_);
    if (lastActiveTime_)
        v["lastActiveTime"] = platform::referenceDateSeconds(*lastActiveTime_);
    v["isDefault"] = isDefault_;
    return v;
}

// Starts from an empty profile and overwrites each member. A missing required member throws, and
// path tells the error where in the enclosing JSON this profile sits.
BrowserProfile BrowserProfile::fromJson(const json::Value& value, const std::string& path)
{
    BrowserProfile p;
    p.id_ = json::required<platform::Uuid>(value, "id", path);
    p.directory_ = json::required<std::string>(value, "directory", path);
    p.displayName_ = json::required<std::string>(value, "displayName", path);
    p.path_ = json::optional<std::string>(value, "path", path);
    p.avatarIcon_ = json::optional<std::string>(value, "avatarIcon", path);
    p.isActive_ = json::required<bool>(value, "isActive", path);
    p.creationTime_ = json::optional<platform::Date>(value, "creationTime", path);
    p.lastActiveTime_ = json::optional<platform::Date>(value, "lastActiveTime", path);
    p.isDefault_ = json::required<bool>(value, "isDefault", path);
    return p;
}

std::size_t BrowserProfile::hash() const
{
    std::size_t h = 0;
    // Shifting the running value into each step makes the order count, so swapping directory and
    // display name normally gives another hash.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    auto mixOptional = [&](const auto& o, auto hashValue) {
        // Mixing in the presence flag keeps neighbouring optionals apart: a path "a" without an
        // icon feeds 1, hash("a"), 0, while an icon "a" without a path feeds 0, 1, hash("a").
        mix(o.has_value());
        if (o)
            mix(hashValue(*o));
    };
    auto dateHash = [](platform::Date d) { return std::hash<long long>{}(d.time_since_epoch().count()); };
    // Equal profiles must hash alike, so a member that equality ignores must not be mixed in here.
    // The result suits containers in memory, not storage, as std::hash values may change between
    // runs.
    mix(std::hash<platform::Uuid>{}(id_));
    mix(std::hash<std::string>{}(directory_));
    mix(std::hash<std::string>{}(displayName_));
    mixOptional(path_, std::hash<std::string>{});
    mixOptional(avatarIcon_, std::hash<std::string>{});
    mix(isActive_);
    mixOptional(creationTime_, dateHash);
    mixOptional(lastActiveTime_, dateHash);
    mix(isDefault_);
    return h;
}

} // namespace tarnwick::core
