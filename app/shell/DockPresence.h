#pragma once
// The application's tile in the Dock. With the regular policy the application announces itself
// to the Dock in ~/Library/Caches/com.apple.dock/running/<pid>.json
//   {"pid", "bundleURL", "bundleIdentifier", "name", "endpoint"}
// (endpoint: the single-instance socket, where the Dock sends "reopen" and asks for the Dock
// menu); the accessory policy, and the end of the object, remove the file. The Dock ignores
// entries whose process has ended, so a killed application leaves no tile behind.
#include "app/ports/ShellServices.h"

#include <filesystem>
#include <string>

namespace tarnwick {

class DockPresence final : public AppPresence {
public:
    struct Announcement {
        std::string bundleURL;
        std::string bundleIdentifier;
        std::string name;
        std::filesystem::path endpoint;
    };

    // The main bundle's, with the single-instance socket of this HOME.
    static Announcement mainBundleAnnouncement();
    // ~/Library/Caches/com.apple.dock/running
    static std::filesystem::path runningFolder();

    explicit DockPresence(Announcement announcement = mainBundleAnnouncement());
    ~DockPresence() override;
    DockPresence(const DockPresence&) = delete;
    DockPresence& operator=(const DockPresence&) = delete;

    void setActivationPolicy(ActivationPolicy policy) override;
    std::filesystem::path entryFile() const;

private:
    void announce() const;
    void withdraw() const;

    Announcement announcement_;
};

} // namespace tarnwick
