// Owns nothing but the rings handed to it; takes their blocks from the
// library allocator (core/base/memory) and reports failures to the log.
#include "network/byte_ring.h"

#include "core/base/log.h"
#include "core/base/memory.h"
#include "platform/kernel/pagehint.h"
#include "platform/winmm/timer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

constexpr long long kGrowthSlack = 1000;
constexpr int kFirstSlots = 8;

int FullBlockBytes(const BYTERING* ring)
{
    return ring->LargePages ? static_cast<int>(LARGE_PAGE_BYTES) : BYTERING_BLOCK_BYTES;
}

// Room kept after the held bytes when blocks empty: steady traffic goes on
// in memory already touched instead of taking new blocks each time.
int KeptRoom(const BYTERING* ring)
{
    return 2 * FullBlockBytes(ring);
}

// Large blocks that send rings gave back, kept a moment for the sends that
// follow: the system zeroes a new large page before a copy into it can
// start, which doubles what a large send costs. Rings of any thread share
// them; TrimSpareRingBlocks frees what has not been taken again soon.
constexpr int kSpareBlocks = 32;
constexpr DWORD kSpareKeepMs = 1000;
struct SpareBlocks {
    std::mutex Lock;
    BYTERINGBLOCK Blocks[kSpareBlocks];
    int Count;
    DWORD LastUse;
};
SpareBlocks g_spare;

bool IsLargeBlock(const BYTERING* ring, const BYTERINGBLOCK& block)
{
    return ring->LargePages && block.Size == static_cast<int>(LARGE_PAGE_BYTES);
}

bool TakeSpareBlock(BYTERINGBLOCK* block)
{
    std::lock_guard<std::mutex> hold(g_spare.Lock);
    if (g_spare.Count == 0) return false;
    *block = g_spare.Blocks[--g_spare.Count];
    g_spare.LastUse = timeGetTime();
    return true;
}

void GiveBackBlock(const BYTERING* ring, const BYTERINGBLOCK& block)
{
    if (IsLargeBlock(ring, block)) {
        std::lock_guard<std::mutex> hold(g_spare.Lock);
        if (g_spare.Count < kSpareBlocks) {
            g_spare.Blocks[g_spare.Count++] = block;
            g_spare.LastUse = timeGetTime();
            return;
        }
    }
    FreeMemory(block.Allocation);
}

// A ring filled in large copies at once (a send queue) puts its full blocks
// on large pages of their own: this system fills new memory page by page
// far more slowly than it copies. Rings filled in bounded passes keep small
// pages, whose faults stay cheap and even.
bool TakeBlock(const BYTERING* ring, BYTERINGBLOCK* block, int size)
{
    const bool large = ring->LargePages && size == static_cast<int>(LARGE_PAGE_BYTES);
    if (large && TakeSpareBlock(block)) return true;
    const std::size_t slack = large ? LARGE_PAGE_BYTES : 0;
    auto* allocation = static_cast<unsigned char*>(AllocMemory(static_cast<std::size_t>(size) + slack, "", 0));
    block->Allocation = allocation;
    block->Data = allocation;
    block->Size = size;
    if (allocation == nullptr) return false;
    if (large) {
        const auto at = reinterpret_cast<std::uintptr_t>(allocation);
        block->Data = allocation + (((at + LARGE_PAGE_BYTES - 1) & ~(LARGE_PAGE_BYTES - 1)) - at);
        AdviseLargePages(block->Data, static_cast<std::size_t>(size));
    }
    return true;
}

void RefreshCapacity(BYTERING* ring)
{
    ring->Capacity = ring->Stored - ring->ReadOffset;
}

void FreeLastBlock(BYTERING* ring)
{
    BYTERINGBLOCK& last = ring->Blocks[ring->Count - 1];
    ring->Stored -= last.Size;
    GiveBackBlock(ring, last);
    --ring->Count;
}

// An empty ring writes from the start of its first block again and keeps
// only a little room.
void SettleEmpty(BYTERING* ring)
{
    ring->ReadOffset = 0;
    ring->WriteIndex = 0;
    ring->WriteOffset = 0;
    while (ring->Count > 1 && ring->Stored - ring->Blocks[ring->Count - 1].Size >= KeptRoom(ring)) FreeLastBlock(ring);
    RefreshCapacity(ring);
}

// The first block has been read to its end while later ones hold bytes: it
// goes to the end of the chain as room, or back to the allocator when the
// ring has room enough.
void RetireFirstBlock(BYTERING* ring)
{
    const BYTERINGBLOCK first = ring->Blocks[0];
    std::memmove(ring->Blocks, ring->Blocks + 1, sizeof(BYTERINGBLOCK) * static_cast<std::size_t>(ring->Count - 1));
    --ring->Count;
    --ring->WriteIndex;
    ring->Stored -= first.Size;
    ring->ReadOffset = 0;
    RefreshCapacity(ring);
    if (ring->Capacity - ring->Held < KeptRoom(ring)) {
        ring->Blocks[ring->Count++] = first;
        ring->Stored += first.Size;
        RefreshCapacity(ring);
    } else {
        GiveBackBlock(ring, first);
    }
}

int FailGrowth(long long size)
{
    return WriteLogFormat("リングバッファの再確保に失敗しました(確保しようとしたサイズ %lld byte)", size);
}

} // namespace

int ReadRingBuffer(BYTERING* ring, void* destination, int count, int peek)
{
    if (count < 0 || ring->Held < count) return -1;
    auto* out = static_cast<unsigned char*>(destination);
    int index = 0;
    int offset = ring->ReadOffset;
    for (int left = count; left > 0;) {
        const BYTERINGBLOCK& block = ring->Blocks[index];
        const int n = std::min(left, block.Size - offset);
        std::memcpy(out, block.Data + offset, static_cast<std::size_t>(n));
        out += n;
        left -= n;
        ++index;
        offset = 0;
    }
    if (peek == 0) DropRingBufferFront(ring, count);
    return 0;
}

int ReleaseRingBuffer(BYTERING* ring)
{
    for (int i = 0; i < ring->Count; ++i) GiveBackBlock(ring, ring->Blocks[i]);
    if (ring->Blocks != nullptr) FreeMemory(ring->Blocks);
    const int largePages = ring->LargePages;
    std::memset(ring, 0, sizeof *ring);
    ring->LargePages = largePages;
    return 0;
}

int ReserveRingBuffer(BYTERING* ring, int count)
{
    if (count < 0) return -1;
    // 64-bit sums: a peer-sized count near the 32-bit limit must not wrap.
    const long long needed = static_cast<long long>(ring->Held) + count;
    if (ring->Capacity >= needed) return 0;
    if (needed + kGrowthSlack > BYTERING_CAPACITY_LIMIT) return FailGrowth(needed + kGrowthSlack);
    // Each new block at least doubles a small ring's storage, so a ring fed
    // in small pieces takes few blocks; beyond that, blocks of full size.
    const int full = FullBlockBytes(ring);
    auto nextSize = [full](long long missing, long long stored) {
        return static_cast<int>(std::min<long long>(full, std::max(missing + kGrowthSlack, stored)));
    };
    int added = 0;
    for (long long missing = needed - ring->Capacity, stored = ring->Stored; missing > 0; ++added) {
        const int size = nextSize(missing, stored);
        missing -= size;
        stored += size;
    }
    if (ring->Count + added > ring->Slots) {
        const int slots = std::max({kFirstSlots, 2 * ring->Slots, ring->Count + added});
        const std::size_t bytes = sizeof(BYTERINGBLOCK) * static_cast<std::size_t>(slots);
        auto* table = static_cast<BYTERINGBLOCK*>(AllocMemory(bytes, "", 0));
        if (table == nullptr) return FailGrowth(static_cast<long long>(bytes));
        if (ring->Count > 0) std::memcpy(table, ring->Blocks, sizeof(BYTERINGBLOCK) * static_cast<std::size_t>(ring->Count));
        if (ring->Blocks != nullptr) FreeMemory(ring->Blocks);
        ring->Blocks = table;
        ring->Slots = slots;
    }
    // The new blocks join the chain only once all of them are had: the
    // queued bytes stay as they were (on a send ring a header announcing
    // them may already be on the wire).
    long long stored = ring->Stored;
    for (int i = 0; i < added; ++i) {
        const int size = nextSize(needed - (stored - ring->ReadOffset), stored);
        if (!TakeBlock(ring, &ring->Blocks[ring->Count + i], size)) {
            while (i-- > 0) GiveBackBlock(ring, ring->Blocks[ring->Count + i]);
            return FailGrowth(size);
        }
        stored += size;
    }
    ring->Count += added;
    ring->Stored = static_cast<int>(stored);
    RefreshCapacity(ring);
    return 0;
}

int AppendRingBuffer(BYTERING* ring, const void* source, int count)
{
    if (ReserveRingBuffer(ring, count) == -1) {
        return WriteLogFormat("リングバッファへのデータの追加に失敗しました(追加する長さ %d byte)", count);
    }
    const auto* in = static_cast<const unsigned char*>(source);
    while (count > 0) {
        unsigned char* at = nullptr;
        const int n = std::min(count, GetRingBufferRoom(ring, &at));
        std::memcpy(at, in, static_cast<std::size_t>(n));
        CommitRingBufferRoom(ring, n);
        in += n;
        count -= n;
    }
    return 0;
}

int PeekRingBufferPiece(BYTERING* ring, unsigned char** at)
{
    if (ring->Held == 0) return 0;
    const BYTERINGBLOCK& first = ring->Blocks[0];
    *at = first.Data + ring->ReadOffset;
    return std::min(ring->Held, first.Size - ring->ReadOffset);
}

int GetRingBufferRoom(BYTERING* ring, unsigned char** at)
{
    if (ring->Count == 0) return 0;
    if (ring->WriteOffset == ring->Blocks[ring->WriteIndex].Size && ring->WriteIndex + 1 < ring->Count) {
        ++ring->WriteIndex;
        ring->WriteOffset = 0;
    }
    const BYTERINGBLOCK& block = ring->Blocks[ring->WriteIndex];
    *at = block.Data + ring->WriteOffset;
    return block.Size - ring->WriteOffset;
}

void CommitRingBufferRoom(BYTERING* ring, int count)
{
    ring->WriteOffset += count;
    ring->Held += count;
}

void DropRingBufferFront(BYTERING* ring, int count)
{
    while (count > 0) {
        const int n = std::min(count, ring->Blocks[0].Size - ring->ReadOffset);
        ring->ReadOffset += n;
        ring->Held -= n;
        count -= n;
        if (ring->Held > 0 && ring->ReadOffset == ring->Blocks[0].Size) RetireFirstBlock(ring);
    }
    if (ring->Held == 0 && ring->Count > 0) SettleEmpty(ring);
    RefreshCapacity(ring);
}

void DropRingBufferBack(BYTERING* ring, int count)
{
    while (count > 0) {
        if (ring->WriteOffset == 0) {
            --ring->WriteIndex;
            ring->WriteOffset = ring->Blocks[ring->WriteIndex].Size;
        }
        const int start = ring->WriteIndex == 0 ? ring->ReadOffset : 0;
        const int n = std::min(count, ring->WriteOffset - start);
        ring->WriteOffset -= n;
        ring->Held -= n;
        count -= n;
    }
    if (ring->Held == 0 && ring->Count > 0) SettleEmpty(ring);
}

void TrimSpareRingBlocks(int all)
{
    std::lock_guard<std::mutex> hold(g_spare.Lock);
    if (g_spare.Count == 0 || (all == 0 && timeGetTime() - g_spare.LastUse < kSpareKeepMs)) return;
    while (g_spare.Count > 0) FreeMemory(g_spare.Blocks[--g_spare.Count].Allocation);
}
