// The benchmarks' plain POSIX sockets; loopback only.
#include "plain_socket.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace plainsock {

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

int Connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    // A failed connect closes the new descriptor so it is not leaked, and a failed socket()
    // reaches the -1 with nothing to close.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

bool Pair(int* a, int* b)
{
    *a = *b = -1;
    const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t length = sizeof addr;
    // Binding to port 0 makes the kernel pick a free port, which getsockname then reads back into
    // addr. The connect can finish before accept because the listen backlog of 4 queues it.
    if (l >= 0 && ::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(l, 4) == 0 &&
        ::getsockname(l, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
        *a = Connect(ntohs(addr.sin_port));
        // The accepted end inherits blocking mode. If accept fails, *b stays -1 and the function
        // returns false.
        if (*a >= 0) *b = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // Only the listener is closed here; the two connected ends belong to the caller.
    if (l >= 0) ::close(l);
    return *a >= 0 && *b >= 0;
}

void SetTimeouts(int fd)
{
    // 50000 microseconds is 50 ms. A blocked send or recv then returns -1 once that time passes,
    // instead of waiting forever.
    timeval t{0, 50000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

void SetReceiveBuffer(int fd, int size)
{
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

long Send(int fd, const void* data, std::size_t size)
{
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
    // would end the process.
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

long Receive(int fd, void* data, std::size_t size, bool dontWait)
{
    return ::recv(fd, data, size, dontWait ? MSG_DONTWAIT : 0);
}

bool ReceiveExactly(int fd, void* data, std::size_t size)
{
    auto* at = static_cast<unsigned char*>(data);
    while (size > 0) {
        const long n = ::recv(fd, at, size, 0);
        // recv may return fewer bytes than asked, so the loop keeps going. A return of 0 means the
        // peer closed, and -1 means an error or timeout; either one gives false, with the buffer
        // only partly filled.
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void Shutdown(int fd)
{
    // Unlike Close, the descriptor stays valid, and the peer sees end-of-stream.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void ShutdownWrite(int fd)
{
    if (fd >= 0) ::shutdown(fd, SHUT_WR);
}

void Close(int fd)
{
    if (fd >= 0) ::close(fd);
}

void RaiseOpenFileLimit()
{
    rlimit limit{};
    // Only raises the soft limit when it sits below the hard one. A failing setrlimit is ignored.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::vector<unsigned char> FramedBatch(int size, std::size_t atLeast)
{
    std::vector<unsigned char> message(static_cast<std::size_t>(size) + 4, 0x5A);
    // The length is written low byte first. For example, size 300 (0x12C) gives 2C 01 00 00,
    // followed by 300 bytes of 0x5A.
    for (int i = 0; i < 4; ++i) message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
    std::vector<unsigned char> batch;
    while (batch.size() < atLeast) batch.insert(batch.end(), message.begin(), message.end());
    return batch;
}

void PeerThread::Drain(int fd)
{
    // With the timeouts set, Receive returns at least every 50 ms, so the loop re-checks stop_
    // even when no data comes.
    SetTimeouts(fd);
    thread_ = std::thread([this, fd] {
        std::vector<char> sink(1 << 18);
        while (!stop_) Receive(fd, sink.data(), sink.size());
    });
}

void PeerThread::Feed(int fd, std::vector<unsigned char> batch)
{
    SetTimeouts(fd);
    thread_ = std::thread([this, fd, b = std::move(batch)] {
        std::size_t at = 0;
        while (!stop_) {
            const long n = Send(fd, b.data() + at, b.size() - at);
            // Wrapping the offset modulo the batch length resends the batch without end, so the
            // byte stream stays made of whole frames. Failed or timed-out sends (n <= 0) are
            // simply retried.
            if (n > 0) at = (at + static_cast<std::size_t>(n)) % b.size();
        }
    });
}

PeerThread::~PeerThread()
{
    // The thread notices stop_ within one 50 ms timeout and then ends, so join returns. The
    // descriptor is not closed here; it stays the caller's.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

} // namespace plainsock
