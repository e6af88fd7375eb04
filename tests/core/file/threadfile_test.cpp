// Threaded plain files: direct and thread mode read the same bytes, with and
// without the read-ahead cache; reads cut at the end; the reader thread ends
// with its file.
#include "core/file/threadfile.h"
#include "support/thread_count.h"

#include "core/base/memory.h"
#include "platform/kernel/sync.h"
#include "support/thread_count.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::uint8_t> WritePattern(const char* name, std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    std::uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    return data;
}

// Waits (yielding, bounded) until the reader thread has read ahead.
void WaitForReadAhead(THREADFILE* f)
{
    // A pending command may still reset the cache: wait for it first.
    WaitUntil([&] { return IsThreadedFileIdle(f) != 0; }, kOutcomeDeadline, {});
    std::atomic_ref<std::uint32_t> fill(f->CacheFill);
    WaitUntil([&] { return fill.load(std::memory_order_acquire) != 0; }, kOutcomeDeadline, {});
}

} // namespace

TEST(ThreadedFile, EveryModeReadsTheBytesOfADirectRead)
{
    SetFileReaderIdleSlice(1);
    const std::size_t size = 3 * THREADFILE_CACHE_SIZE + 1234;
    const auto data = WritePattern("big.bin", size);
    struct Mode {
        int cache, async;
    };
    for (const Mode mode : {Mode{0, 0}, Mode{1, 0}, Mode{0, 1}, Mode{1, 1}}) {
        SCOPED_TRACE(testing::Message() << "cache " << mode.cache << " async " << mode.async);
        THREADFILE* f = OpenThreadedFile("big.bin", mode.cache, 1, mode.async);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->ThreadMode, mode.cache | mode.async);
        EXPECT_EQ(f->Size, size);
        std::mt19937 rng(7);
        std::uint32_t pos = 0;
        for (int step = 0; step < 60; ++step) {
            if (mode.cache && step % 5 == 0) WaitForReadAhead(f);  // the next read starts in the cache
            if (step % 7 == 6) {
                // Seeks land while the thread reads ahead, inside and outside the cached span.
                pos = static_cast<std::uint32_t>(rng() % size);
                ASSERT_EQ(SeekThreadedFile(f, static_cast<int>(pos), 0), 0);
            }
            // Sizes up to twice the cache, so reads straddle the cached span.
            std::uint32_t want = 1 + rng() % (2 * THREADFILE_CACHE_SIZE);
            std::vector<std::uint8_t> out(want);
            std::uint32_t got = ReadThreadedFile(out.data(), 1, want, f);
            ASSERT_TRUE(WaitUntil([&] { return IsThreadedFileIdle(f) != 0; }, kOutcomeDeadline, {}));
            std::uint32_t expect = static_cast<std::uint32_t>(std::min<std::size_t>(want, size - pos));
            ASSERT_EQ(got, expect);
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + got, data.begin() + pos)) << "at " << pos;
            pos += got;
            ASSERT_EQ(static_cast<std::uint32_t>(TellThreadedFile(f)), pos);
            if (pos == size) {
                pos = 0;
                SeekThreadedFile(f, 0, 0);
            }
        }
        CloseThreadedFile(f);
    }
    SetFileReaderIdleSlice(100);
}

// A sparse file past 4 GB, so no disk is used, in every mode: its size,
// seeks from each origin and tells keep all 64 bits, and reads past 2 and
// 4 GB give the bytes that lie there.
TEST(ThreadedFile, PositionsPastTwoAndFourGigabytesAreKeptWhole)
{
    constexpr std::int64_t kSize = (5LL << 30) + 7;
    const std::int64_t marks[] = {(2LL << 30) + 3, (4LL << 30) + 5, kSize - 4};
    std::ofstream("huge.bin", std::ios::binary).close();
    std::filesystem::resize_file("huge.bin", kSize);
    {
        std::fstream out("huge.bin", std::ios::binary | std::ios::in | std::ios::out);
        for (std::uint32_t i = 0; i < 3; ++i) {
            const std::uint32_t mark = 0xA0B0C0D0u + i;
            out.seekp(marks[i]);
            out.write(reinterpret_cast<const char*>(&mark), 4);
        }
    }
    for (const int cache : {0, 1}) {
        for (const int async : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "cache " << cache << " async " << async);
            THREADFILE* f = OpenThreadedFile("huge.bin", cache, 1, async);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->Size, static_cast<std::uint64_t>(kSize));
            EXPECT_EQ(SeekThreadedFile(f, 0, 2), 0);
            EXPECT_EQ(TellThreadedFile(f), kSize);
            auto readMark = [&] {
                std::uint32_t mark = 0;
                EXPECT_EQ(ReadThreadedFile(&mark, 4, 1, f), 1u);
                WaitThreadedFileIdle(f);
                return mark;
            };
            for (std::uint32_t i = 0; i < 3; ++i) {
                ASSERT_EQ(SeekThreadedFile(f, marks[i], 0), 0);
                EXPECT_EQ(readMark(), 0xA0B0C0D0u + i) << i;
                EXPECT_EQ(TellThreadedFile(f), marks[i] + 4) << i;
            }
            // Back across 4 GB from where the last read ended, and from the end.
            ASSERT_EQ(SeekThreadedFile(f, marks[1] - kSize, 1), 0);
            EXPECT_EQ(readMark(), 0xA0B0C0D0u + 1);
            ASSERT_EQ(SeekThreadedFile(f, marks[0] - kSize, 2), 0);
            EXPECT_EQ(readMark(), 0xA0B0C0D0u);
            // Seeks stay inside the file, past 4 GB too.
            EXPECT_EQ(SeekThreadedFile(f, 1LL << 40, 0), 0);
            EXPECT_EQ(TellThreadedFile(f), kSize);
            EXPECT_EQ(SeekThreadedFile(f, -(1LL << 40), 1), 0);
            EXPECT_EQ(TellThreadedFile(f), 0);
            CloseThreadedFile(f);
        }
    }
    std::filesystem::remove("huge.bin");
}

TEST(ThreadedFile, ReadsAreCutToWholeElementsAtTheEnd)
{
    WritePattern("ten.bin", 10);
    for (int cache : {0, 1}) {
        THREADFILE* f = OpenThreadedFile("ten.bin", cache, 1, 0);
        ASSERT_NE(f, nullptr);
        std::uint8_t out[16];
        EXPECT_EQ(ReadThreadedFile(out, 4, 3, f), 2u);
        EXPECT_EQ(IsThreadedFileEof(f), 0);
        EXPECT_EQ(ReadThreadedFile(out, 4, 3, f), 0u);
        EXPECT_EQ(IsThreadedFileEof(f), -1);
        EXPECT_EQ(SeekThreadedFile(f, 0, 0), 0);
        EXPECT_EQ(IsThreadedFileEof(f), 0);
        EXPECT_EQ(ReadThreadedFile(out, 0, 3, f), 0u);  // element size 0 reads nothing
        // A byte total that wraps 32 bits is cut, not wrapped.
        EXPECT_EQ(ReadThreadedFile(out, 0x10000, 0x10001, f), 0u);
        // Seeks stay inside the file, so a read after one past the end reports nothing read.
        EXPECT_EQ(SeekThreadedFile(f, 5, 2), 0);
        EXPECT_EQ(TellThreadedFile(f), 10);
        EXPECT_EQ(ReadThreadedFile(out, 1, 1, f), 0u);
        EXPECT_EQ(SeekThreadedFile(f, -50, 1), 0);
        EXPECT_EQ(TellThreadedFile(f), 0);
        EXPECT_EQ(ReadThreadedFile(out, 1, 16, f), 10u);
        CloseThreadedFile(f);
    }
}

TEST(ThreadedFile, AFileCutWhileOpenReadsWhatIsLeftAndThenEnds)
{
    for (int cache : {0, 1}) {
        SCOPED_TRACE(cache);
        const auto data = WritePattern("cut.bin", 1000);
        THREADFILE* f = OpenThreadedFile("cut.bin", cache, 1, 0);
        ASSERT_NE(f, nullptr);
        std::filesystem::resize_file("cut.bin", 300);
        std::vector<std::uint8_t> out(1000);
        ASSERT_EQ(ReadThreadedFile(out.data(), 1, 1000, f), 300u);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 300, data.begin()));
        EXPECT_EQ(TellThreadedFile(f), 300);
        EXPECT_EQ(IsThreadedFileEof(f), 0);
        EXPECT_EQ(ReadThreadedFile(out.data(), 1, 1000, f), 0u);
        EXPECT_EQ(TellThreadedFile(f), 300);
        EXPECT_EQ(IsThreadedFileEof(f), -1);
        CloseThreadedFile(f);
    }
}

TEST(ThreadedFile, AThreadLivesExactlyAsLongAsItsFile)
{
    WritePattern("t.bin", 100);
    const std::size_t before = ThreadCountAtRest();
    THREADFILE* direct = OpenThreadedFile("t.bin", 0, 1, 0);
    EXPECT_EQ(ThreadCountSettled(before), before);
    EXPECT_EQ(CloseThreadedFile(direct), 0);
    THREADFILE* threaded = OpenThreadedFile("big-missing.bin", 0, 1, 1);
    EXPECT_EQ(threaded, nullptr);
    EXPECT_EQ(ThreadCountSettled(before), before);
    threaded = OpenThreadedFile("t.bin", 1, 1, 1);
    ASSERT_NE(threaded, nullptr);
    EXPECT_EQ(ThreadCountSettled(before + 1), before + 1);
    // The reader holds the file unshared: a second open of any kind fails,
    // and the failed worker open ends its own thread.
    EXPECT_EQ(OpenThreadedFile("t.bin", 0, 1, 0), nullptr);
    EXPECT_EQ(ThreadCountSettled(before + 1), before + 1);
    CloseThreadedFile(threaded);
    EXPECT_EQ(ThreadCountSettled(before), before);

    // Direct opens share the file with other readers.
    THREADFILE* a = OpenThreadedFile("t.bin", 0, 1, 0);
    THREADFILE* b = OpenThreadedFile("t.bin", 0, 1, 0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    CloseThreadedFile(a);
    CloseThreadedFile(b);
    EXPECT_EQ(OpenThreadedFile(std::string(300, 'x').c_str(), 0, 1, 0), nullptr);
}

TEST(ThreadedFile, AReaderThreadThatCannotStartLeavesNothingBehind)
{
    WritePattern("t.bin", 100);
    const int blocks = AllocState.BlockCount;
    const std::size_t threads = ThreadCountAtRest();
    FailNextThreadStarts(1);
    EXPECT_EQ(OpenThreadedFile("t.bin", 1, 1, 1), nullptr);
    EXPECT_EQ(AllocState.BlockCount, blocks);
    EXPECT_EQ(ThreadCountSettled(threads), threads);
    // Nothing of the failed open holds the file or the hook.
    THREADFILE* f = OpenThreadedFile("t.bin", 0, 1, 1);
    ASSERT_NE(f, nullptr);
    CloseThreadedFile(f);
    EXPECT_EQ(AllocState.BlockCount, blocks);
}
