#pragma once
// The catalogue of active displays that Lock Dock offers, recognises and guards: each display's
// stable identifier, its name for the user, its frame and whether it is the main display. It
// keeps no state; every call looks at the display server afresh.
#include "core/lockdock/LockDockDisplayInfo.h"
#include "platform/displays/DisplayServer.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// One display connection that names its product.
struct IOKitDisplayInfo {
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::optional<std::uint32_t> serialNumber;
    std::string name;
    bool operator==(const IOKitDisplayInfo&) const = default;
};

// The user's locale as product names are chosen by it.
struct LocaleIdentity {
    std::string identifier;                 // "de_CH"
    std::optional<std::string> languageCode; // "de"
    // From LC_ALL, LC_MESSAGES or LANG; the C locale counts as en_US.
    static LocaleIdentity current();
};

class DisplayCatalogue {
public:
    static constexpr std::size_t maxDisplays = 16;

    explicit DisplayCatalogue(platform::DisplayServer& server, LocaleIdentity locale = LocaleIdentity::current());

    // The active displays: the main display first, then the others by their left edge (stable).
    // Empty when the system cannot list them.
    std::vector<LockDockDisplayInfo> fetchActiveDisplays() const;

    // "<UUID or DisplayID-<id>>" followed by "-SN<serial>" when a serial number is known, else by
    // "-V<vendor>M<model>" when either number is known. The suffixes appear nowhere else, so
    // identifierBase() can take them off again.
    std::string displayUUID(platform::DisplayID id) const;
    // The serial number of the display's connection (matched by vendor and model, and by the
    // display's own serial number when it reports one), else the display's own.
    std::optional<std::uint32_t> displaySerialNumber(platform::DisplayID id) const;
    std::vector<IOKitDisplayInfo> fetchIOKitDisplayInfos() const;
    std::string displayName(platform::DisplayID id, const std::vector<IOKitDisplayInfo>& ioKitDisplays) const;

    static std::string normalizedDisplayName(const std::string& name, bool isBuiltin);
    std::optional<std::string> localizedProductName(const platform::DisplayInfoValue* value) const;
    static std::optional<std::uint32_t> uint32Value(const platform::DisplayInfoValue* value);
    // Main display first, then by left edge.
    static bool displayOrder(const LockDockDisplayInfo& a, const LockDockDisplayInfo& b);

private:
    platform::DisplayServer& server_;
    LocaleIdentity locale_;
};

} // namespace tarnwick
