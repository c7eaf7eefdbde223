/*
 * Turns a list of pairing records into JSON text and back. Decoding checks the size in bytes
 * before parsing, then the version, then the records as a group. Encoding makes no checks, so a
 * list must pass validate first if its text is to decode again.
 */
#include "wyrlo/trust/IntegrationArchive.h"

#include <set>

#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo {

namespace json = platform::json;

void IntegrationArchive::validate(const std::vector<PairingRecord>& records)
{
    if (records.size() > maximumRecords)
        throw WyrloError(WyrloError::Case::credentialStorage);
    // Repeated ids collapse in the set: three records with two distinct ids give 2 against 3 and
    // are refused.
    std::set<platform::Uuid> ids;
    for (const auto& r : records)
        ids.insert(r.credential.id());
    if (ids.size() != records.size())
        throw WyrloError(WyrloError::Case::credentialStorage);
    for (const auto& r : records)
        r.validate();
}

std::vector<PairingRecord> IntegrationArchive::decode(std::string_view bytes)
{
    if (bytes.size() > maximumBytes)
        throw WyrloError(WyrloError::Case::credentialStorage);
    auto decoded = json::decode(bytes, [](const json::Value& v) {
        auto version = json::required<std::int64_t>(v, "version");
        auto records = json::required<std::vector<PairingRecord>>(v, "records");
        return std::make_pair(version, std::move(records));
    });
    // Failed parsing and a version other than 2 end in the same error.
    if (!decoded || decoded->first != 2)
        throw WyrloError(WyrloError::Case::credentialStorage);
    validate(decoded->second);
    return std::move(decoded->second);
}

std::string IntegrationArchive::encode(const std::vector<PairingRecord>& records)
{
    json::Value list = json::Value::array();
    for (const auto& r : records)
        list.push_back(r.toJson());
    json::Value archive = json::Value::object();
    archive["version"] = 2;
    archive["records"] = std::move(list);
    return archive.dump();
}

} // namespace tarnwick::wyrlo
