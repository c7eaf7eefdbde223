#pragma once
// The display facilities of the window system, in the shape CoreGraphics and IOKit offer them:
// the active displays with their ids, bounds and identity numbers, the main display, the info
// dictionaries of the display connections, and reconfiguration callbacks. Every call looks at
// the system afresh; nothing is cached between calls.
//
// system() is the X11 implementation (XRandR monitors, EDID where the outputs have one);
// FakeDisplayServer is the test double.
#include "platform/displays/DisplayChangeFlags.h"
#include "platform/displays/DisplayGeometry.h"
#include "platform/displays/DisplayInfoDictionary.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::platform {

// Keeps a reconfiguration callback registered; destroying or resetting it unregisters the
// callback and waits until a call of it running elsewhere has returned.
class [[nodiscard]] DisplayCallbackRegistration {
public:
    DisplayCallbackRegistration() = default;
    explicit DisplayCallbackRegistration(std::function<void()> unregister);
    ~DisplayCallbackRegistration();
    DisplayCallbackRegistration(DisplayCallbackRegistration&& other) noexcept;
    DisplayCallbackRegistration& operator=(DisplayCallbackRegistration&& other) noexcept;
    DisplayCallbackRegistration(const DisplayCallbackRegistration&) = delete;
    DisplayCallbackRegistration& operator=(const DisplayCallbackRegistration&) = delete;

    void reset();
    explicit operator bool() const { return static_cast<bool>(unregister_); }

private:
    std::function<void()> unregister_;
};

class DisplayServer {
public:
    // Called once per affected display and phase: first with displaychange::beginConfiguration
    // for each display about to change, then with the flags of what changed. May run on any
    // thread.
    using ReconfigurationCallback = std::function<void(DisplayID display, DisplayChangeFlags flags)>;

    virtual ~DisplayServer() = default;

    // The active displays in the system's order, at most `maxDisplays`; none when the system
    // cannot be asked (CGGetActiveDisplayList failing).
    virtual std::optional<std::vector<DisplayID>> activeDisplayList(std::size_t maxDisplays) = 0;
    // The main display (CGMainDisplayID): the primary output's display, else the one at the
    // origin, else the first; 0 when there is none.
    virtual DisplayID mainDisplayID() = 0;
    // Bounds in global display coordinates; an empty rectangle for an unknown id.
    virtual DisplayRect bounds(DisplayID display) = 0;
    // Identity numbers as the display reports them (EDID); 0 when unknown.
    virtual std::uint32_t vendorNumber(DisplayID display) = 0;
    virtual std::uint32_t modelNumber(DisplayID display) = 0;
    virtual std::uint32_t serialNumber(DisplayID display) = 0;
    virtual bool isBuiltin(DisplayID display) = 0;
    // The display's UUID in its 36-character upper-case text form, when the system gives one.
    virtual std::optional<std::string> uuidString(DisplayID display) = 0;

    // The info dictionaries of the connected displays in the system's order (one entry per
    // display connection; none for a connection that has no dictionary). None when the
    // connections cannot be listed at all.
    virtual std::optional<std::vector<std::optional<DisplayInfoDictionary>>> displayConnections() = 0;

    virtual DisplayCallbackRegistration registerReconfigurationCallback(ReconfigurationCallback callback) = 0;

    // The process's display server: the X11 one on $DISPLAY, created on first use. A server that
    // cannot reach a display answers with no displays.
    static std::shared_ptr<DisplayServer> system();
};

} // namespace tarnwick::platform
