// The memory hints through the system's advice call.
#include "platform/kernel/pagehint.h"

#include <cstdint>
#include <sys/mman.h>

void AdviseLargePages(void* start, std::size_t length)
{
    const auto from = reinterpret_cast<std::uintptr_t>(start);
    // Rounds the start up and the end down to whole large pages. A 3 MiB block starting 1 MiB past
    // a boundary advises only 2 to 4 MiB.
    const std::uintptr_t first = (from + LARGE_PAGE_BYTES - 1) & ~(LARGE_PAGE_BYTES - 1);
    const std::uintptr_t end = (from + length) & ~(LARGE_PAGE_BYTES - 1);
    if (end <= first) return;
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
