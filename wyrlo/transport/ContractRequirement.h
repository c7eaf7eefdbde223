#pragma once
// What a client demands of a provider's contract: its own copy of the contract, the action and
// event ids it needs and the lowest provider minor it accepts. The payload of "wyrlo.negotiate".
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "wyrlo/contracts/ContractSchema.h"
#include "wyrlo/transport/JSONValue.h"

namespace tarnwick::wyrlo {

class ContractRequirement {
public:
    static constexpr std::size_t maximumRequiredIds = 128;

    // Absent sets become every action id / every event id of the schema; given sets, even
    // empty ones, are kept. Never fails.
    explicit ContractRequirement(ContractSchema schema, std::optional<std::set<std::string>> actions = std::nullopt,
                                 std::optional<std::set<std::string>> events = std::nullopt,
                                 std::int64_t minimumMinor = 0);

    const ContractSchema& schema() const { return schema_; }
    const std::set<std::string>& actions() const { return actions_; }
    const std::set<std::string>& events() const { return events_; }
    std::int64_t minimumMinor() const { return minimumMinor_; }

    // invalidMessage (WyrloError) beyond 128 required actions or events; then the compatibility
    // findings against the provider's contract. An invalid schema throws its ContractDiagnostic.
    std::vector<ContractDiagnostic> diagnostics(const ContractSchema& provider) const;

    // JSON form: {"schema", "actions", "events", "minimumMinor"}, all four required.
    platform::json::Value toJson() const;
    static ContractRequirement fromJson(const platform::json::Value& value, const std::string& path = {});
    JSONValue payload() const { return JSONValue::encoding(*this); }

    friend bool operator==(const ContractRequirement&, const ContractRequirement&) = default;

private:
    ContractSchema schema_;
    std::set<std::string> actions_;
    std::set<std::string> events_;
    std::int64_t minimumMinor_ = 0;
};

// Whether one value is a valid value of one type expression of a contract. Only the server
// uses it, on its own contract.
namespace ContractValueValidator {
// Returns when valid; throws WyrloError invalidMessage at the first mismatch.
void validate(const JSONValue& value, std::string_view type, const ContractSchema& schema);
} // namespace ContractValueValidator

} // namespace tarnwick::wyrlo
