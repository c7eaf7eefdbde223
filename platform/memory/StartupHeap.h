#pragma once
// The main heap the application's start grows into.
#include <cstddef>

namespace tarnwick::platform {

// The start makes tens of megabytes of small objects at once (a large library's store rows and
// menu rows); where a page fault is slow (10–50 µs in some virtual machines) those faults were a
// third of it. This grows the main thread's heap by `pad` now, asks the kernel to back it with
// huge pages, keeps that much free at its top from then on, and serves blocks of up to 4 MB from
// it instead of mapping each anew. Returns whether the heap was advised (false where the heap
// cannot grow in place or huge pages are refused); the allocator works as before either way.
// Does nothing, and returns false, when TARNWICK_STARTUP_HEAP is "0".
bool prepareStartupHeap(std::size_t pad = std::size_t{64} << 20);
// Once the start is over (unless switched off as above): the heap keeps glibc's usual free top
// and map threshold again, and the free memory it holds beyond them goes back to the kernel, so an
// idle application holds no more than it would have without the pad.
void releaseStartupHeap();

} // namespace tarnwick::platform
