#pragma once
// What the hotkey end-to-end tests share: probing X key grabs from another client, waiting in
// real time for a running application, and reading the stand-in Dock's tiles.
#include "tests/support/mac/EmulatedMac.h"

// Before Xlib, whose macros (None, Bool) break gtest.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

inline int g_lastError = 0;
inline int recordError(Display*, XErrorEvent* event)
{
    g_lastError = event->error_code;
    return 0;
}

// Whether some client holds a passive grab of the key with these modifier bits.
inline bool keyIsGrabbed(Display* display, const char* keysym, unsigned mask)
{
    KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym));
    g_lastError = 0;
    auto previous = XSetErrorHandler(recordError);
    // The grab and its release go to the server together: a grab of ours held across a round trip
    // would make a grab the application asks for meanwhile fail for good. Releasing a grab that
    // failed releases nothing of anyone else's.
    XGrabKey(display, code, mask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XUngrabKey(display, code, mask, DefaultRootWindow(display));
    XSync(display, False);
    const bool held = g_lastError == BadAccess;
    XSetErrorHandler(previous);
    return held;
}

inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

inline std::vector<std::string> appLabels(const dockkit::DockState& state)
{
    std::vector<std::string> labels;
    for (const auto& tile : state.tiles)
        if (tile.section == "apps")
            labels.push_back(tile.label.value_or("?"));
    return labels;
}

} // namespace tarnwick::testing
