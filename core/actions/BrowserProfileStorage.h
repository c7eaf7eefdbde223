#pragma once
// A small list of picked browser profiles, kept in the standard user defaults as a data value
// holding the compact JSON array of its entries. Every operation reads the list afresh; none
// reports an error (an unreadable value reads as an empty list until the next write).
#include "platform/foundation/Date.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Uuid.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {

class StoredBrowserProfile {
public:
    // A new entry with a random id; without a display name it shows the profile's name.
    StoredBrowserProfile(std::string browserPath, std::string profileName,
                         std::optional<std::string> displayName = std::nullopt);

    const platform::Uuid& id() const { return id_; }
    const std::string& browserPath() const { return browserPath_; }
    const std::string& profileName() const { return profileName_; }
    const std::string& displayName() const { return displayName_; }
    const std::optional<platform::Date>& lastUsed() const { return lastUsed_; }

    platform::json::Value toJson() const;
    static StoredBrowserProfile fromJson(const platform::json::Value& value, const std::string& path = {});

    friend bool operator==(const StoredBrowserProfile&, const StoredBrowserProfile&) = default;

private:
    StoredBrowserProfile() = default;
    platform::Uuid id_;
    std::string browserPath_;
    std::string profileName_;
    std::string displayName_;
    std::optional<platform::Date> lastUsed_;
};

class BrowserProfileStorage {
public:
    static constexpr char storageKey[] = "Tarnwick.StoredBrowserProfiles";

    static BrowserProfileStorage& shared();

    // Inserts the entry, or replaces the one with its id in place.
    void saveProfile(const StoredBrowserProfile& profile) const;
    // The entries of that browser path (canonically equal text, nothing else normalised).
    std::vector<StoredBrowserProfile> getProfiles(const std::string& browserPath) const;
    // Removes every entry with the id; writes the list also when nothing was removed.
    void deleteProfile(const platform::Uuid& id) const;
    // Writes an empty list when nothing at all is stored under the key.
    void migrateFromOldSystem() const;

    std::vector<StoredBrowserProfile> loadProfiles() const;
    void persistProfiles(const std::vector<StoredBrowserProfile>& profiles) const;
};

} // namespace tarnwick::core
