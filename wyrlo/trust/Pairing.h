#pragma once
// The values of one pairing: the shared credential, the consumer's identity and the saved grant,
// with their JSON form and validation rules. Decoding checks types only; readers call validate().
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/foundation/Uuid.h"

namespace tarnwick::wyrlo {

struct AppIdentity {
    std::string bundleID;
    std::string teamID;

    platform::json::Value toJson() const;
    static AppIdentity fromJson(const platform::json::Value& v, const std::string& path = {});
    friend bool operator==(const AppIdentity&, const AppIdentity&) = default;
};

class PairingCredential {
public:
    static constexpr std::size_t secretBytes = 32;

    // The plain form: no check (decoding and freshly derived secrets).
    PairingCredential(platform::Uuid id, std::vector<std::uint8_t> secret);
    // The checking form: invalidInvitation unless the secret has 32 bytes.
    static PairingCredential checked(platform::Uuid id, std::vector<std::uint8_t> secret);
    // A random id and 32 random bytes; credentialStorage when the generator fails.
    static PairingCredential generate();

    PairingCredential(const PairingCredential&) = default;
    PairingCredential(PairingCredential&&) noexcept = default;
    PairingCredential& operator=(const PairingCredential&) = default;
    PairingCredential& operator=(PairingCredential&&) noexcept = default;
    // The secret's bytes are wiped, not just freed.
    ~PairingCredential();

    const platform::Uuid& id() const { return id_; }
    const std::vector<std::uint8_t>& secret() const { return secret_; }

    // invalidInvitation unless the secret has exactly 32 bytes.
    void validate() const;

    platform::json::Value toJson() const;
    static PairingCredential fromJson(const platform::json::Value& v, const std::string& path = {});

    // Never shows the id or the secret.
    static constexpr std::string_view description = "PairingCredential(<redacted>)";

    friend bool operator==(const PairingCredential&, const PairingCredential&) = default;

private:
    platform::Uuid id_;
    std::vector<std::uint8_t> secret_;
};

std::ostream& operator<<(std::ostream& os, const PairingCredential&);
void PrintTo(const PairingCredential&, std::ostream* os);

struct PairingRecord {
    PairingCredential credential;
    std::string providerBundleID;
    std::optional<std::string> label;
    std::optional<platform::Uuid> replacesID;
    std::set<std::string> scopes;
    std::optional<AppIdentity> consumerIdentity;

    bool hasScope(std::string_view scope) const { return scopes.contains(std::string(scope)); }
    // invalidInvitation for the secret, then invalidMessage for the first broken rule.
    void validate() const;

    platform::json::Value toJson() const;
    static PairingRecord fromJson(const platform::json::Value& v, const std::string& path = {});

    friend bool operator==(const PairingRecord&, const PairingRecord&) = default;
};

void PrintTo(const PairingRecord&, std::ostream* os);

bool isValidBundleID(std::string_view text);
bool isValidTeamID(std::string_view text);
bool isAllowedBundleID(std::string_view bundleID, const std::optional<std::set<std::string>>& allowList);

} // namespace tarnwick::wyrlo
