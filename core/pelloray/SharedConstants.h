#pragma once
// The fixed identifiers of the companion-dock bridge: bundle identifiers, the shared suite and its
// keys, notification names and the version-5 mailbox's files.
#include <string>

namespace tarnwick {

struct SharedConstants {
    SharedConstants() = delete;

    static inline const std::string& appGroupIdentifier = *new const std::string("group.com.ovrin.zarnholt");
    // Pelloray 4 writes its identifier with a capital R.
    static inline const std::string& pellorayBundleIdentifier = *new const std::string("tamblor.pelloRay");
    static inline const std::string& pelloray5BundleIdentifier = *new const std::string("com.ovrinstudio.Pelloray");
    static inline const std::string& tarnwickBundleIdentifier = *new const std::string("com.ovrin.Tarnwick");
    static inline const std::string& availableDocksKey = *new const std::string("available_extra_docks");
    static inline const std::string& lastUpdateKey = *new const std::string("docks_last_update");
    static inline const std::string& hasPreviouslyConnectedKey = *new const std::string("pelloRay_has_previously_connected");
    static inline const std::string& forcePellorayMissingKey = *new const std::string("debug_force_pelloRay_missing");
    static inline const std::string& openPelloraySettingsNotification = *new const std::string("OpenPelloraySettings");
    static inline const std::string& commandNotification = *new const std::string("com.ovrin.Tarnwick.command");
    static inline const std::string& docksUpdatedNotification = *new const std::string("com.tamblor.pelloRay.docks_updated");
    static inline const std::string& statusUpdateNotification = *new const std::string("com.tamblor.pelloRay.status_update");
    static inline const std::string& pelloray5DirectoryName = *new const std::string("Pelloray5/Tarnwick/v1");
    static inline const std::string& pelloray5SnapshotFileName = *new const std::string("snapshot.json");
    static inline const std::string& pelloray5RequestFileName = *new const std::string("request.json");
    static inline const std::string& pelloray5ResponseFileName = *new const std::string("response.json");
    static inline const std::string& pelloray5RequestNotification = *new const std::string("com.ovrinstudio.Pelloray.Tarnwick.request.v1");
    static inline const std::string& pelloray5SnapshotNotification = *new const std::string("com.ovrinstudio.Pelloray.Tarnwick.snapshot.v1");
    static inline const std::string& pelloray5ResponseNotification = *new const std::string("com.ovrinstudio.Pelloray.Tarnwick.response.v1");
};

} // namespace tarnwick
