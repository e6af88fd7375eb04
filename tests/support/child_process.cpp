// Looks programs up on the PATH and ends children; no state of its own.
#include "support/child_process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Tries each PATH entry in order, then /usr/bin and /bin, so a PATH without those still finds
// them; the first executable match wins.
std::string FindProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/bin:/bin";
    std::size_t start = 0;
    while (start < dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        // An empty entry, as from "::" or a leading colon, is skipped rather than taken as the
        // root directory.
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

void EndChildProcess(pid_t pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Polling with WNOHANG keeps the 10 s bound; a child that outlives it gets SIGKILL and a
    // blocking waitpid, so it is still reaped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
