#pragma once
// The grants of one role kept as one Keychain item: service = the role's service, account
// "paired-integration", access group = the application's own application identifier. The item's
// data is the grant archive. Never unlocks and never prompts: a locked keyring is credentialLocked.
// Every call passes through KeychainOperations with a deadline of 10 seconds.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/keychain/Keychain.h"
#include "wyrlo/trust/IntegrationStore.h"
#include "wyrlo/trust/KeychainOperations.h"

namespace tarnwick::wyrlo {

// What the running application's signature says about itself, once its certificate chain has
// been checked against "anchor apple generic". Tests replace it.
struct SelfSigningInformation {
    std::string identifier;
    std::string teamIdentifier;
    // The entitlements; nullopt when they are not a dictionary with string keys.
    std::optional<platform::json::Value> entitlements;
};

class SelfSigningCheck {
public:
    virtual ~SelfSigningCheck() = default;
    // nullopt when the application carries no valid signature.
    virtual std::optional<SelfSigningInformation> check() const = 0;
    // The check of the running process (platform/codesign).
    static std::shared_ptr<SelfSigningCheck> running();
};

// Keychain statuses as outcomes: 0 success (no throw); -34018 credentialConfiguration; -25308 and
// -25293 credentialLocked; anything else (-25291, no Secret Service, included) credentialStorage.
void throwKeychainStatus(platform::OSStatus status);

class CredentialStore final : public IntegrationPersistence {
public:
    static constexpr std::string_view account = "paired-integration";
    static constexpr double deadlineSeconds = 10;
    static constexpr std::size_t maximumServiceBytes = 1024;

    // The two roles' services.
    static constexpr std::string_view consumerService = "com.ovrin.Tarnwick.wyrlo.consumer";
    static constexpr std::string_view providerService = "com.ovrin.Tarnwick.wyrlo.provider";

    explicit CredentialStore(std::string service, std::shared_ptr<SelfSigningCheck> signing = nullptr,
                             platform::Keychain* keychain = nullptr,
                             std::shared_ptr<KeychainOperations> operations = nullptr);

    const std::string& service() const { return service_; }

    // The records (none without an item); credentialConfiguration, credentialLocked,
    // credentialOperationPending, credentialStorage, or the archive's errors.
    asio::awaitable<std::vector<PairingRecord>> load() override;
    // Validates and encodes the whole list (credentialStorage over 131072 bytes, before any
    // Keychain call), then updates the item or adds it.
    asio::awaitable<void> save(std::vector<PairingRecord> records) override;
    // Removes the item; no item is success.
    asio::awaitable<void> remove();

    // The application identifier entitlement ("<prefix>.<identifier>"); credentialConfiguration
    // for a bad service name, a failed self check, or a missing or malformed entitlement.
    static std::string resolveAccessGroup(std::string_view service, const SelfSigningCheck& signing);
    // "data-protection:<bytes of group>:<group>:<service>".
    static std::string operationKey(std::string_view accessGroup, std::string_view service);

private:
    platform::GenericPasswordQuery baseQuery(const std::string& accessGroup) const;

    std::string service_;
    std::shared_ptr<SelfSigningCheck> signing_;
    platform::Keychain* keychain_;
    std::shared_ptr<KeychainOperations> operations_;
};

} // namespace tarnwick::wyrlo
