// What a connection's end leaves readable, and what a restart of the
// network leaves usable.
#include "network/network.h"
#include "support/network_fixture.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/clock.h"
#include "platform/winmm/timer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A program's frames over one connection: the pump, the state, then every
// complete byte waiting; the frames stop once the state says the peer has
// gone. What they read.
Bytes ReadFramesUntilGone(int handle, int timeoutMs = 60000)
{
    Bytes got;
    const DWORD start = timeGetTime();
    while (timeGetTime() - start < static_cast<DWORD>(timeoutMs)) {
        PumpNetWork(1);
        const int state = GetNetWorkAcceptState(handle);
        const int waiting = GetNetWorkDataLength(handle);
        if (waiting > 0) {
            Bytes more(static_cast<std::size_t>(waiting));
            if (NetWorkRecv(handle, more.data(), waiting) == 0) got.insert(got.end(), more.begin(), more.end());
        }
        if (state != 1) break;
        Sleep(0);
    }
    return got;
}

TEST_F(NetWorkTest, AMessageSentRightBeforeTheSendersCloseIsReadWhole)
{
    struct Case {
        std::size_t size;
        bool librarySender;  // else a plain socket
    };
    const Case cases[] = {
        {10, false}, {64 << 10, false}, {1 << 20, false}, {16 << 20, false},
        {10, true},  {64 << 10, true},  {1 << 20, true},  {16 << 20, true},
    };
    Start();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.size << (k.librarySender ? " from the library" : " from a plain socket"));
        const Bytes payload = Pattern(k.size, static_cast<unsigned>(k.size));
        LoopbackPeer peer;
        std::thread plainSender;
        int sender = -1;
        int h = -1;
        if (k.librarySender) {
            sender = ConnectNetWork("127.0.0.1", port, 1, 1);
            ASSERT_GE(sender, 0);
            ASSERT_TRUE(PumpUntil([&] {
                if (h == -1) h = GetNewAcceptNetWork();
                return h != -1 && GetNetWorkConnectState(sender) == 1;
            }));
            ASSERT_EQ(NetWorkSend(sender, payload.data(), static_cast<int>(payload.size())), 0);
            ASSERT_EQ(CloseNetWork(sender), 0);
        } else {
            h = AcceptPeer(peer);
            ASSERT_GE(h, 0);
            plainSender = std::thread([&] {
                peer.SendAll(Framed(payload).data(), payload.size() + 4);
                peer.Close();
            });
        }
        const Bytes got = ReadFramesUntilGone(h);
        if (plainSender.joinable()) plainSender.join();
        EXPECT_EQ(got.size(), payload.size());
        EXPECT_TRUE(got == payload);
        // Read out and gone: the state says so, and the pump then closes it.
        EXPECT_EQ(GetNetWorkAcceptState(h), 0);
        PumpNetWork(1);
        EXPECT_EQ(GetNetConn(h), nullptr);
    }
}

TEST_F(NetWorkTest, APeerThatClosesInTheMiddleOfAMessageLeavesTheWholeOnesBeforeIt)
{
    Start();
    LoopbackPeer peer;
    const int h = AcceptPeer(peer);
    ASSERT_GE(h, 0);
    Bytes wire = Framed(Pattern(5000, 1));
    const Bytes cut = Framed(Pattern(100, 2));
    wire.insert(wire.end(), cut.begin(), cut.begin() + 50);
    ASSERT_TRUE(peer.SendAll(wire.data(), wire.size()));
    peer.Close();
    EXPECT_TRUE(ReadFramesUntilGone(h) == Pattern(5000, 1));
    EXPECT_TRUE(Contains(ReadLogFile(), "未完了のメッセージ"));
    PumpNetWork(1);
    EXPECT_EQ(GetNetConn(h), nullptr);
}

// The library ends its connections first, so the port's old connections
// linger in the system after the end; a start on the same port goes ahead.
TEST_F(NetWorkTest, TheNetworkStartsAgainAtOnceOnTheSamePort)
{
    Start();
    const int first = port;
    for (int round = 0; round < 2; ++round) {
        LoopbackPeer peer;
        const int h = AcceptPeer(peer);
        ASSERT_GE(h, 0);
        ASSERT_EQ(NetWorkSend(h, "bye", 3), 0);
        char wire[7];
        ASSERT_TRUE(peer.ReceiveExactly(wire, sizeof wire, kPeerWaitMs));
        ASSERT_EQ(ShutdownNetWork(), 0);
        peer.ReceiveUntilClosed(kPeerWaitMs);
        peer.Close();
        ASSERT_EQ(StartNetWork("127.0.0.1", first, 0, 0), 0) << "error " << WSAGetLastError();
        EXPECT_EQ(GetNetWorkListenPort(), first);
    }
}

} // namespace
