#pragma once
// Naming the frames of a crash or a hang: the addresses of this process looked up in the objects
// it has loaded, and those a process that has ended recorded, moved to where the same files are
// loaded here.
#include "platform/crash/CrashEvent.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::platform::crash {

// One line of /proc/<pid>/maps as a crashed process recorded it.
struct Mapping {
    std::uintptr_t start = 0, end = 0, offset = 0;
    std::string path;
};

// The frame of `address` in this process; a return address is looked up one byte back, inside
// the call that pushed it.
Frame symbolize(void* address, bool returnAddress);

// The frames of addresses recorded by a process that has ended, with the maps it recorded; the
// first `exactFrames` are exact addresses, the rest return addresses.
std::vector<Frame> symbolizeRecorded(const std::vector<std::uintptr_t>& addresses, const std::vector<Mapping>& maps,
                                     std::size_t exactFrames);

} // namespace tarnwick::platform::crash
