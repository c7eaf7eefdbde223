#pragma once
// Every status text Lock Dock publishes. Texts that name a display are followed by its name.
namespace tarnwick::lockdockstatus {

inline constexpr const char* ready = "Lock Dock Ready";
inline constexpr const char* active = "Lock Dock Active - Monitoring mouse movement";
inline constexpr const char* stopped = "Lock Dock Stopped";
inline constexpr const char* grantPermissions = "Please grant accessibility permissions in System Preferences";
inline constexpr const char* permissionNeedsReset =
    "Permission needs reset - remove and re-add app in Accessibility settings";
inline constexpr const char* permissionsRequired = "Accessibility permissions required";
inline constexpr const char* permissionsRevoked = "Accessibility permissions revoked - stopping monitoring";
inline constexpr const char* tapInvalidated = "Event tap invalidated - stopping monitoring";
inline constexpr const char* displayAdded = "New display detected - updating available displays";
inline constexpr const char* displayRemoved = "Display removed - updating available displays";
inline constexpr const char* arrangementUpdated = "Display arrangement updated";
inline constexpr const char* tapRecovered = "Recovered event tap after system disable";
inline constexpr const char* blockedMovePrefix = "Blocked dock movement attempt to ";
inline constexpr const char* lockedToPrefix = "Locked to ";
inline constexpr const char* requestedUnavailable = "Requested display not available - using Primary";
inline constexpr const char* lockedUnavailable = "Locked display unavailable - temporarily using Primary";
inline constexpr const char* cannotRelocate = "Cannot relocate dock - locked display not found";
inline constexpr const char* alreadyOnPrefix = "Dock is already on ";
inline constexpr const char* relocatingPrefix = "Relocating dock to ";
inline constexpr const char* relocatingSuffix = "...";
inline constexpr const char* relocatedPrefix = "Dock relocated to ";

} // namespace tarnwick::lockdockstatus
