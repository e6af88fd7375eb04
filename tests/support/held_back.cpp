/*
 * Reads from Linux /proc how long tasks waited for a processor and how many major page faults they
 * took, and how much time the host took from this thread's allowed processors. HeldBackThread
 * records a thread's id when its Scope is built and a last snapshot when the Scope is destroyed,
 * so that SoFar can answer, under one mutex, before, during and after the thread's life.
 * HeldBackTries snapshots every task, plus the host, at Begin and again at End. Again and Figures
 * then compare the two sets, so the calls must go Begin, End, then Again or Figures.
 */
#include "support/held_back.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

HeldBack HeldBackOf(const std::string& proc)
{
    HeldBack held;
    // On a processor, then waiting for one, in nanoseconds.
    std::ifstream schedstat(proc + "/schedstat");
    unsigned long long ran = 0;
    unsigned long long waited = 0;
    // Both figures are in nanoseconds; waiting is cut down to whole milliseconds and stays -1 if
    // the file can't be read.
    if (schedstat >> ran >> waited) held.waitedMs = static_cast<long long>(waited / 1000000);
    // The major faults are the tenth field after the command's closing
    // parenthesis, which may itself hold spaces.
    std::ifstream stat(proc + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
        // rfind finds the command's last parenthesis, so a ')' inside the command name can't shift
        // the fields.
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos) {
            std::istringstream fields(line.substr(close + 1));
            std::string field;
            int count = 0;
            while (count < 10 && fields >> field) ++count;
            if (count == 10) held.majorFaults = std::atoll(field.c_str());
        }
    }
    return held;
}

HeldBack HeldBackByTheHost()
{
    HeldBack held;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // Without an affinity mask or a tick rate, both figures stay -1.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || ticksPerSecond <= 0) return held;
    // Each processor's line: user, nice, system, idle, iowait, irq,
    // softirq, then the time its host took, in ticks.
    std::ifstream stat("/proc/stat");
    std::string line;
    long long ticks = 0;
    bool told = false;
    while (std::getline(stat, line)) {
        // Only per-processor "cpuN" lines count; the total "cpu " line fails the digit test at
        // index 3.
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
        std::istringstream fields(line.substr(3));
        int cpu = -1;
        long long field = 0;
        int count = 0;
        fields >> cpu;
        while (count < 8 && fields >> field) ++count;
        if (count == 8 && cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &allowed)) {
            ticks += field;
            told = true;
        }
    }
    // Ticks become milliseconds, so 250 ticks at 100 per second give 2500 ms.
    if (told) held.waitedMs = ticks * 1000 / ticksPerSecond;
    return held;
}

HeldBackThread::Scope::Scope(HeldBackThread& thread) : thread_(thread)
{
    const std::lock_guard<std::mutex> lock(thread_.mutex_);
    // The id is taken inside the thread itself, which is why the Scope must live on that thread.
    thread_.tid_ = static_cast<pid_t>(syscall(SYS_gettid));
}

HeldBackThread::Scope::~Scope()
{
    const std::lock_guard<std::mutex> lock(thread_.mutex_);
    // The last figures are taken while the thread still exists, because its /proc entry goes when
    // it ends.
    thread_.last_ = HeldBackOf("/proc/thread-self");
    thread_.ended_ = true;
}

HeldBack HeldBackThread::SoFar() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // A thread's figures start at nothing.
    if (tid_ == 0) return HeldBack{0, 0};
    if (ended_) return last_;
    // The lock keeps the thread, and its entry, until this is read.
    return HeldBackOf("/proc/self/task/" + std::to_string(tid_));
}

HeldBackTries::HeldBackTries(std::chrono::seconds limit) : giveUp_(std::chrono::steady_clock::now() + limit) {}

void HeldBackTries::Begin(std::vector<Task> tasks)
{
    tasks_ = std::move(tasks);
    // The host is always appended last, so before_ and after_ line up index by index with tasks_.
    tasks_.push_back({"the machine's host", HeldBackByTheHost});
    before_.clear();
    after_.clear();
    for (const Task& t : tasks_) before_.push_back(t.second());
}

void HeldBackTries::End()
{
    after_.clear();
    for (const Task& t : tasks_) after_.push_back(t.second());
}

bool HeldBackTries::AnyHeldBack() const
{
    for (std::size_t i = 0; i < before_.size() && i < after_.size(); ++i) {
        const HeldBack& b = before_[i];
        const HeldBack& a = after_[i];
        // A try counts as held back at 100 ms more waiting or at any new major fault. A figure
        // that was -1 before is ignored, so the host, whose faults stay -1, counts by time only.
        if (b.waitedMs >= 0 && a.waitedMs - b.waitedMs >= 100) return true;
        if (b.majorFaults >= 0 && a.majorFaults > b.majorFaults) return true;
    }
    return false;
}

bool HeldBackTries::Again(bool missed)
{
    // A try is repeated only if it missed, something was held back, and the deadline set at
    // construction hasn't passed.
    if (!missed || !AnyHeldBack() || std::chrono::steady_clock::now() >= giveUp_) return false;
    std::printf("[ figures  ] try %d missed while %s; trying again\n", try_, Figures().c_str());
    ++try_;
    return true;
}

std::string HeldBackTries::Figures() const
{
    std::string text;
    for (std::size_t i = 0; i < tasks_.size() && i < before_.size() && i < after_.size(); ++i) {
        if (!text.empty()) text += "; ";
        text += tasks_[i].first + ": " + std::to_string(after_[i].waitedMs - before_[i].waitedMs) +
                " ms held from a processor";
        if (before_[i].majorFaults >= 0) {
            text += ", " + std::to_string(after_[i].majorFaults - before_[i].majorFaults) + " waits on the disk";
        }
    }
    return text;
}

HeldBackTries::Task ProgramThread()
{
    return {"the program's thread", [] { return HeldBackOf("/proc/thread-self"); }};
}
