// Temporary bodies so dependants link while the real ones are written.
#include "platform/foundation/Base64.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"

namespace tarnwick::platform {
AllowedCharacters AllowedCharacters::of(std::string_view) { return {}; }
AllowedCharacters AllowedCharacters::urlQueryAllowed() { return {}; }
AllowedCharacters AllowedCharacters::urlPathAllowed() { return {}; }
AllowedCharacters AllowedCharacters::urlFragmentAllowed() { return {}; }
AllowedCharacters AllowedCharacters::urlHostAllowed() { return {}; }
AllowedCharacters AllowedCharacters::urlUserAllowed() { return {}; }
AllowedCharacters AllowedCharacters::urlPasswordAllowed() { return {}; }
AllowedCharacters AllowedCharacters::unreserved() { return {}; }
AllowedCharacters AllowedCharacters::removing(std::string_view) const { return *this; }
AllowedCharacters AllowedCharacters::adding(std::string_view) const { return *this; }
std::string percentEncode(std::string_view t, const AllowedCharacters&) { return std::string(t); }
std::optional<std::string> percentDecode(std::string_view t) { return std::string(t); }
std::optional<Url> Url::parse(std::string_view) { return std::nullopt; }
Url Url::fileURL(const std::filesystem::path&, bool) { return {}; }
std::optional<std::string> Url::host() const { return {}; }
std::optional<int> Url::port() const { return {}; }
std::optional<std::string> Url::user() const { return {}; }
std::string Url::path() const { return {}; }
std::optional<std::string> Url::query() const { return {}; }
std::optional<std::string> Url::fragment() const { return {}; }
std::vector<QueryItem> Url::queryItems() const { return {}; }
Url Url::withQueryItems(const std::vector<QueryItem>&) const { return *this; }
std::string Url::encodeQueryItems(const std::vector<QueryItem>&) { return {}; }
std::string Url::lastPathComponent() const { return {}; }
bool Url::isFileURL() const { return false; }
bool Url::hasDirectoryPath() const { return false; }
std::filesystem::path Url::filePath() const { return {}; }
Url Url::standardizedFileURL() const { return *this; }
Url Url::appendingPathComponent(std::string_view, bool) const { return *this; }
std::string standardizedPath(std::string_view p) { return std::string(p); }
Uuid Uuid::generate() { return {}; }
std::optional<Uuid> Uuid::parse(std::string_view) { return std::nullopt; }
std::string Uuid::string() const { return {}; }
std::string Uuid::lowercaseString() const { return {}; }
bool Uuid::isNil() const { return true; }
std::string nfc(std::string_view t) { return std::string(t); }
std::string nfd(std::string_view t) { return std::string(t); }
bool equalCanonical(std::string_view a, std::string_view b) { return a == b; }
std::string lowercased(std::string_view t) { return std::string(t); }
std::string uppercased(std::string_view t) { return std::string(t); }
bool caseInsensitiveEquals(std::string_view a, std::string_view b) { return a == b; }
std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) { return a <=> b; }
std::string trimmed(std::string_view t) { return std::string(t); }
bool isValidUtf8(std::string_view) { return true; }
std::string base64Encode(std::span<const std::uint8_t>) { return {}; }
std::string base64Encode(std::string_view) { return {}; }
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view) { return std::nullopt; }
std::optional<std::string> base64DecodeToString(std::string_view) { return std::nullopt; }
double referenceDateSeconds(Date) { return 0; }
Date dateFromReferenceSeconds(double) { return {}; }
double unixSeconds(Date) { return 0; }
Date dateFromUnixSeconds(double) { return {}; }
std::string JsonError::message() const { return detail; }
JsonDecodingError::JsonDecodingError(JsonError e) : std::runtime_error(e.message()), error_(std::move(e)) {}
namespace json {
Expected<Value, JsonError> parse(std::string_view) { return Value(); }
const Value::object_t& object(const Value& v, const std::string&) { return v.get_ref<const Value::object_t&>(); }
namespace detail {
void fail(JsonErrorKind k, const std::string& p, const std::string& d) { throw JsonDecodingError(JsonError{k, p, d}); }
std::string typeName(const Value& v) { return v.type_name(); }
std::string joinKey(const std::string& p, std::string_view k) { return p + "." + std::string(k); }
std::string joinIndex(const std::string& p, std::size_t i) { return p + "[" + std::to_string(i) + "]"; }
}
}
}
std::size_t std::hash<tarnwick::platform::Uuid>::operator()(const tarnwick::platform::Uuid&) const noexcept { return 0; }
