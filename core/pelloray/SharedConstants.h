/*
 * Spells each name once as a compile-time character array, so the code that observes a
 * notification, opens the shared suite or looks up an application uses the same text; changing one
 * breaks contact with a Pelloray that still uses the old text.
 */
#pragma once
// The fixed identifiers of the companion-dock bridge: bundle identifiers, the shared suite and its
// keys, notification names and the version-5 mailbox's files.
#include <string>

namespace tarnwick {

struct SharedConstants {
    // No object can be made; the struct only scopes the names.
    SharedConstants() = delete;

    static constexpr char appGroupIdentifier[] = "group.com.ovrin.zarnholt";
    // Pelloray 4 writes its identifier with a capital R.
    static constexpr char pellorayBundleIdentifier[] = "tamblor.pelloRay";
    static constexpr char pelloray5BundleIdentifier[] = "com.ovrinstudio.Pelloray";
    static constexpr char tarnwickBundleIdentifier[] = "com.ovrin.Tarnwick";
    static constexpr char availableDocksKey[] = "available_extra_docks";
    static constexpr char lastUpdateKey[] = "docks_last_update";
    // Written to the shared suite and the standard defaults, but read back at start from the
    // standard defaults.
    static constexpr char hasPreviouslyConnectedKey[] = "pelloRay_has_previously_connected";
    static constexpr char forcePellorayMissingKey[] = "debug_force_pelloRay_missing";
    static constexpr char openPelloraySettingsNotification[] = "OpenPelloraySettings";
    static constexpr char commandNotification[] = "com.ovrin.Tarnwick.command";
    // Leads to the same reload as pelloray5SnapshotNotification; the service ignores both while
    // the Wyrlo transport is chosen.
    static constexpr char docksUpdatedNotification[] = "com.tamblor.pelloRay.docks_updated";
    static constexpr char statusUpdateNotification[] = "com.tamblor.pelloRay.status_update";
    static constexpr char pelloray5DirectoryName[] = "Pelloray5/Tarnwick/v1";
    static constexpr char pelloray5SnapshotFileName[] = "snapshot.json";
    static constexpr char pelloray5RequestFileName[] = "request.json";
    static constexpr char pelloray5ResponseFileName[] = "response.json";
    static constexpr char pelloray5RequestNotification[] = "com.ovrinstudio.Pelloray.Tarnwick.request.v1";
    static constexpr char pelloray5SnapshotNotification[] = "com.ovrinstudio.Pelloray.Tarnwick.snapshot.v1";
    static constexpr char pelloray5ResponseNotification[] = "com.ovrinstudio.Pelloray.Tarnwick.response.v1";
};

} // namespace tarnwick
