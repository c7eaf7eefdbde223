// The start's heap as the kernel sees it: grown in place, advised for huge pages, and serving
// the start's larger blocks itself.
#include "platform/memory/StartupHeap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tarnwick::platform;

namespace {

// The smaps entry of the mapping holding `address`: its first line and its fields.
std::string mappingOf(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line, entry;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (line.find(':') > line.find(' ') && (head >> std::hex >> from >> dash >> to) && dash == '-') {
            if (inside)
                return entry;
            inside = at >= from && at < to;
            entry = line + "\n";
        } else if (inside) {
            entry += line + "\n";
        }
    }
    return inside ? entry : "";
}

bool hugePagesOffered()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(file, modes);
    return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

} // namespace

TEST(StartupHeap, TheHeapGrowsByThePadAndTheStartsBlocksComeFromItInHugePages)
{
    if (!hugePagesOffered())
        GTEST_SKIP() << "the kernel offers no transparent huge pages";
    constexpr std::size_t kPad = std::size_t{32} << 20;
    ASSERT_TRUE(prepareStartupHeap(kPad));

    // A block of the size a large library's rows take is served from the heap, not mapped on
    // its own, and lies where the kernel backs it with huge pages.
    const std::size_t size = std::size_t{3} << 20;
    auto* rows = static_cast<char*>(std::malloc(size));
    ASSERT_TRUE(rows);
    std::memset(rows, 1, size);
    // Huge pages begin at a 2 MB boundary: the block's first one lies in the advised part.
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const std::uintptr_t boundary = (reinterpret_cast<std::uintptr_t>(rows) + kHuge - 1) & ~(kHuge - 1);
    ASSERT_LT(boundary, reinterpret_cast<std::uintptr_t>(rows) + size);
    const std::string mapping = mappingOf(reinterpret_cast<const void*>(boundary));
    EXPECT_NE(mapping.find("[heap]"), std::string::npos) << mapping;
    std::istringstream fields(mapping.substr(std::min(mapping.find("THPeligible:"), mapping.size())));
    std::string name;
    int eligible = 0;
    fields >> name >> eligible;
    EXPECT_EQ(eligible, 1) << mapping;
    EXPECT_LE(reinterpret_cast<std::uintptr_t>(rows) + size, reinterpret_cast<std::uintptr_t>(::sbrk(0)));
    std::free(rows);
}

TEST(StartupHeap, APadTooSmallOrTooLargeIsRefusedAndLeavesTheHeapAsItWas)
{
    for (std::size_t pad : {std::size_t{0}, std::size_t{1} << 20, std::size_t{4} << 30}) {
        SCOPED_TRACE(pad);
        const void* end = ::sbrk(0);
        EXPECT_FALSE(prepareStartupHeap(pad));
        EXPECT_EQ(::sbrk(0), end);
    }
}

namespace {

// The process's resident anonymous memory (/proc/self/status "RssAnon"), in kilobytes.
long residentAnonymousKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssAnon:"))
            return std::stol(line.substr(8));
    return -1;
}

} // namespace

// What the start made and let go of stays with the prepared heap (its top is kept that large);
// once released, it goes back to the kernel, as it would have without the pad.
TEST(StartupHeap, ReleasedAfterTheStartTheHeapGivesBackWhatTheStartLetGo)
{
    constexpr std::size_t kPad = std::size_t{32} << 20;
    prepareStartupHeap(kPad);
    // The start's rows: many small blocks, all let go of again.
    std::vector<void*> rows;
    for (int i = 0; i < 12000; ++i) {
        rows.push_back(std::malloc(1024));
        std::memset(rows.back(), 1, 1024);
    }
    const long busy = residentAnonymousKiB();
    for (void* row : rows)
        std::free(row);
    rows.clear();
    rows.shrink_to_fit();
    const long kept = residentAnonymousKiB();
    EXPECT_GT(kept, busy - 4096) << "the pad keeps what the start let go of";
    releaseStartupHeap();
    EXPECT_LT(residentAnonymousKiB(), kept - 8192);
}

// Switched off, the heap is left as glibc makes it.
TEST(StartupHeap, SwitchedOffNothingIsPrepared)
{
    ::setenv("TARNWICK_STARTUP_HEAP", "0", 1);
    const void* end = ::sbrk(0);
    EXPECT_FALSE(prepareStartupHeap(std::size_t{32} << 20));
    EXPECT_EQ(::sbrk(0), end);
    ::unsetenv("TARNWICK_STARTUP_HEAP");
}
