// Owns the per-thread message queues and the timers: sent, posted and peeked
// messages, with paint and timer messages made when nothing is posted. Calls
// sdl_events.cpp to pump SDL's events and the window table for its records.
#include "platform/window/window.h"

#include "platform/kernel/nodestroy.h"
#include "platform/kernel/sync.h"
#include "platform/window/window_internal.h"
#include "platform/winmm/timer.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Window is null for a thread timer. Elapse is at least 10. ThreadId is the thread that called
// SetTimer, the only one whose PeekMessageA reports the timer. Due is a timeGetTime deadline.
struct TimerRec {
    HWND Window;
    std::uintptr_t Id;
    UINT Elapse;
    TIMERPROC Proc;
    DWORD ThreadId;
    DWORD Due;
};

// Each thread's queue is made on its first post or peek. PostToThread takes no lock; every caller
// shown holds WindowMutex.
NoDestroy<std::map<DWORD, std::deque<MSG>>> g_queues;
NoDestroy<std::vector<TimerRec>> g_timers;
// Ids of window-less timers start at 1, so none is 0, which SetTimer returns on failure.
std::uintptr_t g_nextTimerId = 1;

// SDL's events are never a message-only window's (the network's, peeked at
// by every data call): a peek at one pumps them at most once a millisecond,
// which keeps the windows answering while a program waits on the network.
bool SdlPumpDue(HWND filter)
{
    // Shared by all threads; read and written only under PeekMessageA's WindowMutex.
    static DWORD lastPump = 0;
    static bool pumped = false;
    const WindowRec* rec = FindWindowRec(filter);
    // Any filter that is not a known message-only window pumps on every peek.
    if (rec == nullptr || !rec->MessageOnly) return true;
    const DWORD now = timeGetTime();
    // pumped tells the first call apart from a clock that merely equals the initial 0; a second
    // peek in the same millisecond skips the pump.
    if (pumped && now == lastPump) return false;
    pumped = true;
    lastPump = now;
    return true;
}

bool Matches(const MSG& m, HWND filter)
{
    // A null filter takes every message, -1 only thread messages (null hwnd), and any other handle
    // only its own.
    if (filter == nullptr) return true;
    if (filter == reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1))) return m.hwnd == nullptr;
    return m.hwnd == filter;
}

} // namespace

// front puts the message ahead of everything queued, so it is the next one peeked.
void PostToThread(DWORD threadId, const MSG& message, bool front)
{
    auto& queue = (*g_queues)[threadId];
    if (front) {
        queue.push_front(message);
    } else {
        queue.push_back(message);
    }
}

MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG m{};
    m.hwnd = window;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = timeGetTime();
    return m;
}

// Every thread's queue is scanned, since the window's messages sit in its owning thread's queue.
void ForgetWindowMessages(HWND window)
{
    for (auto& [thread, queue] : *g_queues) {
        for (auto it = queue.begin(); it != queue.end();) {
            it = it->hwnd == window ? queue.erase(it) : it + 1;
        }
    }
    for (auto it = g_timers->begin(); it != g_timers->end();) {
        it = it->Window == window ? g_timers->erase(it) : it + 1;
    }
}

// The lock is released before the procedure runs, on the calling thread, so the procedure may call
// back into the layer. An unknown window returns 0 without a call.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(WindowMutex());
        WindowRec* rec = FindWindowRec(window);
        if (rec == nullptr) return 0;
        proc = rec->Proc;
    }
    return proc(window, message, wParam, lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::recursive_mutex> lock(WindowMutex());
    // A null window posts a thread message to the caller's own queue.
    if (window == nullptr) {
        PostToThread(GetCurrentThreadId(), MakeMessage(nullptr, message, wParam, lParam));
        return TRUE;
    }
    WindowRec* rec = FindWindowRec(window);
    if (rec == nullptr) return FALSE;
    // The message goes to the thread that owns the window, which may not be the caller.
    PostToThread(rec->ThreadId, MakeMessage(window, message, wParam, lParam));
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    std::lock_guard<std::recursive_mutex> lock(WindowMutex());
    PostToThread(GetCurrentThreadId(), MakeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0));
}

BOOL PeekMessageA(MSG* message, HWND window, UINT, UINT, UINT remove)
{
    if (message == nullptr) return FALSE;
    std::lock_guard<std::recursive_mutex> lock(WindowMutex());
    // Pumping first turns events that are already waiting into messages seen by this same peek.
    if (SdlPumpDue(window)) PumpSdlEvents();
    const DWORD thread = GetCurrentThreadId();
    auto& queue = (*g_queues)[thread];
    for (;;) {
        auto it = std::find_if(queue.begin(), queue.end(), [&](const MSG& m) { return Matches(m, window); });
        if (it == queue.end()) break;
        // An input-method marker is never returned: it is consumed whatever remove says, and the
        // scan starts over because delivering it may change the queue.
        if (it->message != kQueuedImeEvent) {
            *message = *it;
            if (remove & PM_REMOVE) queue.erase(it);
            return TRUE;
        }
        // Its messages are sent now, in their place among the posted ones.
        const WPARAM serial = it->wParam;
        queue.erase(it);
        DeliverImeEvent(serial);
    }
    // A filter for thread messages only never gets paint or timer messages.
    if (window == reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1))) return FALSE;
    // Paint and timer messages only when nothing is posted.
    if (HWND w = NextWindowToPaint(thread, window); w != nullptr) {
        *message = MakeMessage(w, WM_PAINT, 0, 0);
        return TRUE;
    }
    const DWORD now = timeGetTime();
    for (auto& t : *g_timers) {
        // The signed difference survives the clock's wrap: Due 0xFFFFFFF0 and now 0x10 give 0x20,
        // so the timer is due.
        if (t.ThreadId != thread || static_cast<int>(now - t.Due) < 0) continue;
        if (window != nullptr && window != t.Window) continue;
        *message = MakeMessage(t.Window, WM_TIMER, t.Id, reinterpret_cast<LPARAM>(t.Proc));
        // Without PM_REMOVE the same timer is reported again. Rescheduling from now, not from Due,
        // means missed periods are not made up.
        if (remove & PM_REMOVE) t.Due = now + t.Elapse;
        return TRUE;
    }
    return FALSE;
}

BOOL TranslateMessage(const MSG* message)
{
    if (message == nullptr) return FALSE;
    // Only key-down messages make characters; WM_SYSKEYDOWN gives WM_SYSCHAR.
    if (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN) return FALSE;
    int c = CharacterOfKeyMessage(*message);
    if (c < 0) return FALSE;
    std::lock_guard<std::recursive_mutex> lock(WindowMutex());
    WindowRec* rec = FindWindowRec(message->hwnd);
    if (rec == nullptr) return FALSE;
    UINT charMessage = message->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    // Posted at the front so the character is taken before any input already queued; it keeps the
    // key's lParam.
    PostToThread(rec->ThreadId, MakeMessage(message->hwnd, charMessage, static_cast<WPARAM>(c), message->lParam), true);
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* message)
{
    if (message == nullptr) return 0;
    // A timer with a procedure calls it with the current time instead of the window procedure; a
    // window-less timer without one is dropped below.
    if (message->message == WM_TIMER && message->lParam != 0) {
        auto proc = reinterpret_cast<TIMERPROC>(message->lParam);
        proc(message->hwnd, WM_TIMER, message->wParam, timeGetTime());
        return 0;
    }
    if (message->hwnd == nullptr) return 0;
    return SendMessageA(message->hwnd, message->message, message->wParam, message->lParam);
}

int TranslateAcceleratorA(HWND, HACCEL, MSG*)
{
    // The layer has no accelerator tables.
    return 0;
}

BOOL IsDialogMessageA(HWND, MSG*)
{
    // Always FALSE, so every message goes on to TranslateMessage and DispatchMessageA.
    return FALSE;
}

std::uintptr_t SetTimer(HWND window, std::uintptr_t id, UINT elapse, TIMERPROC proc)
{
    std::lock_guard<std::recursive_mutex> lock(WindowMutex());
    if (window != nullptr && FindWindowRec(window) == nullptr) return 0;
    // The caller's id is ignored for window-less timers: each call adds a new timer rather than
    // replacing one.
    if (window == nullptr) id = g_nextTimerId++;
    // An elapse of 0 becomes 10.
    if (elapse < 10) elapse = 10;
    for (auto& t : *g_timers) {
        // Same window and id reset the timer in place; it keeps the thread that first set it.
        if (t.Window == window && t.Id == id) {
            t.Elapse = elapse;
            t.Proc = proc;
            t.Due = timeGetTime() + elapse;
            // Window timers return 1, not their id.
            return window != nullptr ? 1 : id;
        }
    }
    g_timers->push_back(TimerRec{window, id, elapse, proc, GetCurrentThreadId(), timeGetTime() + elapse});
    return window != nullptr ? 1 : id;
}

BOOL KillTimer(HWND window, std::uintptr_t id)
{
    std::lock_guard<std::recursive_mutex> lock(WindowMutex());
    for (auto it = g_timers->begin(); it != g_timers->end(); ++it) {
        if (it->Window == window && it->Id == id) {
            // Only the first match is erased; FALSE when none matched.
            g_timers->erase(it);
            return TRUE;
        }
    }
    return FALSE;
}
