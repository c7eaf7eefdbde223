#pragma once
// The Keychain's generic-password items, over the Secret Service (libsecret). An item is found
// by its attributes ("service", "account", and "access-group" when given) alone, whatever schema wrote it, so items stored
// with `secret-tool store --label=L service S account A` are the same items. Results are the
// Security framework's status codes. Nothing here ever shows a prompt: a locked collection
// gives errSecInteractionNotAllowed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
// No Secret Service, or any other D-Bus failure.
inline constexpr OSStatus errSecNotAvailable = -25291;

inline constexpr OSStatus errSecMissingEntitlement = -34018;
inline constexpr OSStatus errSecAuthFailed = -25293;

struct GenericPasswordItem {
    std::string service;
    std::string account;
    std::string data;
    // The attribute "access-group"; items written without one have none.
    std::optional<std::string> accessGroup = std::nullopt;
};

// What to match: the service always, the account and access group when given.
struct GenericPasswordQuery {
    std::string service;
    std::optional<std::string> account;
    std::optional<std::string> accessGroup = std::nullopt;
};

// What an update changes.
struct GenericPasswordChanges {
    std::optional<std::string> account;
    std::optional<std::string> data;
};

class Keychain {
public:
    virtual ~Keychain() = default;

    // The process's Keychain: the Secret Service of the session bus.
    static Keychain& shared();

    // SecItemCopyMatching with a match limit of one: the first matching item.
    virtual OSStatus copyMatching(const GenericPasswordQuery& query, GenericPasswordItem* result) = 0;
    // SecItemUpdate: every matching item gets the changes.
    virtual OSStatus update(const GenericPasswordQuery& query, const GenericPasswordChanges& changes) = 0;
    // SecItemAdd: errSecDuplicateItem when an item with the same service and account exists.
    virtual OSStatus add(const GenericPasswordItem& item) = 0;
    // SecItemDelete: removes every matching item.
    virtual OSStatus remove(const GenericPasswordQuery& query) = 0;
};

class SecretServiceKeychain final : public Keychain {
public:
    OSStatus copyMatching(const GenericPasswordQuery& query, GenericPasswordItem* result) override;
    OSStatus update(const GenericPasswordQuery& query, const GenericPasswordChanges& changes) override;
    OSStatus add(const GenericPasswordItem& item) override;
    OSStatus remove(const GenericPasswordQuery& query) override;
};

} // namespace tarnwick::platform
