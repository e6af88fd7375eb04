// The few POSIX socket calls the socket layer is built on, behind names of
// their own, so no file sees both the layer's declarations and the system's.
// Addresses and ports are in network byte order; failures answer -1 with errno set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sysnet {

int OpenStreamSocket();
int Bind(int fd, std::uint32_t address, std::uint16_t port);
int Listen(int fd, int backlog);
int GetName(int fd, std::uint32_t* address, std::uint16_t* port);
int Connect(int fd, std::uint32_t address, std::uint16_t port);
int Accept(int fd, bool nonBlocking, std::uint32_t* address, std::uint16_t* port);
long Receive(int fd, void* buffer, std::size_t length, bool peek);
// Never raises SIGPIPE.
long Send(int fd, const void* buffer, std::size_t length);
int SetBufferSize(int fd, bool sendSide, int size);
// On with seconds 0: close resets the connection.
int SetLinger(int fd, bool on, int seconds);
// how: 0 receiving, 1 sending, 2 both.
int Shutdown(int fd, int how);
// Lets a listening socket bind a port whose old connections still linger.
int SetReuseAddress(int fd, bool on);
// The pending error of the socket (SO_ERROR), 0 when none.
int TakeError(int fd);
// The bytes of a connected stream the system still holds for its peer, sent
// and unacknowledged or not sent yet; 0 once the connection can carry no
// more (reset, ended or never made).
int OutstandingBytes(int fd);

} // namespace sysnet
