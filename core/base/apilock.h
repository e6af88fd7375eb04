// APILOCK: the library's global lock. Recursive, and it serves waiting
// threads strictly first come, first served, each waiter on its own event.
// Beside it, the thread the public entries belong to.
#pragma once

#include "platform/kernel/sync.h"
#include "platform/kernel/types.h"

#include <atomic>

constexpr int APILOCK_QUEUE_SIZE = 4096;

struct APILOCKWAITER {
    DWORD ThreadId;
    HANDLE Event;
};

struct APILOCK {
    int RecursionCount;
    int LockedFlag;
    DWORD OwnerThreadId;                         // 0xFFFFFFFF once released
    APILOCKWAITER Queue[APILOCK_QUEUE_SIZE];     // entry 0 is the head
    int CreatedFlag;
    int WaiterCount;
    CRITICAL_SECTION Section;                    // guards every field above
};

// Kept apart from SYSSTATE: it must never be copied while it may be held.
extern APILOCK ApiLock;

// 0 once held; -1, holding nothing, when the first call cannot make the
// lock's events or critical section (a later call tries again).
int EnterApiLock();
void LeaveApiLock();
// Closes the events and deletes the critical section; the next EnterApiLock
// creates them again.
void DestroyApiLock();

// The thread that started the library: the public entries belong to it until
// it ends the library, as a window's calls belong to its thread. 0 while no
// thread owns them. Every entry but the clock reads it, without the lock, in
// the entries' common guard (core/top/api.cpp); the clock is open to every
// thread.
extern std::atomic<DWORD> LibraryThreadId;

// True when another thread owns the entries: a compare against the atomic,
// cheap enough for the entries the game calls thousands of times a frame.
inline bool IsForeignLibraryThread()
{
    const DWORD owner = LibraryThreadId.load(std::memory_order_acquire);
    return owner != 0 && owner != GetCurrentThreadId();
}
inline bool OwnsLibraryThread()
{
    return LibraryThreadId.load(std::memory_order_acquire) == GetCurrentThreadId();
}
// Makes the calling thread the owner unless another thread already is; true
// when the caller owns the entries now.
bool ClaimLibraryThread();
// The owner gives the entries up: any thread may start the library again.
// Called by any other thread it changes nothing, so it cannot take back a
// claim another thread's start has just made.
void ReleaseLibraryThread();
