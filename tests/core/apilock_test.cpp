/*
 * Exercises the library-wide API lock: a recursive lock whose holder can re-enter, whose waiters
 * queue in a fixed-size array and are served in arrival order, and whose section and queue events
 * are created on first entry and torn down by DestroyApiLock. Tests read the lock's fields
 * (WaiterCount, RecursionCount, LockedFlag, Queue) under its own Section to see state between
 * threads. Each test ends with DestroyApiLock, so the next one starts from an uncreated lock.
 */
#include <zarvo/api.h>
#include "core/base/apilock.h"
#include "core/base/sysstate.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Waits until `n` threads are queued on the lock.
void WaitForWaiters(int n)
{
    // Reads the waiter count under the lock's own critical section, so the value agrees with
    // threads queuing inside EnterApiLock.
    const bool queued = WaitUntil([n] {
        EnterCriticalSection(&ApiLock.Section);
        const int waiting = ApiLock.WaiterCount;
        LeaveCriticalSection(&ApiLock.Section);
        return waiting >= n;
    });
    ASSERT_TRUE(queued) << "waiters never queued";
}

} // namespace

TEST(ApiLock, HolderReentersAndReleasesAfterAsManyLeaves)
{
    EnterApiLock();
    EnterApiLock();
    EXPECT_EQ(ApiLock.RecursionCount, 2);
    std::atomic<bool> got{false};
    std::thread other([&] {
        EnterApiLock();
        got = true;
        LeaveApiLock();
    });
    // One leave out of two only drops the recursion count; the lock stays held, so the other
    // thread has to queue instead of entering.
    LeaveApiLock();
    WaitForWaiters(1);
    EXPECT_FALSE(got.load());
    EXPECT_EQ(ApiLock.LockedFlag, 1);
    LeaveApiLock();
    other.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(ApiLock.LockedFlag, 0);
    // With no holder left, the owner id reads as all ones, not zero.
    EXPECT_EQ(ApiLock.OwnerThreadId, 0xFFFFFFFFu);
    DestroyApiLock();
}

TEST(ApiLock, WaitersAreServedInArrivalOrderAndTheReleaserQueuesBehind)
{
    EnterApiLock();
    std::mutex orderMutex;
    std::vector<int> order;
    auto record = [&](int who) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(who);
    };
    std::thread second([&] {
        EnterApiLock();
        record(2);
        LeaveApiLock();
    });
    WaitForWaiters(1);
    std::thread third([&] {
        EnterApiLock();
        record(3);
        LeaveApiLock();
    });
    WaitForWaiters(2);
    // Slots 0 and 1 hold the second and third threads in the order they queued; their event
    // handles are saved to check after the queue turns over.
    HANDLE secondEvent = ApiLock.Queue[0].Event;
    HANDLE thirdEvent = ApiLock.Queue[1].Event;

    // Releasing hands the lock to the head of the queue, so the releaser cannot take it back ahead
    // of threads already waiting.
    LeaveApiLock();
    // Asking again at once: the first thread now queues behind the third.
    EnterApiLock();
    record(1);
    LeaveApiLock();
    second.join();
    third.join();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 3);
    EXPECT_EQ(order[2], 1);
    // Events stay with their entries' waiters: both handles are still in the queue.
    bool seenSecond = false;
    bool seenThird = false;
    // Either saved handle may sit in any of the first three slots, but both must still be there
    // rather than replaced by fresh events.
    for (int i = 0; i < 3; ++i) {
        seenSecond |= ApiLock.Queue[i].Event == secondEvent;
        seenThird |= ApiLock.Queue[i].Event == thirdEvent;
    }
    EXPECT_TRUE(seenSecond);
    EXPECT_TRUE(seenThird);
    DestroyApiLock();
}

TEST(ApiLock, DestroyClosesEverythingAndTheNextEnterCreatesItAgain)
{
    EnterApiLock();
    LeaveApiLock();
    // One enter and leave already gave slot 17, which no waiter used, its event; an unsignalled
    // event reports WAIT_TIMEOUT on a zero wait.
    HANDLE event = ApiLock.Queue[17].Event;
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    DestroyApiLock();
    EXPECT_EQ(ApiLock.CreatedFlag, 0);
    EXPECT_EQ(ApiLock.Queue[17].Event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);  // closed
    // Entering after DestroyApiLock creates the lock and its queue events again.
    EnterApiLock();
    EXPECT_EQ(ApiLock.CreatedFlag, 1);
    EXPECT_NE(ApiLock.Queue[17].Event, nullptr);
    LeaveApiLock();
    DestroyApiLock();
}

TEST(ApiLock, EntriesOutsideAStartedLibraryNeverCreateTheLock)
{
    // What an earlier test left started, or a failed start left made, is ended first.
    EndLibrary();
    DestroyApiLock();
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_EQ(ApiLock.CreatedFlag, 0);
    // The flag is set by hand and cleared afterwards, so the library is never really started and
    // no later test sees it.
    SysState.InitializeFlag = 1;
    EXPECT_EQ(StartLibrary(), 0);  // already started: answered without the lock
    EXPECT_EQ(ApiLock.CreatedFlag, 0);
    SysState.InitializeFlag = 0;
}

TEST(ApiLock, NewcomerFindingTheQueueFullPollsWithoutTakingAPlace)
{
    EnterApiLock();
    // 4096 waiters stand in the queue (their threads need not exist for this).
    EnterCriticalSection(&ApiLock.Section);
    // Distinct made-up ids fill every slot, so the newcomer's real id can be searched for
    // afterwards.
    for (int i = 0; i < APILOCK_QUEUE_SIZE; ++i) ApiLock.Queue[i].ThreadId = 0x70000000u + i;
    ApiLock.WaiterCount = APILOCK_QUEUE_SIZE;
    LeaveCriticalSection(&ApiLock.Section);

    std::atomic<bool> got{false};
    std::atomic<DWORD> id{0};
    std::thread newcomer([&] {
        id = GetCurrentThreadId();
        EnterApiLock();
        got = true;
        LeaveApiLock();
    });
    // Once the newcomer reports its id it is about to enter; the short sleep gives it time to find
    // the queue full and start polling before the queue is inspected.
    ASSERT_TRUE(WaitUntil([&] { return id.load() != 0; }));
    usleep(5000);
    EnterCriticalSection(&ApiLock.Section);
    EXPECT_EQ(ApiLock.WaiterCount, APILOCK_QUEUE_SIZE);
    bool queued = false;
    for (const auto& entry : ApiLock.Queue) queued |= entry.ThreadId == id.load();
    EXPECT_FALSE(queued);
    // The queue empties: the polling newcomer is served.
    ApiLock.WaiterCount = 0;
    LeaveCriticalSection(&ApiLock.Section);
    // Still false: this thread holds the lock, so even a polling newcomer cannot get it before the
    // leave below.
    EXPECT_FALSE(got.load());
    LeaveApiLock();
    newcomer.join();
    EXPECT_TRUE(got.load());
    DestroyApiLock();
}
