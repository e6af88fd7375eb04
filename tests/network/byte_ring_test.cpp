/*
 * Tests the byte ring queue against its rules: appends grow it in blocks, reads and peeks take
 * from the front, drops take from either end, and the room after the held bytes can be filled in
 * place and committed. The fixture opens the log, then releases the ring, trims spare blocks and
 * ends heap-failure injection after each test, so counts carry nothing from one test to the next.
 * Results are read through Held, Capacity, Count and the block table, and allocations through
 * AllocState's block count and NextID.
 */
#include "core/base/log.h"
#include "core/base/memory.h"
#include "core/base/sysstate.h"
#include "platform/kernel/file.h"
#include "network/byte_ring.h"
#include "platform/kernel/heap.h"
#include "platform/kernel/pagehint.h"
#include "support/library_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace {

class ByteRingTest : public LibraryTest {
protected:
    // The log is created in the start directory so failure tests can read their lines back.
    void SetUp() override
    {
        LibraryTest::SetUp();
        GetCurrentDirectoryA(sizeof SysState.StartDirectory, SysState.StartDirectory);
        CreateLogFile();
    }
    // Injection is reset here as well, because a failed ASSERT returns before a test can reset it
    // itself.
    void TearDown() override
    {
        ReleaseRingBuffer(&ring);
        TrimSpareRingBlocks(1);
        FailNextHeapAllocations(0);
        LibraryTest::TearDown();
    }
    // n bytes counting up from `from` and wrapping past 255, so each byte shows its position.
    std::vector<unsigned char> Bytes(int n, int from = 0)
    {
        std::vector<unsigned char> v(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<unsigned char>(from + i);
        return v;
    }
    void ExpectShape(int held, int capacity)
    {
        EXPECT_EQ(ring.Held, held);
        EXPECT_EQ(ring.Capacity, capacity);
    }
    // Where the oldest held byte sits.
    unsigned char* Front()
    {
        // Returns null when the ring holds nothing.
        unsigned char* at = nullptr;
        return PeekRingBufferPiece(&ring, &at) > 0 ? at : nullptr;
    }
    BYTERING ring{};
};

constexpr int kBlock = BYTERING_BLOCK_BYTES;

TEST_F(ByteRingTest, FirstAppendAllocatesCountPlusSlackAndZeroReserveAllocatesNothing)
{
    // A zero reserve allocates no block table.
    EXPECT_EQ(ReserveRingBuffer(&ring, 0), 0);
    EXPECT_EQ(ring.Blocks, nullptr);
    auto in = Bytes(10);
    ASSERT_EQ(AppendRingBuffer(&ring, in.data(), 10), 0);
    // The first append of 10 gives capacity 1010: the count plus 1000 slack.
    ExpectShape(10, 1010);
}

TEST_F(ByteRingTest, GrowthWhileHoldingBytesMovesNoneOfThem)
{
    auto in = Bytes(3000);
    ASSERT_EQ(AppendRingBuffer(&ring, in.data(), 1000), 0);
    std::vector<unsigned char> out(2600);
    // Reading 400 leaves the front partway into the first block.
    ASSERT_EQ(ReadRingBuffer(&ring, out.data(), 400, 0), 0);
    unsigned char* front = Front();
    // Small growth, then growth by many full blocks at once.
    ASSERT_EQ(AppendRingBuffer(&ring, in.data() + 1000, 2000), 0);
    ASSERT_EQ(ReserveRingBuffer(&ring, 3 * kBlock + 5), 0);
    // An unchanged front pointer shows the growth moved no held byte.
    EXPECT_EQ(Front(), front);
    EXPECT_GE(ring.Capacity, ring.Held + 3 * kBlock + 5);
    // Beyond the first small blocks, a reserve takes whole blocks only.
    EXPECT_LE(ring.Capacity - ring.Held, 4 * kBlock);
    ASSERT_EQ(ReadRingBuffer(&ring, out.data(), 2600, 0), 0);
    // The 2600 left are bytes 400 to 2999 in order.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), Bytes(2600, 400).begin()));
}

TEST_F(ByteRingTest, ManySmallAppendsTakeOnlyAFewBlocks)
{
    auto piece = Bytes(64);
    for (int i = 0; i < 16384; ++i) ASSERT_EQ(AppendRingBuffer(&ring, piece.data(), 64), 0);
    // 16384 appends of 64 bytes hold 1 MiB, in at most 16 blocks.
    EXPECT_EQ(ring.Held, 1 << 20);
    EXPECT_LE(ring.Count, 16);
}

// Every operation against a plain queue, with sizes around the block edges:
// appends, peeks, reads and drops at either end cross blocks in every way,
// while the ring grows, empties and takes its room back.
TEST_F(ByteRingTest, OperationsAcrossBlockEdgesMatchAPlainQueue)
{
    // A plain ring, and one on large pages as a send queue is.
    for (const int largePages : {0, 1}) {
        SCOPED_TRACE(largePages);
        ReleaseRingBuffer(&ring);
        ring.LargePages = largePages;
        // Sizes and limits scale with the block size of each kind of ring.
        const int block = largePages ? static_cast<int>(LARGE_PAGE_BYTES) : kBlock;
        // A fixed seed makes any failing step repeat.
        std::mt19937 random(1234);
        std::deque<unsigned char> model;
        std::vector<unsigned char> buffer(3 * block), expected;
        unsigned char next = 0;
        // Sizes sit on both sides of one and two block edges.
        const int sizes[] = {1, 7, 4096, block - 1, block, block + 1, 2 * block + 3};
        auto size = [&] { return sizes[random() % std::size(sizes)]; };
        for (int step = 0; step < 400; ++step) {
            const int held = static_cast<int>(model.size());
            const int choice = static_cast<int>(random() % 5);
            if (choice <= 1 || held == 0) {
                // Once more than five blocks are held, appends add one byte, so reads and drops
                // can shrink the ring.
                const int n = held > 5 * block ? 1 : size();
                // Bytes carry a running number, so any misplaced byte shows.
                for (int i = 0; i < n; ++i) buffer[static_cast<std::size_t>(i)] = next++;
                ASSERT_EQ(AppendRingBuffer(&ring, buffer.data(), n), 0);
                model.insert(model.end(), buffer.begin(), buffer.begin() + n);
            } else if (choice <= 3) {
                const int n = std::min(held, size());
                // Choice 2 peeks and leaves the model as it is; choice 3 reads and consumes.
                const int peek = choice == 2;
                ASSERT_EQ(ReadRingBuffer(&ring, buffer.data(), n, peek), 0) << step;
                expected.assign(model.begin(), model.begin() + n);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin())) << step;
                if (!peek) model.erase(model.begin(), model.begin() + n);
            } else {
                // As a message cut short by its peer's end is taken back.
                const int n = std::min(held, size());
                DropRingBufferBack(&ring, n);
                model.erase(model.end() - n, model.end());
                // Stepping next back keeps the numbering continuous after the dropped tail.
                next = static_cast<unsigned char>(next - n);
            }
            ASSERT_EQ(ring.Held, static_cast<int>(model.size())) << step;
            ASSERT_GE(ring.Capacity, ring.Held);
            unsigned char* at = nullptr;
            const int piece = PeekRingBufferPiece(&ring, &at);
            // A piece is offered exactly when bytes are held, and it starts at the oldest one.
            ASSERT_EQ(piece > 0, !model.empty());
            if (piece > 0) {
                ASSERT_EQ(*at, model.front()) << step;
            }
        }
        const int held = static_cast<int>(model.size());
        std::vector<unsigned char> rest(static_cast<std::size_t>(held));
        ASSERT_EQ(ReadRingBuffer(&ring, rest.data(), held, 0), 0);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), model.begin()));
        // Emptied, the ring keeps only a little room.
        EXPECT_LE(ring.Capacity, 3 * block);
        ReleaseRingBuffer(&ring);
        // Release keeps the LargePages setting, so the loop can reuse the ring.
        EXPECT_EQ(ring.LargePages, largePages);
    }
}

TEST_F(ByteRingTest, ReadingAndWritingThroughTheRoomUseTheBlocksInPlace)
{
    // kBlock + 10 cannot fit in one block, so the room spans two.
    ASSERT_EQ(ReserveRingBuffer(&ring, kBlock + 10), 0);
    unsigned char* at = nullptr;
    // The room ends at a block's end; the rest follows in the next block.
    int room = GetRingBufferRoom(&ring, &at);
    ASSERT_GT(room, 0);
    ASSERT_LT(room, kBlock + 10);
    std::memset(at, 1, static_cast<std::size_t>(room));
    // Committing adds the written room to Held.
    CommitRingBufferRoom(&ring, room);
    room = GetRingBufferRoom(&ring, &at);
    ASSERT_GE(room, 10);
    std::memset(at, 2, 10);
    CommitRingBufferRoom(&ring, 10);
    // first is the part held in the first block; the last 10 bytes are in the next.
    const int first = ring.Held - 10;
    unsigned char* piece = nullptr;
    ASSERT_EQ(PeekRingBufferPiece(&ring, &piece), first);
    EXPECT_EQ(piece[first - 1], 1);
    // Dropping the first block's bytes leaves the piece of 2s at the front.
    DropRingBufferFront(&ring, first);
    ASSERT_EQ(PeekRingBufferPiece(&ring, &piece), 10);
    EXPECT_EQ(piece[0], 2);
}

TEST_F(ByteRingTest, SteadyTrafficReusesItsBlocks)
{
    // Half a block plus 17 shifts each round's bytes across block edges at new offsets.
    auto in = Bytes(kBlock / 2 + 17);
    std::vector<unsigned char> out(in.size());
    const int n = static_cast<int>(in.size());
    // A reader a little behind its writer, as a stream's two ends are.
    ASSERT_EQ(AppendRingBuffer(&ring, in.data(), n), 0);
    // Eight warm-up rounds let the ring reach its steady size before counting.
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(AppendRingBuffer(&ring, in.data(), n), 0);
        ASSERT_EQ(ReadRingBuffer(&ring, out.data(), n, 0), 0);
    }
    // NextID serves as an allocation counter; unchanged after 32 rounds means no block was
    // allocated.
    const WORD allocations = AllocState.NextID;
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(AppendRingBuffer(&ring, in.data(), n), 0);
        ASSERT_EQ(ReadRingBuffer(&ring, out.data(), n, 0), 0);
        ASSERT_EQ(out, in) << i;
    }
    EXPECT_EQ(AllocState.NextID, allocations);
}

TEST_F(ByteRingTest, LargeBlocksGivenBackServeTheNextLargeRingUntilTrimmed)
{
    const int large = static_cast<int>(LARGE_PAGE_BYTES);
    const auto in = Bytes(4 * large);
    const int n = static_cast<int>(in.size());
    ring.LargePages = 1;
    ASSERT_EQ(AppendRingBuffer(&ring, in.data(), n), 0);
    std::vector<unsigned char*> first;
    for (int i = 0; i < ring.Count; ++i) first.push_back(ring.Blocks[i].Data);
    ReleaseRingBuffer(&ring);
    // Taken after the release, this count still includes the large blocks kept as spares.
    const int blocks = AllocState.BlockCount;

    // Another send ring takes the same blocks, not new ones, and its bytes
    // come back whole.
    BYTERING other{};
    other.LargePages = 1;
    ASSERT_EQ(AppendRingBuffer(&other, in.data(), n), 0);
    for (int i = 0; i < other.Count; ++i)
        EXPECT_NE(std::find(first.begin(), first.end(), other.Blocks[i].Data), first.end()) << i;
    // Only one allocation is added: the new ring's block table.
    EXPECT_EQ(AllocState.BlockCount, blocks + 1);  // its table of blocks
    std::vector<unsigned char> out(in.size());
    ASSERT_EQ(ReadRingBuffer(&other, out.data(), n, 0), 0);
    EXPECT_EQ(out, in);
    ReleaseRingBuffer(&other);

    // A small ring never takes them; trimmed, they are all freed.
    BYTERING small{};
    ASSERT_EQ(AppendRingBuffer(&small, in.data(), kBlock), 0);
    EXPECT_EQ(AllocState.BlockCount, blocks + 2);
    ReleaseRingBuffer(&small);
    TrimSpareRingBlocks(1);
    // Trimming frees the spares, leaving the count below the earlier figure by the first ring's
    // block count.
    EXPECT_EQ(AllocState.BlockCount, blocks - static_cast<int>(first.size()));
}

TEST_F(ByteRingTest, PeekShowsWhatTheReadTakesAndShortReadsChangeNothing)
{
    auto in = Bytes(30);
    ASSERT_EQ(AppendRingBuffer(&ring, in.data(), 30), 0);
    std::vector<unsigned char> a(30), b(30);
    // A zero-byte read succeeds; 31 from 30 fails for both a read and a peek.
    EXPECT_EQ(ReadRingBuffer(&ring, a.data(), 0, 0), 0);
    EXPECT_EQ(ReadRingBuffer(&ring, a.data(), 31, 0), -1);
    EXPECT_EQ(ReadRingBuffer(&ring, a.data(), 31, 1), -1);
    ExpectShape(30, 1030);
    ASSERT_EQ(ReadRingBuffer(&ring, a.data(), 12, 1), 0);
    ExpectShape(30, 1030);
    ASSERT_EQ(ReadRingBuffer(&ring, b.data(), 12, 0), 0);
    EXPECT_EQ(a, b);
    // Reading 12 lowers both figures: 30 to 18 held and 1030 to 1018 capacity.
    ExpectShape(18, 1018);
}

TEST_F(ByteRingTest, FailedGrowthKeepsTheQueuedBytesAndLogsBothLines)
{
    auto in = Bytes(1000);
    ASSERT_EQ(AppendRingBuffer(&ring, in.data(), 10), 0);
    ASSERT_EQ(AppendRingBuffer(&ring, in.data() + 10, 990), 0);
    const int blocks = AllocState.BlockCount;
    FailNextHeapAllocations(1);
    EXPECT_EQ(AppendRingBuffer(&ring, in.data(), 20), -1);
    // The second append filled 1000 of 1010; growing for 20 more fails and leaves held, capacity
    // and block count unchanged.
    ExpectShape(1000, 1010);
    EXPECT_EQ(AllocState.BlockCount, blocks);
    const std::string log = ReadLogFile();
    EXPECT_TRUE(Contains(log, "リングバッファの再確保に失敗しました(確保しようとしたサイズ 1010 byte)"));
    EXPECT_TRUE(Contains(log, "リングバッファへのデータの追加に失敗しました(追加する長さ 20 byte)"));
    std::vector<unsigned char> out(1000);
    ASSERT_EQ(ReadRingBuffer(&ring, out.data(), 1000, 0), 0);
    EXPECT_EQ(out, in);
    // A single injected failure is spent, so a later append succeeds.
    ASSERT_EQ(AppendRingBuffer(&ring, in.data(), 4), 0);
}

TEST_F(ByteRingTest, CountsNearTheIntegerLimitAreRefusedWithoutWrapping)
{
    auto in = Bytes(100);
    ASSERT_EQ(AppendRingBuffer(&ring, in.data(), 100), 0);
    // Each count plus the 100 held would exceed int, or is negative; every one is refused and the
    // shape stays 100 and 1100.
    for (int count : {0x7FFFFFFF, 0x7FFFFFFF - 100, 0x7FFFFC00, BYTERING_CAPACITY_LIMIT, -1}) {
        EXPECT_EQ(ReserveRingBuffer(&ring, count), -1) << count;
        ExpectShape(100, 1100);
    }
}

} // namespace
