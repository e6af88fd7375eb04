// What a busy machine held a task back by: a case whose outcome hangs on a
// peer or thread acting within one of the library's fixed waits is tried
// again when a miss came while the machine held a task it needs back, and
// fails at once when all of them could run.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>  // std::chrono's clocks; <chrono> itself does not build for code page 932
#include <utility>
#include <vector>

// The time a task waited for a processor, and the page faults it waited on
// the disk for, so far; -1 each when the system does not tell.
struct HeldBack {
    long long waitedMs = -1;
    long long majorFaults = -1;
};

// The figures of the task under `proc` (/proc/<pid>, /proc/thread-self).
HeldBack HeldBackOf(const std::string& proc);

// The time the machine's host took from the processors this thread may run
// on, which no task's figures show; no disk waits told.
HeldBack HeldBackByTheHost();

// A thread's figures, readable from another thread before it starts (none
// yet), while it runs, and after it ends (its /proc entry goes with it).
class HeldBackThread {
public:
    // Held for the thread's whole life, inside it.
    class Scope {
    public:
        explicit Scope(HeldBackThread& thread);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        HeldBackThread& thread_;
    };
    HeldBack SoFar() const;

private:
    mutable std::mutex mutex_;
    pid_t tid_ = 0;
    bool ended_ = false;
    HeldBack last_;
};

// The tries of one such case: each try's span is where the tasks must act,
// and a miss is tried again, up to `limit` after the first, when a task
// waited a tenth of the library's second for a processor or waited on the
// disk in it, or the host took as long from the processors.
class HeldBackTries {
public:
    using Task = std::pair<std::string, std::function<HeldBack()>>;
    explicit HeldBackTries(std::chrono::seconds limit = std::chrono::seconds(120));
    int Try() const { return try_; }
    // Before and after the span.
    void Begin(std::vector<Task> tasks);
    void End();
    // Whether a try that `missed` is made again; says so on the output.
    bool Again(bool missed);
    // What held each task back in the span, for a failure's message.
    std::string Figures() const;

private:
    bool AnyHeldBack() const;
    std::chrono::steady_clock::time_point giveUp_;
    int try_ = 1;
    std::vector<Task> tasks_;
    std::vector<HeldBack> before_;
    std::vector<HeldBack> after_;
};

// The thread that runs the library's waits, read by that thread only.
HeldBackTries::Task ProgramThread();
