// Owns the process heap: malloc blocks with their size kept in front, so a
// re-allocation can zero the grown part as the system heap does.
#include "platform/kernel/heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps the caller's block 16-byte aligned.
constexpr std::size_t kPrefix = 16;
// Forced failures still to come, set by FailNextHeapAllocations and used up one at a time by
// TakeFailure.
std::atomic<int> g_failures{0};
std::atomic<bool (*)()> g_failureHook{nullptr};
// Counts every refusal: forced failures, size overflows, malloc or realloc returning null, and
// calls to NoteRefusedAllocation.
std::atomic<unsigned long> g_refused{0};

void* Refused()
{
    g_refused.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

bool TakeFailure()
{
    // A hook that answers true fails the call without using up a forced failure from g_failures.
    if (bool (*hook)() = g_failureHook.load(); hook != nullptr && hook()) return true;
    int n = g_failures.load();
    // The compare-exchange takes one failure only while the count is positive. With a count of 1
    // and two racing threads, exactly one of them gets true. A failed exchange reloads n and the
    // loop tries again.
    while (n > 0) {
        if (g_failures.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

// The size_t at the very start of the raw block, inside the 16-byte prefix that precedes the
// caller's pointer.
std::size_t& StoredSize(void* raw)
{
    return *static_cast<std::size_t*>(raw);
}

} // namespace

HANDLE GetProcessHeap()
{
    // The address of a static stands for the heap. The heap calls here ignore the handle.
    static int heap;
    return &heap;
}

void* HeapAlloc(HANDLE, DWORD flags, std::size_t size)
{
    // Without this check, size + kPrefix could wrap around. For example, SIZE_MAX would wrap to 15
    // and allocate a tiny block.
    if (TakeFailure() || size > SIZE_MAX - kPrefix) return Refused();
    void* raw = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, size + kPrefix) : std::malloc(size + kPrefix);
    if (raw == nullptr) return Refused();
    StoredSize(raw) = size;
    return static_cast<char*>(raw) + kPrefix;
}

void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, std::size_t size)
{
    // A null block makes this a fresh allocation with the same flags.
    if (block == nullptr) return HeapAlloc(heap, flags, size);
    if (TakeFailure() || size > SIZE_MAX - kPrefix) return Refused();
    void* raw = static_cast<char*>(block) - kPrefix;
    std::size_t old = StoredSize(raw);
    // If realloc fails, it leaves raw untouched, so the caller's old block and its stored size
    // stay valid.
    void* moved = std::realloc(raw, size + kPrefix);
    if (moved == nullptr) return Refused();
    StoredSize(moved) = size;
    char* data = static_cast<char*>(moved) + kPrefix;
    // Only the grown tail is zeroed. Growing from 10 to 30 bytes clears bytes 10 through 29;
    // shrinking clears nothing.
    if ((flags & HEAP_ZERO_MEMORY) && size > old) std::memset(data + old, 0, size - old);
    return data;
}

BOOL HeapFree(HANDLE, DWORD, void* block)
{
    if (block != nullptr) std::free(static_cast<char*>(block) - kPrefix);
    return TRUE;
}

std::size_t HeapSize(HANDLE, DWORD, const void* block)
{
    // A null block answers the all-ones size.
    if (block == nullptr) return static_cast<std::size_t>(-1);
    return *reinterpret_cast<const std::size_t*>(static_cast<const char*>(block) - kPrefix);
}

void FailNextHeapAllocations(int count)
{
    g_failures.store(count);
}

void SetHeapFailureHook(bool (*hook)())
{
    g_failureHook.store(hook);
}

unsigned long HeapRefusalCount()
{
    return g_refused.load(std::memory_order_relaxed);
}

void NoteRefusedAllocation()
{
    Refused();
}
