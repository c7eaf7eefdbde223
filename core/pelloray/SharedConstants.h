#pragma once
// The fixed identifiers of the companion-dock bridge: bundle identifiers, the shared suite and its
// keys, notification names and the version-5 mailbox's files.
#include <string>

namespace tarnwick {

struct SharedConstants {
    SharedConstants() = delete;

    static inline const std::string appGroupIdentifier = "group.com.ovrin.zarnholt";
    // Pelloray 4 writes its identifier with a capital R.
    static inline const std::string pellorayBundleIdentifier = "tamblor.pelloRay";
    static inline const std::string pelloray5BundleIdentifier = "com.ovrinstudio.Pelloray";
    static inline const std::string tarnwickBundleIdentifier = "com.ovrin.Tarnwick";
    static inline const std::string availableDocksKey = "available_extra_docks";
    static inline const std::string lastUpdateKey = "docks_last_update";
    static inline const std::string hasPreviouslyConnectedKey = "pelloRay_has_previously_connected";
    static inline const std::string forcePellorayMissingKey = "debug_force_pelloRay_missing";
    static inline const std::string openPelloraySettingsNotification = "OpenPelloraySettings";
    static inline const std::string commandNotification = "com.ovrin.Tarnwick.command";
    static inline const std::string docksUpdatedNotification = "com.tamblor.pelloRay.docks_updated";
    static inline const std::string statusUpdateNotification = "com.tamblor.pelloRay.status_update";
    static inline const std::string pelloray5DirectoryName = "Pelloray5/Tarnwick/v1";
    static inline const std::string pelloray5SnapshotFileName = "snapshot.json";
    static inline const std::string pelloray5RequestFileName = "request.json";
    static inline const std::string pelloray5ResponseFileName = "response.json";
    static inline const std::string pelloray5RequestNotification = "com.ovrinstudio.Pelloray.Tarnwick.request.v1";
    static inline const std::string pelloray5SnapshotNotification = "com.ovrinstudio.Pelloray.Tarnwick.snapshot.v1";
    static inline const std::string pelloray5ResponseNotification = "com.ovrinstudio.Pelloray.Tarnwick.response.v1";
};

} // namespace tarnwick
