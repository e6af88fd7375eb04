/*
 * Tests the kernel layer's events, threads, clock, heap and code-page conversion through its
 * Windows-style calls. Events and threads are polled or awaited through their handles.
 * FailNextThreadStarts and FailNextHeapAllocations make the next start or allocation fail, so the
 * failure path runs on demand. UseManualClock feeds timeGetTime, Sleep, the performance counter
 * and ReadClockMicroseconds from a value the test sets, and the test that sets it switches back
 * with UseRealClock at its end.
 */
#include "platform/kernel/clock.h"
#include "platform/kernel/codepage.h"
#include "platform/kernel/heap.h"
#include "platform/kernel/sync.h"
#include "platform/winmm/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>

TEST(KernelEvents, ManualResetStaysSetAutoResetReleasesOneWait)
{
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
    // The handle is closed, so the wait fails instead of timing out.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

namespace {
DWORD ThreadBody(void* parameter)
{
    *static_cast<DWORD*>(parameter) = GetCurrentThreadId();
    return 42;
}
} // namespace

TEST(KernelThreads, RunWithTheirOwnIdAndReportTheirExitCode)
{
    DWORD seen = 0;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ThreadBody, &seen, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // The thread writes seen itself, so the equality shows that the id handed back through id is
    // the id of the thread that ran.
    EXPECT_EQ(seen, id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_NE(GetCurrentThreadId(), 0u);
    CloseHandle(thread);

    // A start the system refuses answers null, without throwing, and the next start works.
    FailNextThreadStarts(1);
    seen = 0;
    EXPECT_EQ(CreateThread(nullptr, 0, ThreadBody, &seen, 0, &id), nullptr);
    // A refused start also sets the id out-parameter to zero.
    EXPECT_EQ(id, 0u);
    thread = CreateThread(nullptr, 0, ThreadBody, &seen, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(seen, id);
    CloseHandle(thread);
}

namespace {
std::atomic<bool> g_storageUnwound{false};
// Thread-local storage whose end is slow: the thread is still unwinding it
// well after its procedure has returned.
struct SlowToEnd {
    // Runs at thread exit, after TouchSlowStorage has returned, and sets the flag only once its
    // 200 ms sleep is over.
    ~SlowToEnd()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g_storageUnwound = true;
    }
};
thread_local SlowToEnd t_slowToEnd;

DWORD TouchSlowStorage(void*)
{
    // Taking the address makes this thread build its own copy, so the slow destructor is sure to
    // run when the thread ends.
    static_cast<void>(&t_slowToEnd);
    return 0;
}
} // namespace

TEST(KernelThreads, AWaitAnswersOnlyOnceTheThreadHasEnded)
{
    // A process may end right after the wait; nothing of the thread may run on.
    HANDLE thread = CreateThread(nullptr, 0, TouchSlowStorage, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // The flag is set only at the end of the destructor, so its being true right after the wait
    // shows the wait covered the thread's whole exit and not just its procedure.
    EXPECT_TRUE(g_storageUnwound);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    CloseHandle(thread);

    // A handle closed while its thread runs leaves the thread to end alone.
    g_storageUnwound = false;
    thread = CreateThread(nullptr, 0, TouchSlowStorage, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    CloseHandle(thread);
    // Polls for up to 60 s, so a slow machine still passes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!g_storageUnwound && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(g_storageUnwound);
}

TEST(KernelClock, ManualClockDrivesEveryReaderAndSleep)
{
    UseManualClock(0xFFFFFFF0u, 0);
    EXPECT_EQ(timeGetTime(), 0xFFFFFFF0u);
    Sleep(0x20);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, and keeping the low 32 bits leaves 0x10.
    EXPECT_EQ(timeGetTime(), 0x10u);  // the millisecond clock wraps in 32 bits
    LARGE_INTEGER count, frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    // The performance counter does not wrap: it still reads the full 0x100000010 ms.
    EXPECT_EQ(count.QuadPart / (frequency.QuadPart / 1000), 0x100000010LL);
    UseManualClock(0, 500);
    EXPECT_EQ(ReadClockMicroseconds(), 0u);
    EXPECT_EQ(ReadClockMicroseconds(), 500u);  // each read moves it on
    UseRealClock();
}

TEST(KernelHeap, ReallocationZeroesTheGrowthAndFailuresKeepTheBlock)
{
    HANDLE heap = GetProcessHeap();
    auto* p = static_cast<unsigned char*>(HeapAlloc(heap, 0, 8));
    std::memset(p, 0xEE, 8);
    p = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 64));
    // The eight old bytes survive the move, and only the 56 new bytes are zeroed.
    EXPECT_EQ(p[7], 0xEE);
    EXPECT_EQ(p[8], 0);
    EXPECT_EQ(p[63], 0);
    FailNextHeapAllocations(1);
    // The refused growth answers null and leaves p valid at its old size of 64.
    EXPECT_EQ(HeapReAlloc(heap, 0, p, 128), nullptr);
    EXPECT_EQ(HeapSize(heap, 0, p), 64u);
    HeapFree(heap, 0, p);
}

TEST(KernelCodePage, ShiftJisAndUtf8RoundTrip)
{
    const char sjis[] = "\x83\x8D\x83\x4F" "A";  // "ログA"
    const std::string utf8 = ConvertCp932ToUtf8(sjis, std::strlen(sjis));
    EXPECT_EQ(utf8, "\xE3\x83\xAD\xE3\x82\xB0" "A");
    EXPECT_EQ(ConvertUtf8ToCp932(utf8.data(), utf8.size()), sjis);
    // A lone lead byte is shown as '?' rather than dropped silently.
    EXPECT_EQ(ConvertCp932ToUtf8("a\x83", 2), "a?");
}
