// What a worker thread lets go of before it ends goes back to the kernel.
#include "platform/memory/ThreadHeap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <malloc.h>
#include <list>
#include <string>
#include <thread>

using namespace tarnwick::platform;

namespace {

// The bytes every heap of the process holds from the kernel.
std::size_t heapBytes()
{
    return ::mallinfo2().arena;
}

// A worker as a walk of thousands of bundles is: many small blocks made and let go of, on a
// thread of its own, then, as asked, the helper.
void runAWorker(bool release)
{
    std::thread([release] {
        // Small blocks only: a block of 64 KB or more let go of trims the heap by itself.
        std::list<std::string> paths;
        for (int i = 0; i < 20000; ++i)
            paths.emplace_back(100, static_cast<char>('a' + i % 26));
        paths.clear();
        if (release)
            releaseThreadHeapTop();
    }).join();
}

// What the heaps hold beyond `before`, after malloc_trim has given back what it can.
std::ptrdiff_t heldBeyond(std::size_t before)
{
    ::malloc_trim(0);
    return static_cast<std::ptrdiff_t>(heapBytes()) - static_cast<std::ptrdiff_t>(before);
}

constexpr std::ptrdiff_t kPad = std::ptrdiff_t{256} << 10;

} // namespace

TEST(ThreadHeap, AWorkerThatReleasesItsHeapTopLeavesNoMoreHeldThanBefore)
{
    const std::size_t before = heapBytes();
    runAWorker(true);
    EXPECT_LE(heldBeyond(before), kPad);
}

TEST(ThreadHeap, AWorkerReusingTheHeapOfOneThatDidNotReleaseGivesBackBoth)
{
    const std::size_t before = heapBytes();
    // Without the helper the worker's heap stays as large as its blocks made it (about 2.6 MB),
    // malloc_trim or not: this is the fault seen.
    runAWorker(false);
    EXPECT_GE(heldBeyond(before), std::ptrdiff_t{2} << 20) << "without the helper";
    // The next worker takes that heap over, free top and all.
    runAWorker(true);
    EXPECT_LE(heldBeyond(before), kPad) << "with the helper";
}
