// Waiting for another thread, process or peer: on a deadline of the steady
// clock, never on a count of passes, which a faster machine ends sooner.
#pragma once

#include <thread>  // std::chrono's clocks; <chrono> itself does not build for code page 932

// A deadline that only runs out when something is wrong: a sanitized build
// on a loaded machine takes many times what it takes otherwise.
constexpr std::chrono::seconds kOutcomeDeadline{30};

// Calls `done` (which may do one step of the work it waits for) until it
// holds or `limit` has passed, resting `pause` between calls (a zero pause
// yields). Answers the last result.
template <class F>
bool WaitUntil(F done, std::chrono::steady_clock::duration limit = kOutcomeDeadline,
               std::chrono::steady_clock::duration pause = std::chrono::milliseconds(1))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        } else {
            std::this_thread::yield();
        }
    }
}
