// Owns the allocator (ALLOCSTATE and its block list) on the process heap;
// reports through the log (core/base/log).
#include "core/base/memory.h"

#include "core/base/format.h"
#include "core/base/log.h"
#include "platform/kernel/heap.h"
#include "platform/kernel/system.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

// Static storage starts zero-filled: Newest is null, NextID is 0, every trace switch is off, and
// TraceSize 0 traces only zero-byte blocks.
ALLOCSTATE AllocState;

namespace {

// Recursive: a report logs, and the log allocates for long texts.
std::recursive_mutex g_mutex;

// Every change to a header's fields or links must be followed by this copy, or CheckMemoryBlocks
// reports that header broken; null stands for a missing neighbour.
void RefreshGuard(ALLOCHEAD* h)
{
    if (h != nullptr) std::memcpy(h->Guard, h, ALLOCHEAD_GUARDED);
}

bool IsTraced(const ALLOCHEAD* h)
{
    return AllocState.TraceSize < 0 || static_cast<DWORD>(AllocState.TraceSize) == h->Size ||
           AllocState.TraceAll == 1;
}

// Keeps at most the last 15 characters so the zero-filled 16th byte ends the text: a 20-character
// path keeps characters 5 to 19.
void StoreFile(ALLOCHEAD* h, const char* file)
{
    std::memset(h->File, 0, sizeof h->File);
    if (file == nullptr) return;
    std::size_t n = std::strlen(file);
    const char* tail = n > 15 ? file + (n - 15) : file;
    std::memcpy(h->File, tail, std::strlen(tail));
}

ALLOCHEAD* HeaderOf(void* block)
{
    return reinterpret_cast<ALLOCHEAD*>(static_cast<unsigned char*>(block) - sizeof(ALLOCHEAD));
}

void* BlockOf(ALLOCHEAD* h)
{
    return reinterpret_cast<unsigned char*>(h) + sizeof(ALLOCHEAD);
}

// Sizes beyond the header's 32-bit size field cannot be recorded.
bool SizeFits(std::size_t size)
{
    // The same bound keeps size + sizeof(ALLOCHEAD) from wrapping in the allocation that follows.
    return size <= UINT32_MAX - sizeof(ALLOCHEAD);
}

// `heapFlags` HEAP_ZERO_MEMORY asks the heap for zeroed memory: a large
// block comes from fresh pages, which are touched only as they are used.
void* AllocLocked(std::size_t size, const char* file, int line, DWORD heapFlags = 0)
{
    ALLOCHEAD* h = nullptr;
    if (SizeFits(size)) h = static_cast<ALLOCHEAD*>(HeapAlloc(GetProcessHeap(), heapFlags, size + sizeof(ALLOCHEAD)));
    if (h == nullptr) {
        // A failure logs every live block and checks the headers before answering null.
        DumpMemoryBlocks();
        CheckMemoryBlocks();
        // Callers that answer a plain failure leave the reason here.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memset(h, 0, sizeof(ALLOCHEAD));
    h->Size = static_cast<DWORD>(size);
    StoreFile(h, file);
    h->Line = static_cast<WORD>(line);
    // NextID wraps from 65535 to 0, so IDs repeat over a long run.
    h->ID = AllocState.NextID++;

    // The sentinel is the oldest link, so a linked block's Older is never null; the walks below
    // stop at it.
    if (AllocState.Newest == nullptr) AllocState.Newest = &AllocState.Sentinel;
    AllocState.Newest->Newer = h;
    h->Older = AllocState.Newest;
    h->Newer = nullptr;
    AllocState.Newest = h;
    // The new header and its older neighbour, whose Newer just changed, both need fresh guards.
    RefreshGuard(h);
    RefreshGuard(h->Older);

    AllocState.TotalBytes += static_cast<long long>(size);
    AllocState.BlockCount += 1;

    if (IsTraced(h)) {
        WriteLog("mem alloc  ");
        LogMemoryBlock(h);
    }
    if (AllocState.TraceTotals == 1) LogMemoryTotals();
    if (AllocState.CheckAlways == 1) CheckMemoryBlocks();
    return BlockOf(h);
}

} // namespace

void* AllocMemory(std::size_t size, const char* file, int line)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return AllocLocked(size, file, line);
}

void* AllocMemoryZeroed(std::size_t size, const char* file, int line)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return AllocLocked(size, file, line, HEAP_ZERO_MEMORY);
}

void* ReallocMemory(void* block, std::size_t size, const char* file, int line)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (block == nullptr) return AllocLocked(size, file, line);

    ALLOCHEAD* old = HeaderOf(block);
    // Read before the re-allocation, which may move the header; afterwards the old address can no
    // longer be compared.
    const bool wasNewest = AllocState.Newest == old;
    const DWORD oldSize = old->Size;
    ALLOCHEAD* h = nullptr;
    if (SizeFits(size)) {
        // The header moves with the data, links included, so the neighbours can be found from the
        // new copy; HEAP_ZERO_MEMORY zeroes any grown tail.
        h = static_cast<ALLOCHEAD*>(
            HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, old, size + sizeof(ALLOCHEAD)));
    }
    if (h == nullptr) {
        DumpMemoryBlocks();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    StoreFile(h, file);
    h->Line = static_cast<WORD>(line);
    h->ID = AllocState.NextID++;

    // The neighbours still point at the old address until they are repointed here.
    if (h->Older != nullptr) h->Older->Newer = h;
    if (h->Newer != nullptr) h->Newer->Older = h;
    if (wasNewest) AllocState.Newest = h;

    // oldSize was read before the move: shrinking 100 bytes to 40 lowers the total by 60.
    AllocState.TotalBytes += static_cast<long long>(size) - static_cast<long long>(oldSize);
    h->Size = static_cast<DWORD>(size);

    RefreshGuard(h);
    RefreshGuard(h->Older);
    RefreshGuard(h->Newer);

    if (IsTraced(h)) {
        WriteLog("mem realloc  ");
        LogMemoryBlock(h);
    }
    if (AllocState.TraceTotals == 1) LogMemoryTotals();
    if (AllocState.CheckAlways == 1) CheckMemoryBlocks();
    return BlockOf(h);
}

void ZeroKeepingCleanPages(void* block, std::size_t size)
{
    constexpr std::size_t kPage = 4096;
    static const unsigned char zeros[kPage] = {};
    auto* p = static_cast<unsigned char*>(block);
    // A block starting 3840 bytes into a page with size 10000 is handled as 256, 4096, 4096 and
    // 1552 bytes; memcmp only reads, so an all-zero chunk is never written.
    while (size > 0) {
        // Up to the next page boundary, so each page is read and written whole.
        const std::size_t n = std::min(size, kPage - reinterpret_cast<std::uintptr_t>(p) % kPage);
        if (std::memcmp(p, zeros, n) != 0) std::memset(p, 0, n);
        p += n;
        size -= n;
    }
}

void FreeMemory(void* block)
{
    if (block == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    ALLOCHEAD* h = HeaderOf(block);
    // The totals drop first, and the optional check runs while the block is still linked with its
    // guard intact.
    AllocState.TotalBytes -= static_cast<long long>(h->Size);
    AllocState.BlockCount -= 1;
    if (AllocState.CheckAlways == 1) CheckMemoryBlocks();

    if (h->Older != nullptr) h->Older->Newer = h->Newer;
    if (h->Newer != nullptr) h->Newer->Older = h->Older;
    // After the last release Newest becomes the sentinel, not null; the walks stop there all the
    // same.
    if (AllocState.Newest == h) AllocState.Newest = h->Older;
    RefreshGuard(h->Newer);
    RefreshGuard(h->Older);

    if (IsTraced(h)) {
        WriteLog("mem free  ");
        LogMemoryBlock(h);
    }
    if (AllocState.TraceTotals == 1) LogMemoryTotals();
    HeapFree(GetProcessHeap(), 0, h);
}

void LogMemoryBlock(const ALLOCHEAD* h)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    char line[512];
    // The size is shown in KB by multiplying by 1/1024; the address printed is the one callers
    // hold, just past the header.
    int n = FormatToBuffer(line, sizeof line, "\tsize:%d(%.3fkb)  file:%s  line:%d  ID:%d  addr:%08llx  data:<",
                           static_cast<int>(h->Size), static_cast<double>(h->Size) * 0.0009765625, h->File,
                           static_cast<int>(h->Line), static_cast<int>(h->ID),
                           static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h) + sizeof(ALLOCHEAD)));
    (void)n;
    std::size_t len = std::strlen(line);
    const auto* data = reinterpret_cast<const unsigned char*>(h) + sizeof(ALLOCHEAD);
    // At most 16 data bytes are shown, first as text with control and non-ASCII bytes as dots,
    // then as hex pairs.
    const DWORD count = h->Size < 16 ? h->Size : 16;
    for (DWORD i = 0; i < count; ++i) {
        unsigned char c = data[i];
        line[len++] = (c < 0x20 || c >= 0x80) ? '.' : static_cast<char>(c);
    }
    line[len++] = '>';
    line[len++] = ' ';
    line[len++] = '[';
    static const char hex[] = "0123456789abcdef";
    for (DWORD i = 0; i < count; ++i) {
        line[len++] = hex[data[i] >> 4];
        line[len++] = hex[data[i] & 15];
        line[len++] = ' ';
    }
    if (count > 0) --len;  // "]" takes the place of the last blank
    line[len++] = ']';
    line[len++] = '\n';
    line[len] = '\0';
    WriteLog(line);
}

void LogMemoryTotals()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    WriteLogFormat("\tTotal size:%lld(%.3fkb)  Alloc num:%d", AllocState.TotalBytes,
                   static_cast<double>(AllocState.TotalBytes) * 0.0009765625, AllocState.BlockCount);
}

void DumpMemoryBlocks()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    WriteLog("\n");
    WriteLog("Alloc memory dump\n");
    // Runs from newest to oldest; the sentinel itself is never dumped, and nothing is walked
    // before the first allocation.
    for (ALLOCHEAD* h = AllocState.Newest; h != nullptr && h != &AllocState.Sentinel; h = h->Older) {
        LogMemoryBlock(h);
    }
    LogMemoryTotals();
    WriteLog("\n");
}

int CheckMemoryBlocks()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    for (ALLOCHEAD* h = AllocState.Newest; h != nullptr && h != &AllocState.Sentinel; h = h->Older) {
        // Stops at the first mismatch from the newest end, so older headers go unchecked once one
        // is found broken.
        if (std::memcmp(h->Guard, h, ALLOCHEAD_GUARDED) != 0) {
            WriteLog("以下のメモリ確保情報が破損しました");
            LogMemoryBlock(h);
            return -1;
        }
    }
    return 0;
}
