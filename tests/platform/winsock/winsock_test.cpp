/*
 * Drives the socket layer through a hidden message-only window. Each test arms sockets with
 * WSAAsyncSelect, lets loopback peers act on the far end, and reads the notifications that Record
 * appends to g_events. Events are gathered only in Deliver and Quiet, which call
 * PollSocketSelections and then dispatch the window's messages. SetUp and TearDown wrap every test
 * in WSAStartup and WSACleanup, and TearDown requires that the test closed every socket it opened.
 * The cases fix when each FD_ event is posted again, which errors a reset or a refusal reports,
 * and how malformed calls fail.
 */
#include "platform/window/window.h"
#include "platform/winsock/winsock.h"
#include "support/loopback_peer.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Message number passed to every WSAAsyncSelect call here; Record treats only this number as a
// socket notification and hands every other message to DefWindowProcA.
constexpr UINT kSocketMessage = 0x505;

// One notification as Record unpacks it: the socket from wParam, the FD_ code from the low 16 bits
// of lParam and the error from the high 16 bits.
struct Event {
    SOCKET socket;
    long event;
    int error;
};
// Global because the window procedure is a plain function; SetUp empties it, and some tests clear
// it midway so that indexes start at 0 again.
std::vector<Event> g_events;

LRESULT Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kSocketMessage) {
        const auto value = static_cast<DWORD>(lParam);
        // For example, an lParam of (WSAECONNRESET << 16) | FD_CLOSE is recorded as event FD_CLOSE
        // with error WSAECONNRESET.
        g_events.push_back(Event{static_cast<SOCKET>(wParam), static_cast<long>(value & 0xFFFF), static_cast<int>(value >> 16)});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class WinsockTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_events.clear();
        WSADATA data;
        // Version 0x0101 is requested, and the test stops at once if startup refuses it.
        ASSERT_EQ(WSAStartup(0x0101, &data), 0);
        WNDCLASSA wc{};
        wc.lpfnWndProc = Record;
        wc.lpszClassName = "SocketEventsTest";
        // The result is not checked, since every test registers the same class name again; only
        // the window creation below must succeed.
        RegisterClassA(&wc);
        // The HWND_MESSAGE parent gives a message-only window with no size or style, used only as
        // the target of socket notifications.
        window = CreateWindowExA(0, "SocketEventsTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(window);
        WSACleanup();
        // Checked after WSACleanup: every socket a test opens, listeners and refused ones
        // included, must be closed in the test body, or this count stays above 0.
        EXPECT_EQ(GetOpenSocketCount(), 0);
    }
    // Polls and dispatches until `count` events have come or the time runs out.
    void Deliver(std::size_t count, int timeoutMs = kPeerWaitMs)
    {
        // The deadline bounds the wait, so a missing event shows up as a failed size check
        // afterwards instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (g_events.size() < count && std::chrono::steady_clock::now() < deadline) {
            // Polling turns pending socket states into posted notifications; the inner loop then
            // dispatches them to Record, which is the only thing that grows g_events.
            PollSocketSelections();
            MSG m;
            while (PeekMessageA(&m, window, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Settles for a while and answers how many events came in that time.
    std::size_t Quiet(int ms = 50)
    {
        const std::size_t before = g_events.size();
        // A target of 1000 more events is far above anything these tests produce, so Deliver runs
        // for the whole ms window and the difference counts what arrived in it; 0 shows that
        // nothing was reposted.
        Deliver(before + 1000, ms);
        return g_events.size() - before;
    }
    SOCKET Listen(int* port)
    {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Zero-initialised, so the port is 0 and the system picks a free one; getsockname below
        // reads back the choice.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(s, 8), 0);
        int length = sizeof a;
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
        *port = ntohs(a.sin_port);
        return s;
    }
    HWND window = nullptr;
};

TEST_F(WinsockTest, AcceptAndReadAreRepostedOnlyAfterTheirAnsweringCall)
{
    int port = 0;
    SOCKET listener = Listen(&port);
    ASSERT_EQ(WSAAsyncSelect(listener, window, kSocketMessage, FD_ACCEPT), 0);
    LoopbackPeer a, b;
    ASSERT_TRUE(a.Connect(port));
    ASSERT_TRUE(b.Connect(port));
    // Both peers have connected, yet only one FD_ACCEPT may arrive: the layer posts it again only
    // after accept() has been called.
    Deliver(1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].event, FD_ACCEPT);
    EXPECT_EQ(Quiet(), 0u);  // a second connection waits, but accept() was not called

    sockaddr_in peer{};
    int length = sizeof peer;
    // Taking a's connection leaves b still pending, so FD_ACCEPT is posted again; Deliver(2)
    // counts the first event too.
    SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(peer.sin_addr.s_addr, inet_addr("127.0.0.1"));
    Deliver(2);
    EXPECT_EQ(g_events.back().event, FD_ACCEPT);
    // The accepted socket gets its own selection, and its events now share g_events with the
    // listener's.
    ASSERT_EQ(WSAAsyncSelect(s, window, kSocketMessage, FD_READ | FD_CLOSE), 0);

    g_events.clear();
    ASSERT_TRUE(a.SendAll("abcdef"));
    Deliver(1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].event, FD_READ);
    EXPECT_EQ(Quiet(), 0u);
    char buffer[8];
    EXPECT_EQ(recv(s, buffer, 2, 0), 2);  // data remains: FD_READ comes again
    Deliver(2);
    EXPECT_EQ(g_events.back().event, FD_READ);
    // Of the 6 bytes, 2 were read, so this read takes the last 4 and drains the socket; the Quiet
    // check then sees no further FD_READ.
    EXPECT_EQ(recv(s, buffer, 8, 0), 4);
    EXPECT_EQ(Quiet(), 0u);
    // WSAAsyncSelect made s non-blocking, so reading an empty socket fails with WSAEWOULDBLOCK
    // instead of waiting.
    EXPECT_EQ(recv(s, buffer, 8, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    a.ShutdownWrite();
    // The peer's half-close arrives as FD_CLOSE with error 0, and the following recv returns 0 for
    // the orderly end.
    Deliver(3);
    EXPECT_EQ(g_events.back().event, FD_CLOSE);
    EXPECT_EQ(g_events.back().error, 0);
    EXPECT_EQ(recv(s, buffer, 8, 0), 0);
    closesocket(s);
    closesocket(listener);
}

TEST_F(WinsockTest, ConnectReportsItsOutcomeAndAResetClosesWithAnError)
{
    LoopbackPeer server;
    ASSERT_TRUE(server.Listen());
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(WSAAsyncSelect(s, window, kSocketMessage, FD_CONNECT | FD_WRITE | FD_CLOSE), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<WORD>(server.Port()));
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    // The socket is already non-blocking, so connect returns at once with WSAEWOULDBLOCK, and its
    // outcome arrives as events.
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // FD_CONNECT comes first with error 0, then FD_WRITE, because the new connection can send.
    Deliver(2);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].event, FD_CONNECT);
    EXPECT_EQ(g_events[0].error, 0);
    EXPECT_EQ(g_events[1].event, FD_WRITE);
    ASSERT_TRUE(server.Accept(kPeerWaitMs));
    // A reset from the peer must arrive as FD_CLOSE carrying WSAECONNRESET, not 0.
    server.Reset();
    Deliver(3);
    ASSERT_EQ(g_events.size(), 3u);
    EXPECT_EQ(g_events[2].event, FD_CLOSE);
    EXPECT_EQ(g_events[2].error, WSAECONNRESET);
    // Every read after it tells of the reset, never of an orderly end.
    char byte = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(recv(s, &byte, 1, i == 0 ? MSG_PEEK : 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    }
    // A send to the reset connection fails without a signal.
    EXPECT_EQ(send(s, "x", 1, 0), SOCKET_ERROR);
    closesocket(s);

    // Nothing listens on the freed port: FD_CONNECT carries the refusal.
    const int freePort = server.Port();
    // With the listener closed, nothing is behind its port, so the next connect is refused.
    server.CloseListener();
    g_events.clear();
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(WSAAsyncSelect(s, window, kSocketMessage, FD_CONNECT | FD_READ | FD_CLOSE), 0);
    a.sin_port = htons(static_cast<WORD>(freePort));
    // The return value is not checked here; only the event that follows is.
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    Deliver(1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].event, FD_CONNECT);
    EXPECT_EQ(g_events[0].error, WSAECONNREFUSED);
    // A refused connect produces FD_CONNECT alone, with no FD_CLOSE after it, even though FD_CLOSE
    // is selected.
    EXPECT_EQ(Quiet(), 0u);
    closesocket(s);
}

TEST_F(WinsockTest, ASendThatMeetsAResetLeavesTheBytesBeforeItThenTellsOfTheReset)
{
    LoopbackPeer server;
    ASSERT_TRUE(server.Listen());
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Only the connect is delivered; after that nothing polls, so the reset is first seen by send.
    ASSERT_EQ(WSAAsyncSelect(s, window, kSocketMessage, FD_CONNECT | FD_CLOSE), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<WORD>(server.Port()));
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    Deliver(1);
    ASSERT_EQ(g_events.size(), 1u);
    ASSERT_EQ(g_events[0].error, 0);
    ASSERT_TRUE(server.Accept(kPeerWaitMs));
    ASSERT_TRUE(server.SendAll("answer"));
    server.Reset();
    // No poll from here on: the send is the first to learn of the reset.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
    // Sends one byte at a time until a send fails or the deadline passes; the error check below
    // tells which of the two ended the loop.
    while (send(s, "x", 1, 0) == 1 && std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    char buffer[16];
    // The 6 bytes the peer sent before its reset are still handed out in full before the reset is
    // reported.
    EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), 6);
    EXPECT_EQ(std::memcmp(buffer, "answer", 6), 0);
    // A peek and then a plain read both report WSAECONNRESET, so peeking does not use up the
    // error.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(recv(s, buffer, sizeof buffer, i == 0 ? MSG_PEEK : 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    }
    closesocket(s);
}

TEST_F(WinsockTest, OutstandingBytesFallAsThePeerTakesThemAndAreNoneOnceTheConnectionIsReset)
{
    int port = 0;
    SOCKET listener = Listen(&port);
    // A listener and a socket that never connected have nothing in flight and report 0; a number
    // that names no socket fails with WSAENOTSOCK.
    EXPECT_EQ(GetSocketOutstandingBytes(listener), 0);
    SOCKET unconnected = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(GetSocketOutstandingBytes(unconnected), 0);
    EXPECT_EQ(GetSocketOutstandingBytes(0x7FFF0000), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    // The peer's small receive buffer leaves most of what is sent with the system.
    LoopbackPeer peer;
    // 4 << 10 gives the peer a 4 KiB receive buffer.
    ASSERT_TRUE(peer.Connect(port, 4 << 10));
    SOCKET s = accept(listener, nullptr, nullptr);
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_EQ(WSAAsyncSelect(s, window, kSocketMessage, FD_READ), 0);
    // 256 KiB per round, far more than the peer's buffer can hold.
    const std::vector<char> bytes(256 << 10, 'x');
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the peer reads" : "the peer resets");
        // The send may take only part of the bytes; the test needs more than 64 KiB accepted and
        // more than 32 KiB still outstanding while the peer lags behind.
        const int sent = send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
        ASSERT_GT(sent, 64 << 10);
        EXPECT_GT(GetSocketOutstandingBytes(s), 32 << 10);
        if (round == 0) {
            std::vector<char> got(static_cast<std::size_t>(sent));
            // Reading exactly what was sent lets every byte be acknowledged.
            ASSERT_TRUE(peer.ReceiveExactly(got.data(), got.size(), kPeerWaitMs));
        } else {
            // The system's count of unacknowledged bytes would stand still.
            peer.Reset();
        }
        // Both rounds must reach 0: after the read by acknowledgement, after the reset because the
        // layer counts nothing outstanding on a reset connection.
        EXPECT_TRUE(WaitUntil([&] { return GetSocketOutstandingBytes(s) == 0; })) << GetSocketOutstandingBytes(s);
    }
    closesocket(s);
    closesocket(unconnected);
    closesocket(listener);
}

TEST_F(WinsockTest, AnEndSentLeavesTheSocketReadingAndAZeroLingerResets)
{
    int port = 0;
    SOCKET listener = Listen(&port);
    // The same steps run twice on fresh connections: once ending with shutdown(SD_SEND), once
    // closing with a zero linger.
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "zero linger" : "end sent");
        LoopbackPeer peer;
        ASSERT_TRUE(peer.Connect(port));
        SOCKET s = accept(listener, nullptr, nullptr);
        ASSERT_NE(s, INVALID_SOCKET);
        ASSERT_EQ(send(s, "abc", 3, 0), 3);
        if (reset) {
            // Linger on with a timeout of 0 makes closesocket abort the connection, which the peer
            // sees as ECONNRESET.
            const linger l{1, 0};
            ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l), 0);
            ASSERT_EQ(closesocket(s), 0);
        } else {
            ASSERT_EQ(shutdown(s, SD_SEND), 0);
        }
        const std::vector<std::uint8_t> got = peer.ReceiveUntilClosed(kPeerWaitMs);
        // EndError tells how the peer's read ended: 0 for an orderly end, ECONNRESET for the
        // reset.
        EXPECT_EQ(peer.EndError(), reset ? ECONNRESET : 0);
        // In the reset round, s is already closed, so nothing more is checked on it.
        if (reset) continue;
        EXPECT_EQ(got.size(), 3u);
        // The peer's bytes still arrive after our end.
        ASSERT_TRUE(peer.SendAll("xy"));
        char buffer[4];
        // Polled because the peer's bytes take a moment to cross the loopback.
        EXPECT_TRUE(WaitUntil([&] { return recv(s, buffer, sizeof buffer, 0) == 2; }));
        // After SD_SEND every further send fails, while receiving still works.
        EXPECT_EQ(send(s, "z", 1, 0), SOCKET_ERROR);
        closesocket(s);
    }
    closesocket(listener);
}

TEST_F(WinsockTest, BadCallsFailAsTheInterfaceDoes)
{
    char b[4];
    // 12345 names no socket.
    EXPECT_EQ(recv(12345, b, 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    // Family 23 is one the layer does not accept.
    EXPECT_EQ(socket(23, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    // A negative length counts as a bad buffer and gives WSAEFAULT.
    EXPECT_EQ(recv(s, b, -1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(closesocket(s), 0);
    // The second close of the same socket fails.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(inet_addr("127.0.0.1"), htonl(0x7F000001u));
    // Each of these is expected to give INADDR_NONE: three parts, a part over 255, letters, a
    // trailing space, and an empty string.
    for (const char* bad : {"1.2.3", "1.2.3.256", "a.b.c.d", "1.2.3.4 ", ""}) EXPECT_EQ(inet_addr(bad), INADDR_NONE) << bad;
}

} // namespace
