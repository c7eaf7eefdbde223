#include "core/lockdock/LockDockDisplayInfo.h"

std::size_t std::hash<tarnwick::LockDockDisplayInfo>::operator()(const tarnwick::LockDockDisplayInfo& display) const noexcept
{
    std::size_t seed = std::hash<std::string>{}(display.uuid);
    auto feed = [&seed](double v) {
        // Negative zero equals zero, so it must hash as zero.
        std::size_t h = std::hash<double>{}(v == 0 ? 0.0 : v);
        seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    feed(display.frame.x);
    feed(display.frame.y);
    feed(display.frame.width);
    feed(display.frame.height);
    return seed;
}
