// What the data operations answer when nothing waits, and how soon they
// hear of bytes that come while a program waits in them alone.
#include "network/network.h"
#include "support/network_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/winmm/timer.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST_F(NetWorkTest, ARawReadWithNothingWaitingAnswersWouldBlockWhateverFailedBefore)
{
    Start(1);
    LoopbackPeer peer;
    const int h = AcceptPeer(peer);
    ASSERT_GE(h, 0);
    char buffer[16];
    const struct {
        const char* name;
        std::function<int()> read;
    } reads[] = {
        {"receive", [&] { return NetWorkRecv(h, buffer, sizeof buffer); }},
        {"peek", [&] { return NetWorkRecvToPeek(h, buffer, sizeof buffer); }},
        {"data length", [&] { return GetNetWorkDataLength(h); }},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        // Once a read has found the socket empty, another socket call fails
        // with a code of its own; the next read must not answer with it.
        EXPECT_EQ(r.read(), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        EXPECT_EQ(closesocket(0x7FFF0000), SOCKET_ERROR);
        ASSERT_NE(WSAGetLastError(), WSAEWOULDBLOCK);
        EXPECT_EQ(r.read(), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
}

TEST_F(NetWorkTest, ASendWithoutAPeerAnswersItsOwnCodeWhateverFailedBefore)
{
    for (const int raw : {0, 1}) {
        SCOPED_TRACE(raw ? "raw" : "framed");
        Start(raw);
        LoopbackPeer gone, idle, silent;
        const int h = AcceptPeer(gone);
        const int quiet = AcceptPeer(idle);
        ASSERT_GE(quiet, 0);
        gone.Close();
        ASSERT_TRUE(PumpUntil([&] { return GetNetConn(h)->ConnectedFlag == 0; }));
        // On a still clock the data calls poll no more after their first, so
        // a connection started then is not known to be made.
        UseManualClock(1000, 0);
        PumpNetWork(0);
        ASSERT_TRUE(silent.Listen());
        const int connecting = ConnectNetWork("127.0.0.1", silent.Port(), raw ? 0 : 1, 0);
        ASSERT_GE(connecting, 0);
        const struct {
            const char* name;
            int handle;
            int code;
        } cases[] = {{"peer gone", h, WSAECONNRESET}, {"not connected yet", connecting, WSAENOTCONN}};
        const std::size_t logBefore = ReadLogFile().size();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // An empty read, then a call on no socket, each leave a code of their own.
            char byte = 0;
            for (const int earlier : {WSAEWOULDBLOCK, WSAENOTSOCK}) {
                const int failed = earlier == WSAEWOULDBLOCK ? recv(GetNetConn(quiet)->Socket, &byte, 1, 0)
                                                             : closesocket(0x7FFF0000);
                ASSERT_EQ(failed, SOCKET_ERROR);
                ASSERT_EQ(WSAGetLastError(), earlier);
                EXPECT_EQ(NetWorkSend(c.handle, "x", 1), -1);
                EXPECT_EQ(WSAGetLastError(), c.code);
            }
        }
        ASSERT_EQ(GetNetWorkConnectState(connecting), 0);
        UseRealClock();
        EXPECT_EQ(ReadLogFile().size(), logBefore);
        ShutdownNetWork();
    }
}

TEST_F(NetWorkTest, ACallOnAHandleClosedOrNeverValidAnswersNotASocketWhateverFailedBefore)
{
    Start(1);
    LoopbackPeer quietPeer, closedPeer;
    const int quiet = AcceptPeer(quietPeer);
    const int closed = AcceptPeer(closedPeer);
    ASSERT_GE(quiet, 0);
    ASSERT_GE(closed, 0);
    ASSERT_EQ(CloseNetWork(closed), 0);
    char buffer[300] = {};
    const struct {
        const char* name;
        std::function<int(int)> call;
    } entries[] = {
        {"NetWorkSend", [&](int h) { return NetWorkSend(h, "x", 1); }},
        {"NetWorkRecv", [&](int h) { return NetWorkRecv(h, buffer, 16); }},
        {"NetWorkRecvToPeek", [&](int h) { return NetWorkRecvToPeek(h, buffer, 16); }},
        {"NetWorkRecvLine", [&](int h) { return NetWorkRecvLine(h, buffer); }},
        {"GetNetWorkDataLength", [&](int h) { return GetNetWorkDataLength(h); }},
        {"GetNetWorkAcceptState", [&](int h) { return GetNetWorkAcceptState(h); }},
        {"GetNetWorkConnectState", [&](int h) { return GetNetWorkConnectState(h); }},
        {"CloseNetWork", [&](int h) { return CloseNetWork(h); }},
    };
    // Each call first finds an earlier call's code in place: a read that
    // would block, or a code set by hand.
    const struct {
        const char* name;
        std::function<void()> leave;
    } earlier[] = {
        {"would block", [&] { ASSERT_EQ(NetWorkRecv(quiet, buffer, 16), SOCKET_ERROR); }},
        {"not connected", [] { WSASetLastError(WSAENOTCONN); }},
        {"reset", [] { WSASetLastError(WSAECONNRESET); }},
    };
    const struct {
        const char* name;
        int handle;
    } handles[] = {
        {"closed", closed},
        {"a stale check value", closed ^ (1 << 16)},
        {"never valid", 0x12345},
        {"negative", -1},
    };
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "after the network ended" : "while the network runs");
        for (const auto& e : entries) {
            SCOPED_TRACE(e.name);
            for (const auto& h : handles) {
                SCOPED_TRACE(h.name);
                for (const auto& before : earlier) {
                    SCOPED_TRACE(before.name);
                    // After the end the read that would block is gone with
                    // the network: a code set by hand stands in for it.
                    if (ended && std::string(before.name) == "would block") {
                        WSASetLastError(WSAEWOULDBLOCK);
                    } else {
                        before.leave();
                    }
                    ASSERT_NE(WSAGetLastError(), WSAENOTSOCK);
                    EXPECT_EQ(e.call(h.handle), -1);
                    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
                }
            }
        }
        ShutdownNetWork();
    }
}

TEST_F(NetWorkTest, AProgramWaitingInDataCallsAloneHearsOfAMessageSoon)
{
    Start();
    LoopbackPeer peer;
    const int h = AcceptPeer(peer);
    ASSERT_GE(h, 0);
    const struct {
        const char* name;
        bool sleeps;  // a program that sleeps 1 ms between calls, else a still clock
        int most;     // the most milliseconds slept, or calls made, before it hears
    } cases[] = {
        // About a millisecond from the poll, and one more from the sleep.
        {"sleeping 1 ms between calls", true, 2},
        // A clock that stands still may slow the polls but not stop them.
        {"on a still clock", false, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseManualClock(1000, 0);
        // Long quiet first: the polls have had every chance to grow rare.
        for (int i = 0; i < 5000; ++i) {
            ASSERT_EQ(GetNetWorkDataLength(h), 0);
            if (c.sleeps) Sleep(1);
        }
        ASSERT_TRUE(peer.SendAll(Framed(Pattern(100)).data(), 104));
        // Until the bytes are at the library's socket (asked without the library).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
        char byte = 0;
        while (recv(GetNetConn(h)->Socket, &byte, 1, MSG_PEEK) != 1 && std::chrono::steady_clock::now() < deadline) {
        }
        const DWORD start = timeGetTime();
        int calls = 0;
        while (GetNetWorkDataLength(h) != 100 && calls < 1000000) {
            ++calls;
            if (c.sleeps) Sleep(1);
        }
        const int waited = c.sleeps ? static_cast<int>(timeGetTime() - start) : calls;
        UseRealClock();
        EXPECT_LE(waited, c.most);
        Bytes got(100);
        ASSERT_EQ(NetWorkRecv(h, got.data(), 100), 0);
        EXPECT_TRUE(got == Pattern(100));
    }
}

} // namespace
