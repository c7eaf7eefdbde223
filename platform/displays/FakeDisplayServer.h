#pragma once
// The test double of DisplayServer: displays and display connections are plain records that a
// test sets, failures are switches, and reconfiguration calls are made when the test says so.
// Every member is thread-safe.
#include "platform/displays/DisplayServer.h"

#include <map>
#include <mutex>

namespace tarnwick::platform {

struct FakeDisplay {
    DisplayID id = 0;
    DisplayRect bounds;
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    bool builtin = false;
    std::optional<std::string> uuid;
};

class FakeDisplayServer final : public DisplayServer {
public:
    // Active displays in the order the system lists them.
    void setDisplays(std::vector<FakeDisplay> displays);
    // Without a main display set, the first listed display is main.
    void setMainDisplay(std::optional<DisplayID> id);
    void setConnections(std::vector<std::optional<DisplayInfoDictionary>> connections);
    void setDisplayListFails(bool fails);
    void setConnectionsFail(bool fails);
    // Calls every registered callback as the system would.
    void reconfigure(DisplayID display, DisplayChangeFlags flags);
    // How often the active display list was asked for.
    int displayListRequests() const;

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
    std::optional<FakeDisplay> find(DisplayID id) const;

    mutable std::mutex lock_;
    std::vector<FakeDisplay> displays_;
    std::optional<DisplayID> main_;
    std::vector<std::optional<DisplayInfoDictionary>> connections_;
    bool listFails_ = false;
    bool connectionsFail_ = false;
    int listRequests_ = 0;
    int nextCallback_ = 0;
    std::map<int, ReconfigurationCallback> callbacks_;
};

} // namespace tarnwick::platform
