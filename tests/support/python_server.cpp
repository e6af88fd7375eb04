// Owns the script's child process and its stdout pipe.
#include "support/python_server.h"
#include "support/child_process.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <poll.h>
#include <unistd.h>

int PythonServer::Start(const char* script, const std::string& argument, int timeoutMs)
{
    // Stopping first means a second Start ends the earlier child and closes its pipe.
    Stop();
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_ = fork();
    if (pid_ == 0) {
        // In the child, stdout becomes the pipe's write end; if execlp fails the child exits with
        // 127.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execlp("python3", "python3", "-c", script, argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes its write end so the read end reaches end of file once the child is gone.
    close(out[1]);
    out_ = out[0];
    if (pid_ < 0) {
        Stop();
        return -1;
    }
    // An empty line (timeout, or a child that never printed) gives atoi 0, which fails the port
    // check and stops the child.
    const int port = std::atoi(ReadLine(timeoutMs).c_str());
    if (port <= 0) {
        Stop();
        return -1;
    }
    return port;
}

std::string PythonServer::ReadLine(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Chunks are read until a line feed is buffered; text after that line stays in pending_ for
    // the next call, and one deadline bounds every read of a call.
    while (out_ >= 0 && pending_.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        // On timeout or a poll failure, partial text stays in pending_.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
        char buffer[256];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return "";
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = pending_.find('\n');
    if (end == std::string::npos) return "";
    const std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
}

void PythonServer::Stop()
{
    EndChildProcess(pid_);
    pid_ = -1;
    if (out_ >= 0) close(out_);
    out_ = -1;
    pending_.clear();
}

HeldBack PythonServer::HeldBackSoFar() const
{
    // Only a running child (pid_ > 0) is measured; after Stop or a failed fork the answer is an
    // empty HeldBack.
    return pid_ > 0 ? HeldBackOf("/proc/" + std::to_string(pid_)) : HeldBack{};
}
