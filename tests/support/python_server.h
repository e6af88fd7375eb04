// A python3 script run as a loopback server: it prints its port on its
// first line, and may report more lines later; started and stopped by the
// test, every wait bounded.
#pragma once

#include "support/held_back.h"

#include <string>
#include <sys/types.h>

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
    // What a busy machine has held the script back by so far.
    HeldBack HeldBackSoFar() const;

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};
