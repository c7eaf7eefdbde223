/*
 * Keeps saved browser profiles as one JSON array under a single key of the standard defaults. Each
 * save or delete loads the whole list, changes it in memory and writes it all back. Entries are
 * identified by their id, and data that is missing or cannot be decoded loads as an empty list.
 */
#include "core/actions/BrowserProfileStorage.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"

namespace tarnwick::core {

namespace json = platform::json;

StoredBrowserProfile::StoredBrowserProfile(std::string browserPath, std::string profileName,
                                           std::optional<std::string> displayName)
    : id_(platform::Uuid::generate()), browserPath_(std::move(browserPath)), profileName_(std::move(profileName))
{
    // Falls back to the member, because the profileName parameter has already been moved from in
    // the initialiser list.
    displayName_ = displayName ? std::move(*displayName) : profileName_;
}

json::Value StoredBrowserProfile::toJson() const
{
    json::Value v = json::Value::object();
    v["id"] = id_.string();
    v["browserPath"] = browserPath_;
    v["profileName"] = profileName_;
    v["displayName"] = displayName_;
    // The key is left out when the profile was never used, which is why fromJson reads it as
    // optional. The keys here and there must stay the same.
    if (lastUsed_)
        v["lastUsed"] = platform::referenceDateSeconds(*lastUsed_);
    return v;
}

StoredBrowserProfile StoredBrowserProfile::fromJson(const json::Value& value, const std::string& path)
{
    StoredBrowserProfile p;
    // Takes the stored id in place of a new one, so that a later saveProfile finds the entry it
    // came from.
    p.id_ = json::required<platform::Uuid>(value, "id", path);
    p.browserPath_ = json::required<std::string>(value, "browserPath", path);
    p.profileName_ = json::required<std::string>(value, "profileName", path);
    p.displayName_ = json::required<std::string>(value, "displayName", path);
    p.lastUsed_ = json::optional<platform::Date>(value, "lastUsed", path);
    return p;
}

BrowserProfileStorage& BrowserProfileStorage::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<BrowserProfileStorage> storage;
    return *storage;
}

std::vector<StoredBrowserProfile> BrowserProfileStorage::loadProfiles() const
{
    auto data = platform::UserDefaults::standard().dataForKey(storageKey);
    if (!data)
        return {};
    std::string text(data->begin(), data->end());
    auto decoded = json::decodeAs<std::vector<StoredBrowserProfile>>(text);
    if (!decoded)
        return {};
    return std::move(*decoded);
}

void BrowserProfileStorage::persistProfiles(const std::vector<StoredBrowserProfile>& profiles) const
{
    json::Value array = json::Value::array();
    for (const auto& p : profiles)
        array.push_back(p.toJson());
    // The text is built completely before the defaults are touched, so a failed encoding leaves
    // the previously stored list in place.
    std::string text;
    try {
        text = array.dump();
    } catch (const std::exception&) {
        return; // not encodable (text that is no UTF-8): nothing is written
    }
    // Stored as raw data rather than as a string, because loadProfiles asks for data under this
    // key.
    platform::UserDefaults::standard().set(storageKey, platform::PlistData(text.begin(), text.end()));
}

void BrowserProfileStorage::saveProfile(const StoredBrowserProfile& profile) const
{
    auto list = loadProfiles();
    bool replaced = false;
    for (auto& entry : list) {
        // Only the id is compared. An edited profile keeps its position in the list, and two
        // profiles with the same browser and name but different ids both stay.
        if (entry.id() == profile.id()) {
            entry = profile;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        list.push_back(profile);
    persistProfiles(list);
}

std::vector<StoredBrowserProfile> BrowserProfileStorage::getProfiles(const std::string& browserPath) const
{
    std::vector<StoredBrowserProfile> out;
    // The loop owns the freshly loaded list, so matching entries can be moved out of it.
    for (auto& entry : loadProfiles())
        if (platform::equalCanonical(entry.browserPath(), browserPath))
            out.push_back(std::move(entry));
    return out;
}

void BrowserProfileStorage::deleteProfile(const platform::Uuid& id) const
{
    auto list = loadProfiles();
    // An unknown id removes nothing, and the list is written back all the same.
    std::erase_if(list, [&](const StoredBrowserProfile& p) { return p.id() == id; });
    persistProfiles(list);
}

void BrowserProfileStorage::migrateFromOldSystem() const
{
    // Any value under the key, of whatever type, counts as done, so repeated calls change nothing.
    // Otherwise an empty list is stored; no older data is read.
    if (platform::UserDefaults::standard().objectForKey(storageKey))
        return;
    persistProfiles({});
}

} // namespace tarnwick::core
