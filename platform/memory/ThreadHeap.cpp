#include "platform/memory/ThreadHeap.h"

#include <cstdlib>

namespace tarnwick::platform {

namespace {
// At least glibc's threshold for trimming on free (64 KB), below its threshold for mapping a block
// on its own (128 KB): the block comes from the heap's top, and freeing it trims that top.
constexpr std::size_t kTrimmingBlock = 96 * 1024;
} // namespace

void releaseThreadHeapTop()
{
    // Kept in a volatile so that the pair is not optimised away.
    void* volatile block = std::malloc(kTrimmingBlock);
    std::free(block);
}

} // namespace tarnwick::platform
