// Owns the test peer's POSIX sockets; loopback only.
#include "support/loopback_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // poll treats a negative timeout as waiting forever, so a deadline already passed becomes 0, a
    // check that returns at once.
    return left < 0 ? 0 : static_cast<int>(left);
}

bool WaitReadable(int fd, Clock::time_point deadline)
{
    pollfd p{fd, POLLIN, 0};
    // Also true at the end of the stream or after an error, since both make the socket readable;
    // the following recv tells them apart.
    return poll(&p, 1, RemainingMs(deadline)) > 0;
}

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

LoopbackPeer::~LoopbackPeer()
{
    Close();
    CloseListener();
}

void LoopbackPeer::CloseListener()
{
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
}

bool LoopbackPeer::Connect(int port, int receiveBuffer)
{
    // Any earlier connection and its end state are dropped first.
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    // SO_RCVBUF is set before connect because TCP settles the window scale during the handshake.
    if (fd_ < 0 ||
        (receiveBuffer > 0 && setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) ||
        connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        Close();
        return false;
    }
    return true;
}

bool LoopbackPeer::Listen(int backlog)
{
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    // Port 0 takes an ephemeral port; getsockname after bind reads which one was given.
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, backlog) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        return false;
    }
    port_ = ntohs(a.sin_port);
    return true;
}

bool LoopbackPeer::Accept(int timeoutMs)
{
    // Only the current connection is closed first; the listener stays open.
    Close();
    if (!WaitReadable(listenFd_, Clock::now() + std::chrono::milliseconds(timeoutMs))) return false;
    fd_ = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
}

bool LoopbackPeer::SendAll(const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE. A
        // partial send continues from where it stopped.
        const ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

long LoopbackPeer::ReceiveSome(void* data, std::size_t size, int timeoutMs)
{
    // A timeout answers -1 without touching endError_.
    if (!WaitReadable(fd_, Clock::now() + std::chrono::milliseconds(timeoutMs))) return -1;
    const ssize_t n = recv(fd_, data, size, 0);
    if (n <= 0) endError_ = n == 0 ? 0 : errno;
    return n;
}

bool LoopbackPeer::ReceiveExactly(void* data, std::size_t size, int timeoutMs)
{
    // One deadline covers all the reads, not each read separately.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        if (!WaitReadable(fd_, deadline)) return false;
        const ssize_t n = recv(fd_, p, size, 0);
        if (n <= 0) {
            endError_ = n == 0 ? 0 : errno;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t LoopbackPeer::Waiting() const
{
    int count = 0;
    // FIONREAD gives the count of unread bytes. The answer is 0 when no socket is open or the call
    // fails.
    return fd_ >= 0 && ioctl(fd_, FIONREAD, &count) == 0 && count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::vector<std::uint8_t> LoopbackPeer::ReceiveUntilClosed(int timeoutMs, std::size_t cap)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::uint8_t> out;
    char buffer[65536];
    // The cap is checked only before each read, so the result can pass it by up to one 64 KiB
    // buffer: a cap of 1 can return 65536 bytes.
    while (out.size() < cap && WaitReadable(fd_, deadline)) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            endError_ = n == 0 ? 0 : errno;
            break;
        }
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

std::string LoopbackPeer::ReceiveUntil(const std::string& end, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string out;
    char c;
    // The result is limited to 1 MiB, even when end never comes.
    while (out.size() < (1u << 20) && WaitReadable(fd_, deadline)) {
        // Reads one byte at a time, so nothing after end is taken from the socket. A failed read
        // stops the loop without setting endError_.
        if (recv(fd_, &c, 1, 0) != 1) break;
        out.push_back(c);
        // An empty end matches right after the first byte.
        if (out.size() >= end.size() && out.compare(out.size() - end.size(), end.size(), end) == 0) break;
    }
    return out;
}

void LoopbackPeer::SetReceiveBuffer(int size)
{
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void LoopbackPeer::ShutdownWrite()
{
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void LoopbackPeer::Reset()
{
    if (fd_ < 0) return;
    linger l{1, 0};
    // Linger on with a zero time makes the following close send a reset instead of an orderly end.
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

void LoopbackPeer::Close()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // Resets to "no end met" for the next connection.
    endError_ = -1;
}
