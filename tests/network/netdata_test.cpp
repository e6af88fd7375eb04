// What the data operations answer when nothing waits.
#include "network/network.h"
#include "support/network_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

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

} // namespace
