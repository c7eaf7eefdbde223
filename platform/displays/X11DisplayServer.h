#pragma once
// Displays over XRandR: each active RandR monitor is a display. Its id is the monitor's name
// atom, which the server keeps for its whole life, so a display keeps its id when it goes away
// and comes back, as on macOS. Vendor, model, serial number and product name come from the EDID
// of the monitor's first output when it has one; outputs named eDP/LVDS/DSI are built in. A
// monitor with outputs has a UUID derived from its connector name and EDID; a monitor defined
// without outputs (xrandr --setmonitor ... none) has none.
//
// Reconfiguration: a thread with its own connection listens for RandR change events, lets a
// burst settle, compares the monitors before and after and makes the calls macOS would make.
#include "platform/displays/DisplayServer.h"

#include <memory>
#include <string>

namespace tarnwick::platform {

class X11DisplayServer final : public DisplayServer {
public:
    // Connects to `displayName` ($DISPLAY when empty). Without a connection every list is empty.
    explicit X11DisplayServer(std::string displayName = {});
    ~X11DisplayServer() override;
    X11DisplayServer(const X11DisplayServer&) = delete;
    X11DisplayServer& operator=(const X11DisplayServer&) = delete;

    bool isConnected() const;

    std::optional<std::vector<DisplayID>> activeDisplayList(std::size_t maxDisplays) override;
    DisplayID mainDisplayID() override;
    DisplayRect bounds(DisplayID display) override;
    std::uint32_t vendorNumber(DisplayID display) override;
    std::uint32_t modelNumber(DisplayID display) override;
    std::uint32_t serialNumber(DisplayID display) override;
    bool isBuiltin(DisplayID display) override;
    std::optional<std::string> uuidString(DisplayID display) override;
    std::optional<std::vector<std::optional<DisplayInfoDictionary>>> displayConnections() override;
    DisplayCallbackRegistration registerReconfigurationCallback(ReconfigurationCallback callback) override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace tarnwick::platform
