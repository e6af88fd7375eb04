// The socket layer's POSIX calls; includes the system's socket headers, which
// no other file of the layer may see next to its own declarations.
#include "platform/winsock/posix_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace sysnet {

namespace {

// Address and port are stored as given, so callers pass them already in network byte order; the
// rest of the record stays zeroed.
sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = port;
    a.sin_addr.s_addr = address;
    return a;
}

} // namespace

int OpenStreamSocket()
{
    // SOCK_CLOEXEC keeps the descriptor from passing to programs started through exec; the socket
    // starts out blocking.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

int Bind(int fd, std::uint32_t address, std::uint16_t port)
{
    sockaddr_in a = MakeAddress(address, port);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

int Listen(int fd, int backlog)
{
    return ::listen(fd, backlog);
}

int GetName(int fd, std::uint32_t* address, std::uint16_t* port)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    // On failure the outputs are left untouched and errno holds the cause.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return -1;
    *address = a.sin_addr.s_addr;
    *port = a.sin_port;
    return 0;
}

int Connect(int fd, std::uint32_t address, std::uint16_t port)
{
    sockaddr_in a = MakeAddress(address, port);
    int rc;
    // Only a connect cut short by a signal is retried; every other failure, such as EINPROGRESS on
    // a non-blocking socket, reaches the caller with errno as the system left it.
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int Accept(int fd, bool nonBlocking, std::uint32_t* address, std::uint16_t* port)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    int rc;
    do {
        // The accepted socket is made non-blocking in the same call, so it never blocks before the
        // caller can change it.
        rc = ::accept4(fd, reinterpret_cast<sockaddr*>(&a), &length, SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
    } while (rc < 0 && errno == EINTR);
    // The outputs are written only when a connection was accepted.
    if (rc >= 0) {
        *address = a.sin_addr.s_addr;
        *port = a.sin_port;
    }
    return rc;
}

long Receive(int fd, void* buffer, std::size_t length, bool peek)
{
    long rc;
    do {
        // MSG_PEEK leaves the bytes queued for the next call; a result of 0 means the peer's
        // orderly end, or a length of 0.
        rc = ::recv(fd, buffer, length, peek ? MSG_PEEK : 0);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

long Send(int fd, const void* buffer, std::size_t length)
{
    long rc;
    do {
        // A send to a peer that has gone fails with EPIPE instead of raising the signal.
        rc = ::send(fd, buffer, length, MSG_NOSIGNAL);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

int SetBufferSize(int fd, bool sendSide, int size)
{
    return ::setsockopt(fd, SOL_SOCKET, sendSide ? SO_SNDBUF : SO_RCVBUF, &size, sizeof size);
}

int SetLinger(int fd, bool on, int seconds)
{
    const ::linger value{on ? 1 : 0, seconds};
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

int Shutdown(int fd, int how)
{
    // Any how other than 0 or 1, for example 2 or 7, shuts down both directions.
    return ::shutdown(fd, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR);
}

int SetReuseAddress(int fd, bool on)
{
    const int value = on ? 1 : 0;
    return ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value);
}

int TakeError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so a second call answers 0; when getsockopt itself fails,
    // its errno is the answer.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

int OutstandingBytes(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
    // After a reset the count of the bytes never acknowledged stays as it
    // was, though none of them will go.
    if (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT) return 0;
    int count = 0;
    // Only an established or peer-closed connection gets this far; any other state, such as a
    // closed one after a reset, has already answered 0.
    if (::ioctl(fd, SIOCOUTQ, &count) != 0) return -1;
    return count;
}

} // namespace sysnet
