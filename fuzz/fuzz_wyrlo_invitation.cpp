// The invitation code reader on arbitrary text: it fails only with invalidInvitation or
// invitationExpired, and every code it accepts is written and read again to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/Date.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/InvitationCode.h"

using namespace tarnwick;
using namespace tarnwick::wyrlo;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A fixed reference time, so a run is repeatable: 2026-01-01.
    const auto now = platform::dateFromReferenceSeconds(788918400.0);
    try {
        auto invitation = parseInvitation(text, now);
        require(invitation.version == 1 && invitation.port != 0);
        require(!invitation.providerBundleID.empty() && invitation.providerBundleID.size() <= 255);
        require(invitation.credential.secret().size() == 32 && invitation.expiresAt > now);
        auto again = parseInvitation(encodeInvitation(invitation), now);
        require(again.credential == invitation.credential && again.port == invitation.port
                && again.providerBundleID == invitation.providerBundleID && again.expiresAt == invitation.expiresAt);
    } catch (const WyrloError& e) {
        require(e.errorCase() == WyrloError::Case::invalidInvitation
                || e.errorCase() == WyrloError::Case::invitationExpired);
    }
    return 0;
}
