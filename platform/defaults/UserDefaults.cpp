#include "platform/defaults/UserDefaults.h"

namespace tarnwick::platform {

class UserDefaults::Domain {
public:
    std::string name;
};

std::string DefaultsError::message() const { return detail; }
std::string UserDefaults::standardDomain() { return "com.ovrin.Tarnwick"; }
void UserDefaults::setStandardDomain(std::optional<std::string>) {}
UserDefaults UserDefaults::standard() { return UserDefaults(standardDomain()); }
std::optional<UserDefaults> UserDefaults::suite(const std::string& name) { return UserDefaults(name); }
UserDefaults::UserDefaults(const std::string& domainName) : domain_(std::make_shared<Domain>(Domain{domainName})) {}
UserDefaults::UserDefaults(std::shared_ptr<Domain> domain) : domain_(std::move(domain)) {}
const std::string& UserDefaults::domain() const { return domain_->name; }
std::filesystem::path UserDefaults::file() const { return {}; }
std::optional<PlistValue> UserDefaults::objectForKey(const std::string&) const { return std::nullopt; }
bool UserDefaults::boolForKey(const std::string&) const { return false; }
std::optional<std::string> UserDefaults::stringForKey(const std::string&) const { return std::nullopt; }
std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(const std::string&) const { return std::nullopt; }
std::int64_t UserDefaults::integerForKey(const std::string&) const { return 0; }
double UserDefaults::doubleForKey(const std::string&) const { return 0; }
std::optional<PlistData> UserDefaults::dataForKey(const std::string&) const { return std::nullopt; }
std::optional<PlistDictionary> UserDefaults::dictionaryForKey(const std::string&) const { return std::nullopt; }
std::optional<PlistArray> UserDefaults::arrayForKey(const std::string&) const { return std::nullopt; }
PlistDictionary UserDefaults::dictionaryRepresentation() const { return {}; }
bool UserDefaults::set(const std::string&, const PlistValue&) const { return false; }
bool UserDefaults::setValues(const PlistDictionary&) const { return false; }
bool UserDefaults::removeObject(const std::string&) const { return false; }
bool UserDefaults::removePersistentDomain() const { return false; }
bool UserDefaults::synchronize() const { return false; }
std::optional<DefaultsError> UserDefaults::error() const { return std::nullopt; }

} // namespace tarnwick::platform
