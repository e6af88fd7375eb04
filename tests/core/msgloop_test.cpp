/*
 * Runs ServiceMessageLoop against a plain window that stands in as the main window. Its procedure,
 * CountingProc, records each test message and WM_QUIT it sees in g_received. The manual clock does
 * not move on its own, so a change in timeGetTime shows that a call slept. The loop answers 0
 * while running and -1 once a quit has been seen, and SysState flags choose between the window
 * thread's full pass, another thread's bounded pass and the inactive wait. TearDown destroys the
 * window, drains the queue and resets SysState so no flag carries into the next test.
 */
#include "core/top/msgloop.h"
#include "core/base/sysstate.h"
#include "support/library_fixture.h"
#include "support/wait_until.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/window/window.h"
#include "platform/winmm/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr UINT kTestMessage = WM_USER + 1;
std::vector<UINT> g_received;

LRESULT CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Only these two are recorded, so the counts match what the tests posted.
    if (message == kTestMessage || message == WM_QUIT) g_received.push_back(message);
    return DefWindowProcA(window, message, wParam, lParam);
}

// Making the window active is what ends the inactive wait.
void ActivateOnTimer(HWND, UINT, std::uintptr_t, DWORD)
{
    SysState.ActiveFlag = 1;
}

// A plain window stands in for the main window; the loop only pumps it.
class MessageLoopTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        UseManualClock(1000, 0);
        g_received.clear();
        window = StandInMainWindow("LoopTestClass", CountingProc);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(window);
        MSG m;
        // Drains messages a test left queued, such as those a bounded pass did not reach.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        SysState = SYSSTATE{};
        LibraryTest::TearDown();
    }
    void Post(int count)
    {
        for (int i = 0; i < count; ++i) PostMessageA(window, kTestMessage, 0, 0);
    }
    HWND window = nullptr;
};

} // namespace

TEST_F(MessageLoopTest, ActiveWindowWithEmptyQueueReturnsAtOnceWithoutSleeping)
{
    const DWORD before = timeGetTime();
    EXPECT_EQ(ServiceMessageLoop(), 0);
    // The clock did not move, so the call did not sleep.
    EXPECT_EQ(timeGetTime(), before);
}

TEST_F(MessageLoopTest, WindowThreadDispatchesEveryWaitingMessageInOneCall)
{
    Post(12);
    EXPECT_EQ(ServiceMessageLoop(), 0);
    EXPECT_EQ(g_received.size(), 12u);
}

TEST_F(MessageLoopTest, OtherThreadGetsOnePassOfAtMostFiveMessages)
{
    // A thread ID other than the caller's sends the call down the other-thread path.
    SysState.WindowThreadId = GetCurrentThreadId() + 1000;
    Post(12);
    // Twelve messages at five per call: 5, then 10, then the last 2, then nothing more.
    const std::size_t expected[] = {5, 10, 12, 12};
    for (std::size_t total : expected) {
        EXPECT_EQ(ServiceMessageLoop(), 0);
        EXPECT_EQ(g_received.size(), total);
    }
}

TEST_F(MessageLoopTest, InactiveWindowKeepsPassingWithSleepsUntilActivated)
{
    SysState.ActiveFlag = 0;
    SetTimer(window, 7, 100, ActivateOnTimer);
    const DWORD before = timeGetTime();
    EXPECT_EQ(ServiceMessageLoop(), 0);
    const DWORD waited = timeGetTime() - before;
    // Each pass sleeps 1 ms before and 1 ms after it until the timer fires.
    EXPECT_GE(waited, 100u);
    EXPECT_LE(waited, 104u);
    EXPECT_EQ(SysState.ActiveFlag, 1);
    KillTimer(window, 7);
}

TEST_F(MessageLoopTest, InactiveWindowReturnsOnceCloseIsRequested)
{
    SysState.ActiveFlag = 0;
    SysState.CloseRequestFlag = 1;
    EXPECT_EQ(ServiceMessageLoop(), 0);
}

TEST_F(MessageLoopTest, QuitMessageSetsTheFlagAndLaterMessagesAreDropped)
{
    PostQuitMessage(0);
    Post(1);
    EXPECT_EQ(ServiceMessageLoop(), -1);
    EXPECT_EQ(SysState.QuitFlag, 1);
    EXPECT_TRUE(g_received.empty());  // WM_QUIT has no window; the later message was dropped
    MSG m;
    // The test message posted after the quit was removed, not kept for later, and the quit still
    // holds on the next call.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(ServiceMessageLoop(), -1);
}

TEST_F(MessageLoopTest, WithoutAWindowItAnswersTheQuitFlagOnly)
{
    SysState.MainWindow = nullptr;
    Post(3);
    // With no main window nothing is pumped: the three posts stay unseen, and the answer is 0
    // until QuitFlag is set.
    EXPECT_EQ(ServiceMessageLoop(), 0);
    EXPECT_TRUE(g_received.empty());
    SysState.QuitFlag = 1;
    EXPECT_EQ(ServiceMessageLoop(), -1);
}

// Nothing can make a missing window active: the drawing entries' wait
// returns at once instead of passing for ever.
TEST_F(MessageLoopTest, InactiveWaitWithoutAWindowReturnsAtOnce)
{
    SysState.MainWindow = nullptr;
    SysState.ActiveFlag = 0;
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        WaitWhileInactive();
        returned = true;
    });
    // If the waiter never returns, the thread is detached so the failure ends the test instead of
    // blocking in join.
    if (!WaitUntil([&] { return returned.load(); })) {
        waiter.detach();
        FAIL() << "the wait is still passing";
    }
    waiter.join();
}
