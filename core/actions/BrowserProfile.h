#pragma once
// One profile of a browser installed on the Mac, as discovery finds it. Every construction draws
// a new id, so two records built from the same data are never equal; only copies are.
#include "platform/foundation/Date.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Uuid.h"

#include <cstddef>
#include <optional>
#include <string>

namespace tarnwick::core {

class BrowserProfile {
public:
    BrowserProfile(std::string directory, std::string displayName, std::optional<std::string> path,
                   std::optional<std::string> avatarIcon, bool isActive, std::optional<platform::Date> creationTime,
                   std::optional<platform::Date> lastActiveTime, bool isDefault);
    static BrowserProfile from(std::string directory, std::string displayName, std::optional<std::string> path,
                               std::optional<std::string> avatarIcon, bool isActive,
                               std::optional<platform::Date> creationTime,
                               std::optional<platform::Date> lastActiveTime, bool isDefault);

    const platform::Uuid& id() const { return id_; }
    // The folder name inside the browser's data folder ("Profile 1"); for Firefox the profile's
    // name. This is what the browser is started with.
    const std::string& directory() const { return directory_; }
    const std::string& displayName() const { return displayName_; }
    const std::optional<std::string>& path() const { return path_; }
    void setPath(std::optional<std::string> path) { path_ = std::move(path); }
    const std::optional<std::string>& avatarIcon() const { return avatarIcon_; }
    bool isActive() const { return isActive_; }
    const std::optional<platform::Date>& creationTime() const { return creationTime_; }
    const std::optional<platform::Date>& lastActiveTime() const { return lastActiveTime_; }
    bool isDefault() const { return isDefault_; }

    // Keys equal the field names; absent optionals are left out; dates as seconds since 2001.
    platform::json::Value toJson() const;
    static BrowserProfile fromJson(const platform::json::Value& value, const std::string& path = {});

    friend bool operator==(const BrowserProfile&, const BrowserProfile&) = default;
    std::size_t hash() const;

private:
    BrowserProfile() = default;
    platform::Uuid id_;
    std::string directory_;
    std::string displayName_;
    std::optional<std::string> path_;
    std::optional<std::string> avatarIcon_;
    bool isActive_ = false;
    std::optional<platform::Date> creationTime_;
    std::optional<platform::Date> lastActiveTime_;
    bool isDefault_ = false;
};

} // namespace tarnwick::core

template<>
struct std::hash<tarnwick::core::BrowserProfile> {
    std::size_t operator()(const tarnwick::core::BrowserProfile& p) const noexcept { return p.hash(); }
};
