#pragma once
// What a provider application serves, as its bundle's contract file declares it: the contract's
// identity and its action identifiers in document order. Types and events are not kept.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Json.h"
#include "wyrlo/contracts/ContractSchema.h"

namespace tarnwick::wyrlo {

struct ProviderManifest {
    std::int64_t schemaVersion = 0;
    std::string contractID;
    std::string contractVersion;
    std::vector<std::string> actions;

    friend bool operator==(const ProviderManifest&, const ProviderManifest&) = default;

    // The contract file's bytes through the strict contract loader (size, keys, types, full
    // validation); throws its ContractDiagnostic.
    static ProviderManifest load(std::string_view bytes)
    {
        auto schema = ContractSchema::load(bytes);
        ProviderManifest manifest{schema.schemaVersion, std::move(schema.contractID),
                                  std::move(schema.contractVersion), {}};
        manifest.actions.reserve(schema.actions.size());
        for (auto& action : schema.actions)
            manifest.actions.push_back(std::move(action.id));
        return manifest;
    }

    platform::json::Value toJson() const
    {
        return platform::json::Value{{"schemaVersion", schemaVersion},
                                     {"contractID", contractID},
                                     {"contractVersion", contractVersion},
                                     {"actions", actions}};
    }

    static ProviderManifest fromJson(const platform::json::Value& v, const std::string& path = {})
    {
        namespace json = platform::json;
        return {json::required<std::int64_t>(v, "schemaVersion", path),
                json::required<std::string>(v, "contractID", path),
                json::required<std::string>(v, "contractVersion", path),
                json::required<std::vector<std::string>>(v, "actions", path)};
    }
};

} // namespace tarnwick::wyrlo
