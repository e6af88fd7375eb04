// Owns the server's child process; picks its port by binding port 0 first.
#include "support/lighttpd_server.h"
#include "support/child_process.h"

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port that was free a moment ago; -1 when none could be had.
int FreePort()
{
    // Binding port 0 lets the kernel pick a free port and getsockname reads which one. Closing the
    // socket frees that port again for the server to take.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = Loopback(0);
    socklen_t size = sizeof a;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    close(fd);
    return ok ? ntohs(a.sin_port) : -1;
}

bool Accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a = Loopback(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

} // namespace

bool LighttpdServer::Installed()
{
    // Only checks that the file at the fixed path is executable.
    return access(kProgram, X_OK) == 0;
}

int LighttpdServer::Start(const std::string& documentRoot, const std::string& workFolder, int timeoutMs)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Absolute paths go into the configuration, so the server does not depend on resolving
    // relative ones.
    const std::string root = fs::absolute(documentRoot, ec).string();
    const std::string work = fs::absolute(workFolder, ec).string();
    const std::string conf = work + "/lighttpd.conf";
    // One deadline covers all three attempts and every readiness wait within them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Another process may take the chosen port before the server binds it.
    for (int attempt = 0; attempt < 3 && std::chrono::steady_clock::now() < deadline; ++attempt) {
        const int port = FreePort();
        if (port < 0) return -1;
        {
            // The stream lives in its own block, so the file is flushed and closed before the
            // child reads it.
            std::ofstream out(conf, std::ios::trunc);
            out << "server.document-root = \"" << root << "\"\n"
                << "server.bind = \"127.0.0.1\"\n"
                << "server.port = " << port << "\n"
                << "server.errorlog = \"" << work << "/error.log\"\n";
            if (!out) return -1;
        }
        pid_ = fork();
        if (pid_ < 0) return -1;
        if (pid_ == 0) {
            // The child's standard streams go to /dev/null, so server output does not mix with the
            // test's.
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            // -D keeps lighttpd in the foreground, so pid_ is the server process itself and Stop
            // can end it.
            execl(kProgram, kProgram, "-D", "-f", conf.c_str(), static_cast<char*>(nullptr));
            // After a failed exec, _exit skips the exit handlers and buffer flushes that the
            // forked copy shares with the parent.
            _exit(127);
        }
        while (std::chrono::steady_clock::now() < deadline) {
            // A successful connection means the server is listening on the port.
            if (Accepts(port)) return port;
            // The child has already exited, for example because another process took the port. It
            // is reaped here, and the next attempt picks a new port.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Ends a server that did not come up before the deadline, then tries again if time
        // remains.
        Stop();
    }
    return -1;
}

void LighttpdServer::Stop()
{
    EndChildProcess(pid_);
    pid_ = -1;
}
