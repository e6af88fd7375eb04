// A python3 script run as a loopback server: it prints its port on its
// first line, and may report more lines later; started and stopped by the
// test, every wait bounded.
#pragma once

#include <string>
#include <sys/types.h>

// How long the task under `proc` (/proc/<pid>, /proc/thread-self) has
// waited for a processor so far, in milliseconds; -1 when the system does
// not tell.
long long WaitedForAProcessorMs(const std::string& proc);

class PythonServer {
public:
    PythonServer() = default;
    ~PythonServer() { Stop(); }
    PythonServer(const PythonServer&) = delete;
    PythonServer& operator=(const PythonServer&) = delete;
    // Runs `script` with `argument`; the port, or -1 when python3 is missing
    // or the server did not come up in time.
    int Start(const char* script, const std::string& argument, int timeoutMs = 120000);
    // The script's next line of output, without its line feed; empty when
    // none came in time.
    std::string ReadLine(int timeoutMs);
    void Stop();
    // What a busy machine has held the script back by so far: the time it
    // waited for a processor, and the page faults it waited on the disk
    // for; -1 each when the system does not tell.
    struct HeldBack {
        long long waitedMs = -1;
        long long majorFaults = -1;
    };
    HeldBack HeldBackSoFar() const;

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};
