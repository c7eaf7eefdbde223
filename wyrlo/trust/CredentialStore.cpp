/*
 * Stores the pairing records as one generic password item in the keychain. load, save and remove
 * take the same path: they derive the access group from the running program's own signature, build
 * the query for the item, and hand a closure to KeychainOperations under a key for that group and
 * service, with a deadline. The closures capture the query by value and the keychain as a raw
 * pointer, not the store, so the keychain must outlive any work still running. Keychain statuses
 * turn into WyrloErrors inside the closure.
 */
#include "wyrlo/trust/CredentialStore.h"

#include "platform/codesign/CodeSigning.h"
#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo {

namespace {

// Reads the identity of the running process itself. Any failed step gives nullopt, which
// resolveAccessGroup reports as credentialConfiguration.
class RunningSelfSigningCheck final : public SelfSigningCheck {
public:
    std::optional<SelfSigningInformation> check() const override
    {
        namespace codesign = platform::codesign;
        auto self = codesign::GuestCode::self();
        if (!self)
            return std::nullopt;
        // Satisfied only by code whose certificate chain leads to Apple, so an ad hoc signed build
        // gets no information and hence no access group.
        auto requirement = codesign::Requirement::compile("anchor apple generic");
        if (!requirement)
            return std::nullopt;
        auto info = self->checkValidity(&*requirement);
        if (!info)
            return std::nullopt;
        SelfSigningInformation out{info->identifier, info->teamIdentifier, std::nullopt};
        if (info->entitlements.is_object())
            out.entitlements = info->entitlements;
        return out;
    }
};

} // namespace

std::shared_ptr<SelfSigningCheck> SelfSigningCheck::running()
{
    return std::make_shared<RunningSelfSigningCheck>();
}

// Returns only for success. The cases have no break, so they rely on fail never returning. A
// missing item would land in credentialStorage; callers for whom it is normal must handle it
// first.
void throwKeychainStatus(platform::OSStatus status)
{
    switch (status) {
    case platform::errSecSuccess:
        return;
    case platform::errSecMissingEntitlement:
        fail(WyrloError::Case::credentialConfiguration);
    case platform::errSecInteractionNotAllowed:
    case platform::errSecAuthFailed:
        fail(WyrloError::Case::credentialLocked);
    default:
        fail(WyrloError::Case::credentialStorage);
    }
}

// A null argument selects the process-wide default. The keychain pointer is not owned.
CredentialStore::CredentialStore(std::string service, std::shared_ptr<SelfSigningCheck> signing,
                                 platform::Keychain* keychain, std::shared_ptr<KeychainOperations> operations)
    : service_(std::move(service)),
      signing_(signing ? std::move(signing) : SelfSigningCheck::running()),
      keychain_(keychain ? keychain : &platform::Keychain::shared()),
      operations_(operations ? std::move(operations) : KeychainOperations::shared())
{
}

// Derives the group from the signed entitlements instead of taking it from a caller, and refuses
// whatever does not match the signing identifier.
std::string CredentialStore::resolveAccessGroup(std::string_view service, const SelfSigningCheck& signing)
{
    if (service.empty() || service.size() > maximumServiceBytes || service.find('\0') != std::string_view::npos)
        fail(WyrloError::Case::credentialConfiguration);
    auto info = signing.check();
    if (!info || info->identifier.empty() || info->teamIdentifier.empty() || !info->entitlements ||
        !info->entitlements->is_object())
        fail(WyrloError::Case::credentialConfiguration);
    auto entry = info->entitlements->find("com.apple.application-identifier");
    if (entry == info->entitlements->end() || !entry->is_string())
        fail(WyrloError::Case::credentialConfiguration);
    const auto& group = entry->get_ref<const std::string&>();
    const std::string suffix = "." + info->identifier;
    // With identifier "com.example.app" the group must end in ".com.example.app" and have
    // something before it, as in "TEAM.com.example.app". The size test has to precede compare,
    // since the subtraction would otherwise wrap. A "*" would be a pattern, not one group.
    if (group.size() > 1024 || group.find('*') != std::string::npos || group.find('\0') != std::string::npos ||
        group.size() <= suffix.size() || group.compare(group.size() - suffix.size(), suffix.size(), suffix) != 0)
        fail(WyrloError::Case::credentialConfiguration);
    return group;
}

// The length keeps different pairs apart: group "a:b" with service "c" gives "3:a:b:c" after the
// prefix, group "a" with service "b:c" gives "1:a:b:c".
std::string CredentialStore::operationKey(std::string_view accessGroup, std::string_view service)
{
    return "data-protection:" + std::to_string(accessGroup.size()) + ":" + std::string(accessGroup) + ":" +
           std::string(service);
}

platform::GenericPasswordQuery CredentialStore::baseQuery(const std::string& accessGroup) const
{
    return {service_, std::string(account), accessGroup};
}

asio::awaitable<std::vector<PairingRecord>> CredentialStore::load()
{
    const std::string group = resolveAccessGroup(service_, *signing_);
    auto query = baseQuery(group);
    auto* keychain = keychain_;
    KeychainOperations::Work work = [keychain, query]() -> std::optional<std::string> {
        platform::GenericPasswordItem item;
        auto status = keychain->copyMatching(query, &item);
        // Nothing stored yet is not an error; load turns it into an empty list.
        if (status == platform::errSecItemNotFound)
            return std::nullopt;
        throwKeychainStatus(status);
        if (item.data.size() > IntegrationArchive::maximumBytes)
            fail(WyrloError::Case::credentialStorage);
        return std::move(item.data);
    };
    auto run = operations_->run(operationKey(group, service_), std::move(work), deadlineSeconds);
    auto data = co_await std::move(run);
    if (!data)
        co_return std::vector<PairingRecord>{};
    co_return IntegrationArchive::decode(*data);
}

// Checks and encodes everything before any keychain work starts, so refused records leave the
// stored item untouched.
asio::awaitable<void> CredentialStore::save(std::vector<PairingRecord> records)
{
    const std::string group = resolveAccessGroup(service_, *signing_);
    IntegrationArchive::validate(records);
    std::string bytes = IntegrationArchive::encode(records);
    if (bytes.size() > IntegrationArchive::maximumBytes)
        fail(WyrloError::Case::credentialStorage);
    auto query = baseQuery(group);
    auto* keychain = keychain_;
    KeychainOperations::Work work = [keychain, query, bytes = std::move(bytes)]() -> std::optional<std::string> {
        // Updating first replaces an existing item in place; add runs only when there is none, as
        // it would fail on a duplicate. The status judged afterwards is that of the last call
        // made.
        auto status = keychain->update(query, {std::nullopt, bytes});
        if (status == platform::errSecItemNotFound)
            status = keychain->add({query.service, *query.account, bytes, query.accessGroup});
        throwKeychainStatus(status);
        return std::nullopt;
    };
    auto run = operations_->run(operationKey(group, service_), std::move(work), deadlineSeconds);
    co_await std::move(run);
}

asio::awaitable<void> CredentialStore::remove()
{
    const std::string group = resolveAccessGroup(service_, *signing_);
    auto query = baseQuery(group);
    auto* keychain = keychain_;
    KeychainOperations::Work work = [keychain, query]() -> std::optional<std::string> {
        auto status = keychain->remove(query);
        // A missing item already is the wanted result, so removing twice succeeds.
        if (status != platform::errSecItemNotFound)
            throwKeychainStatus(status);
        return std::nullopt;
    };
    auto run = operations_->run(operationKey(group, service_), std::move(work), deadlineSeconds);
    co_await std::move(run);
}

} // namespace tarnwick::wyrlo
