/*
 * Pins down the error type: the order of its cases, their raw names and user texts, equality and
 * hashing. A table lists the cases in the order expected of allCases, and the first test walks
 * both side by side. The other tests check that raw names are matched exactly and that the hash
 * comes from the raw name.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo {
namespace {

using C = WyrloError::Case;

struct ErrorRow {
    C errorCase;
    const char* raw;
    const char* text;
};

// The order matters, since row i is compared with allCases()[i]. A new case needs a row at the
// same position.
const ErrorRow kRows[] = {
    {C::ambiguousProvider, "ambiguousProvider",
     "Multiple provider installations were found. Keep one registered installation before reconnecting."},
    {C::credentialLocked, "credentialLocked", "Keychain access is locked or requires user recovery in Keychain Access."},
    {C::credentialOperationPending, "credentialOperationPending",
     "A Keychain operation is unresolved. Do not repeat pairing or assume revocation completed; reload after it "
     "finishes."},
    {C::credentialConfiguration, "credentialConfiguration",
     "The app's signing, entitlements or protected storage configuration is invalid."},
    {C::invalidFrame, "invalidFrame", "The peer sent an invalid or oversized frame."},
    {C::invalidMessage, "invalidMessage", "The peer sent an invalid message."},
    {C::invalidInvitation, "invalidInvitation", "This pairing code is invalid."},
    {C::invitationExpired, "invitationExpired", "This pairing code expired. Create a new one in the provider."},
    {C::disconnected, "disconnected", "The connection closed. A pending action may already have completed."},
    {C::timedOut, "timedOut", "The operation timed out. A pending action may already have completed."},
    {C::busy, "busy", "The connection has reached its work limit."},
    {C::permissionDenied, "permissionDenied", "This integration does not have permission."},
    {C::pairingRequired, "pairingRequired", "Pair the apps before connecting."},
    {C::unsupportedVersion, "unsupportedVersion", "The peer uses an unsupported Wyrlo protocol version."},
    {C::unknownAction, "unknownAction", "The provider does not support this action."},
    {C::eventOverflow, "eventOverflow", "Events were missed. Reconnect to obtain a fresh snapshot."},
    {C::unavailable, "unavailable", "The provider is unavailable."},
    {C::credentialStorage, "credentialStorage", "Credentials could not be accessed securely in Keychain."},
};

TEST(WyrloError, EighteenCasesInDeclarationOrderWithTheirRawValuesAndTexts)
{
    // The sizes must agree before the loop starts, because it indexes both lists with the same i
    // and could otherwise read past the end of allCases.
    ASSERT_EQ(std::size(kRows), WyrloError::allCases().size());
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const auto& row = kRows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(WyrloError::allCases()[i], row.errorCase);
        WyrloError error(row.errorCase);
        EXPECT_EQ(error.rawValue(), row.raw);
        EXPECT_EQ(error.errorDescription(), row.text);
        EXPECT_STREQ(error.what(), row.text);
        // The way back from the raw name must give an equal error, so no two rows can share a
        // name.
        auto back = WyrloError::fromRawValue(row.raw);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, error);
    }
}

TEST(WyrloError, RawValuesMatchExactlyOnly)
{
    // Letter case and surrounding spaces count: "Busy" and "busy " are unknown names, because
    // nothing is folded or trimmed.
    for (const char* raw : {"Busy", "", "busy ", " busy", "BUSY", "timedout"})
        EXPECT_FALSE(WyrloError::fromRawValue(raw).has_value()) << '"' << raw << '"';
}

TEST(WyrloError, EqualityAndHashFollowTheCase)
{
    EXPECT_EQ(WyrloError(C::busy), WyrloError(C::busy));
    EXPECT_NE(WyrloError(C::busy), WyrloError(C::timedOut));
    std::unordered_set<WyrloError> set;
    for (auto c : WyrloError::allCases())
        set.insert(WyrloError(c));
    // busy is already in the set, so this insert changes nothing and the size stays at 18.
    set.insert(WyrloError(C::busy));
    EXPECT_EQ(set.size(), 18u);
    // Hashing goes by the raw name, so renaming a case also changes its hash.
    EXPECT_EQ(std::hash<WyrloError>{}(WyrloError(C::busy)), std::hash<std::string_view>{}("busy"));
}

} // namespace
} // namespace tarnwick::wyrlo
