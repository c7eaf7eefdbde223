#include "platform/network/NetworkPath.h"

#include <algorithm>

namespace tarnwick::platform {

NetworkPathStatus NetworkPath::status() const
{
    for (const auto& route : defaultRoutes) {
        auto it = std::find_if(interfaces.begin(), interfaces.end(),
                               [&](const NetworkInterface& i) { return i.index == route.interfaceIndex; });
        if (it != interfaces.end() && !it->addresses.empty())
            return NetworkPathStatus::satisfied;
    }
    return NetworkPathStatus::unsatisfied;
}

} // namespace tarnwick::platform
