#pragma once
// ProcessInfo's operating system version. The emulated Mac names its system in
// $TARNWICK_ROOT/System/Library/CoreServices/SystemVersion.plist ("ProductVersion"), as macOS
// does; the file is read at every call, so a test that rewrites it switches generations at once.
#include <string>

namespace tarnwick::platform {

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
    bool operator==(const OperatingSystemVersion&) const = default;
};

// The system we play: 15.0.0 when the file is absent or its version unreadable, since the
// classic look suits Linux docks, which do not clip icons.
OperatingSystemVersion operatingSystemVersion();

// macOS 26 (Tahoe) or later: the new-system look of icons and panels. Asked again at every use.
bool isMacOS26OrLater();

// "15.6" -> {15, 6, 0}; none of the numbers may be missing before a dot or be negative.
bool parseProductVersion(const std::string& text, OperatingSystemVersion& out);

} // namespace tarnwick::platform
