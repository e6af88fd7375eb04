// The system's lighttpd on a free loopback port, serving a folder: its
// configuration and error log written into a folder of the test's, run in
// the foreground and ended by the test, with a bounded wait for readiness.
#pragma once

#include <string>
#include <sys/types.h>

class LighttpdServer {
public:
    static constexpr const char* kProgram = "/usr/sbin/lighttpd";
    static bool Installed();

    ~LighttpdServer() { Stop(); }
    // Serves documentRoot, keeping its configuration and log in workFolder
    // (both absolute or relative to the current folder). The port, or -1
    // when the server did not come up in time.
    int Start(const std::string& documentRoot, const std::string& workFolder, int timeoutMs = 60000);
    void Stop();

private:
    pid_t pid_ = -1;
};
