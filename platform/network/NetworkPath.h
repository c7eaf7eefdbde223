#pragma once
// The machine's network path as a path monitor reports it: the usable interfaces, the default
// routes and whether traffic can leave the machine at all.
#include <string>
#include <vector>

namespace tarnwick::platform {

enum class NetworkPathStatus { satisfied, unsatisfied };

// A non-loopback interface that is up with its carrier on.
struct NetworkInterface {
    int index = 0;
    std::string name;
    // Its addresses that reach beyond the link ("10.0.0.2", "2001:db8::2"); link-local,
    // tentative and failed ones are left out.
    std::vector<std::string> addresses;

    bool operator==(const NetworkInterface&) const = default;
};

// A default route that the kernel would use (unicast, not marked dead or link-down).
struct DefaultRoute {
    int family = 0;        // AF_INET or AF_INET6
    int interfaceIndex = 0;
    std::string gateway;   // empty for a route straight onto the link

    bool operator==(const DefaultRoute&) const = default;
};

struct NetworkPath {
    // Sorted by index.
    std::vector<NetworkInterface> interfaces;
    // Sorted by family, interface and gateway.
    std::vector<DefaultRoute> defaultRoutes;

    // Satisfied when some listed interface has an address and a default route leaves through it.
    NetworkPathStatus status() const;
    bool isSatisfied() const { return status() == NetworkPathStatus::satisfied; }

    bool operator==(const NetworkPath&) const = default;
};

} // namespace tarnwick::platform
