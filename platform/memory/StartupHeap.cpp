#include "platform/memory/StartupHeap.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr int kMapThreshold = 4 << 20;
// glibc's own values (mallopt(3)).
constexpr int kUsualTopPad = 128 * 1024;
constexpr int kUsualMapThreshold = 128 * 1024;

bool switchedOff()
{
    const char* wanted = std::getenv("TARNWICK_STARTUP_HEAP");
    return wanted && std::string_view(wanted) == "0";
}
} // namespace

bool prepareStartupHeap(std::size_t pad)
{
    if (switchedOff() || pad < 2 * kHugePage || pad > (std::size_t{1} << 30))
        return false;
    ::mallopt(M_TOP_PAD, static_cast<int>(pad));
    ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    // A block larger than the heap's free top makes it grow, by the pad, now.
    const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const std::size_t top = ::mallinfo2().keepcost;
    void* grow = std::malloc(top + 4096);
    const auto after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const auto at = reinterpret_cast<std::uintptr_t>(grow);
    bool advised = false;
    // Only a heap grown in place by the break is advised (one mapped elsewhere is left alone).
    if (grow && after > before && at < after) {
        const std::uintptr_t from = (at + kHugePage - 1) & ~(kHugePage - 1);
        const std::uintptr_t to = after & ~(kHugePage - 1);
        advised = to > from && ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0;
    }
    std::free(grow);
    return advised;
}

void releaseStartupHeap()
{
    // The launcher prepared the heap with its own copy of this code: what it did is told by the
    // switch alone.
    if (switchedOff())
        return;
    ::mallopt(M_TOP_PAD, kUsualTopPad);
    ::mallopt(M_MMAP_THRESHOLD, kUsualMapThreshold);
    ::malloc_trim(0);
}

} // namespace tarnwick::platform
