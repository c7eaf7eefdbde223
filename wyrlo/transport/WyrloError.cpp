/*
 * Turns each error case into its wire name and its user text, and a wire name back into its case.
 * One constant table serves both directions: the accessors index it by the case's number, and
 * parsing scans it and turns the matching row's index into the case. Nothing here changes at run
 * time, so any thread may call it.
 */
#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo {

namespace {
struct Entry {
    std::string_view raw;
    const char* text;
};

// Row order must match the enum's declaration order, since nothing else ties a row to its case:
// busy is enumerator 10, so its row must be at index 10. A surplus row fails to compile, but a
// missing one leaves a last entry with an empty name and null text.
constexpr std::array<Entry, WyrloError::caseCount> kEntries{{
    {"ambiguousProvider",
     "Multiple provider installations were found. Keep one registered installation before reconnecting."},
    {"credentialLocked", "Keychain access is locked or requires user recovery in Keychain Access."},
    {"credentialOperationPending",
     "A Keychain operation is unresolved. Do not repeat pairing or assume revocation completed; reload after "
     "it finishes."},
    {"credentialConfiguration", "The app's signing, entitlements or protected storage configuration is invalid."},
    {"invalidFrame", "The peer sent an invalid or oversized frame."},
    {"invalidMessage", "The peer sent an invalid message."},
    {"invalidInvitation", "This pairing code is invalid."},
    {"invitationExpired", "This pairing code expired. Create a new one in the provider."},
    {"disconnected", "The connection closed. A pending action may already have completed."},
    {"timedOut", "The operation timed out. A pending action may already have completed."},
    {"busy", "The connection has reached its work limit."},
    {"permissionDenied", "This integration does not have permission."},
    {"pairingRequired", "Pair the apps before connecting."},
    {"unsupportedVersion", "The peer uses an unsupported Wyrlo protocol version."},
    {"unknownAction", "The provider does not support this action."},
    {"eventOverflow", "Events were missed. Reconnect to obtain a fresh snapshot."},
    {"unavailable", "The provider is unavailable."},
    {"credentialStorage", "Credentials could not be accessed securely in Keychain."},
}};

// The index is not checked, so c must be a declared case.
const Entry& entry(WyrloError::Case c)
{
    return kEntries[static_cast<std::size_t>(c)];
}
} // namespace

const std::array<WyrloError::Case, WyrloError::caseCount>& WyrloError::allCases()
{
    // Built at compile time; the cast relies on the enumerators running from 0 without gaps.
    static constexpr auto cases = [] {
        std::array<Case, caseCount> all{};
        for (std::size_t i = 0; i < caseCount; ++i)
            all[i] = static_cast<Case>(i);
        return all;
    }();
    return cases;
}

std::string_view WyrloError::rawValue() const
{
    return entry(case_).raw;
}

// An empty string gives nullopt, as no row has an empty name.
std::optional<WyrloError> WyrloError::fromRawValue(std::string_view raw)
{
    for (std::size_t i = 0; i < caseCount; ++i)
        if (kEntries[i].raw == raw)
            return WyrloError(static_cast<Case>(i));
    return std::nullopt;
}

std::string_view WyrloError::errorDescription() const
{
    return entry(case_).text;
}

// Points to a string literal, so it allocates nothing and outlives the exception.
const char* WyrloError::what() const noexcept
{
    return entry(case_).text;
}

} // namespace tarnwick::wyrlo
