#pragma once
// What a short-lived worker thread's allocations leave behind.

namespace tarnwick::platform {

// A thread other than the main one allocates from a heap of its own (a glibc arena). What it frees
// there collects at that heap's top, which malloc_trim never gives back; only freeing a block of
// 64 KB or more into it does. A thread that has just let go of many small blocks (a walk of
// thousands of bundles) calls this before it ends, so that their pages go back to the kernel
// instead of staying resident until some later thread frees a large block there. The heap keeps
// the allocator's top pad: while the start's pad is set (prepareStartupHeap), that is most of it.
void releaseThreadHeapTop();

} // namespace tarnwick::platform
