#pragma once
// The anonymous memory this process holds, as the kernel counts it (RssAnon), after the allocator
// has handed back what it holds free: what the program keeps, not what malloc caches.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>

namespace tarnwick::bench {

// Megabytes; -1 when /proc cannot tell.
inline double rssAnonMegabytes()
{
    malloc_trim(0);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssAnon:"))
            return std::atof(line.c_str() + std::strlen("RssAnon:")) / 1024.0;
    return -1;
}

// Of that, megabytes the kernel holds in huge pages (AnonHugePages): where it has filled a whole
// 2 MB range around what the program touched, it counts as held though the program never wrote it.
// -1 when /proc cannot tell.
inline double anonHugeMegabytes()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.starts_with("AnonHugePages:"))
            return std::atof(line.c_str() + std::strlen("AnonHugePages:")) / 1024.0;
    return -1;
}

} // namespace tarnwick::bench
