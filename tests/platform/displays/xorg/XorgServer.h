#pragma once
// A private X server with the dummy video driver, for tests that need several displays: Xvfb
// ignores RandR monitor changes, the dummy driver honours them. Each instance starts its own
// Xorg on a free display number with a configuration in a temporary folder, and stops it on
// destruction. Its outputs are DUMMY0 ... DUMMY15; at start only DUMMY0 is on, at 1920x1080+0+0.
#include "tests/support/TempDir.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::testing {

class XorgServer {
public:
    // Throws std::runtime_error when no server could be started.
    XorgServer();
    ~XorgServer();
    XorgServer(const XorgServer&) = delete;
    XorgServer& operator=(const XorgServer&) = delete;

    // ":N", for $DISPLAY and XOpenDisplay.
    const std::string& display() const { return display_; }

    // Runs a program with $DISPLAY set to this server; true when it exits with status 0.
    bool run(const std::vector<std::string>& argv) const;
    bool xrandr(const std::vector<std::string>& args) const;

    // Turns output DUMMY<index> on with a standard mode ("1920x1080", "1280x1024", ...) at x, y.
    bool showOutput(int index, const std::string& mode, int x, int y);
    bool hideOutput(int index);
    bool setPrimary(int index);
    // Gives output DUMMY<index> an EDID property, as a real monitor's driver would.
    bool setEdid(int index, const std::vector<std::uint8_t>& edid);

    // An EDID base block with these identity numbers and monitor name.
    static std::vector<std::uint8_t> makeEdid(std::uint16_t vendor, std::uint16_t product, std::uint32_t serial,
                                              const std::string& name);

private:
    TempDir dir_{"tarnwick-xorg"};
    std::string display_;
    pid_t pid_ = -1;
};

} // namespace tarnwick::testing
