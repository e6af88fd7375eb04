/*
 * Tests the network library's connection handling over loopback: framed and raw traffic both ways,
 * line reading, send queueing behind a full socket, split headers, hostile length prefixes, peer
 * departure, shutdown timing, deferred notifications, a full connection table and stale handles.
 * Each test starts the network through the fixture, accepts a LoopbackPeer and drives the library
 * by pumping frames with PumpUntil, while a helper thread often plays the peer's side. Results are
 * checked both through the public calls' return values and through NETCONN fields such as the
 * rings, remainders and complete-byte counts.
 */
#include "network/network.h"
#include "support/held_back.h"
#include "support/network_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/winmm/timer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Payload sizes: empty, one byte, across the ring's wrap, beyond its size.
const std::size_t kSizes[] = {0, 1, 700, 900, 1500, 300000};

// Receives one framed message of `size` bytes through the data operations.
bool ReceiveFramed(NetWorkTest* t, int handle, Bytes& out, std::size_t size)
{
    // The buffer is sized first so NetWorkRecv writes straight into it; the result is PumpUntil's,
    // true only if the whole message was read before the wait ended.
    out.assign(size, 0);
    return t->PumpUntil([&] {
        // The length test comes first so a message that has only partly arrived is never read; in
        // framed mode a full read answers 0.
        return GetNetWorkDataLength(handle) >= static_cast<int>(size) &&
               NetWorkRecv(handle, out.data(), static_cast<int>(size)) == 0;
    });
}

TEST_F(NetWorkTest, FramedMessagesOfEverySizeCrossBothWaysInOrder)
{
    Start();
    LoopbackPeer peer;
    const int h = AcceptPeer(peer);
    ASSERT_GE(h, 0);
    std::thread sender([&] {
        // Framed adds a 4-byte prefix, hence kSizes[i] + 4 bytes per send; the temporary lives to
        // the end of the full expression, so its data stays valid during SendAll.
        for (std::size_t i = 0; i < std::size(kSizes); ++i) peer.SendAll(Framed(Pattern(kSizes[i], unsigned(i))).data(), kSizes[i] + 4);
    });
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        Bytes got;
        if (kSizes[i] == 0) continue;  // an empty message adds nothing to read
        ASSERT_TRUE(ReceiveFramed(this, h, got, kSizes[i])) << kSizes[i];
        EXPECT_EQ(got, Pattern(kSizes[i], unsigned(i))) << kSizes[i];
    }
    sender.join();
    EXPECT_EQ(GetNetWorkDataLength(h), 0);

    // The other way: each send while nothing else waits makes one message.
    Bytes wire;
    std::thread reader([&] {
        std::size_t total = 0;
        // Each non-empty payload plus its prefix: 1+700+900+1500+300000 = 303101 bytes, plus 5 × 4
        // = 20, gives 303121 for the peer to read.
        for (std::size_t s : kSizes) total += s == 0 ? 0 : s + 4;
        wire.resize(total);
        peer.ReceiveExactly(wire.data(), total, kPeerWaitMs);
    });
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        if (kSizes[i] == 0) continue;
        Bytes payload = Pattern(kSizes[i], unsigned(i) + 10);
        ASSERT_EQ(NetWorkSend(h, payload.data(), static_cast<int>(payload.size())), 0);
        // Waiting for the send ring to empty before the next send keeps each send alone in the
        // queue; the low 16 bits of the handle index the connection table.
        ASSERT_TRUE(PumpUntil([&] { return NetWorkState.Connections[h & 0xFFFF]->SendRing.Held == 0; }));
    }
    reader.join();
    Bytes expected;
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        if (kSizes[i] == 0) continue;
        Bytes f = Framed(Pattern(kSizes[i], unsigned(i) + 10));
        expected.insert(expected.end(), f.begin(), f.end());
    }
    // The expected stream is rebuilt with the same seeds and prefixes, so any reordering, loss or
    // repeat shows as a mismatch.
    EXPECT_EQ(wire, expected);
}

TEST_F(NetWorkTest, RawBytesCrossBothWaysAndLinesAreReadWhole)
{
    // With this start argument the connection carries raw bytes: reads and sends answer byte
    // counts rather than 0.
    Start(1);
    LoopbackPeer peer;
    const int h = AcceptPeer(peer);
    ASSERT_GE(h, 0);
    Bytes big = Pattern(200000);
    std::thread sender([&] { peer.SendAll(big.data(), big.size()); });
    Bytes got(big.size());
    std::size_t have = 0;
    PumpUntil([&] {
        // Each raw read answers how many bytes it took; partial reads add up in have until all
        // 200000 bytes are in, and a non-positive answer adds nothing.
        const int n = NetWorkRecv(h, got.data() + have, static_cast<int>(got.size() - have));
        if (n > 0) have += static_cast<std::size_t>(n);
        return have == got.size();
    });
    sender.join();
    EXPECT_EQ(got, big);
    EXPECT_EQ(GetNetWorkDataLength(h), -1);  // nothing waits

    ASSERT_EQ(NetWorkSend(h, "pong", 4), 4);
    char back[4];
    ASSERT_TRUE(peer.ReceiveExactly(back, 4, kPeerWaitMs));
    EXPECT_EQ(std::memcmp(back, "pong", 4), 0);

    // A trail byte before the line feed does not hide it; a line needs its LF.
    ASSERT_TRUE(peer.SendAll(std::string("fifteen chars!!\r\n") + "\x81\n" + "tail"));
    char line[256];
    // A line is returned once its LF has arrived; the expected strings show the CR stays in the
    // line and the LF does not.
    ASSERT_TRUE(PumpUntil([&] { return NetWorkRecvLine(h, line) == 0; }));
    EXPECT_STREQ(line, "fifteen chars!!\r");
    ASSERT_EQ(NetWorkRecvLine(h, line), 0);
    EXPECT_STREQ(line, "\x81");
    // "tail" has no LF, so no line; the peek reports its 4 bytes without taking them, and the read
    // after it does take them.
    EXPECT_EQ(NetWorkRecvLine(h, line), -1);
    char rest[4];
    EXPECT_EQ(NetWorkRecvToPeek(h, rest, 4), 4);
    ASSERT_EQ(NetWorkRecv(h, rest, 4), 4);
    // No line feed among the first 255 bytes, or a zero byte before it: no line, nothing taken.
    for (const std::string& waiting : {std::string(300, 'n') + "\n", std::string("ab\0cd\n", 6)}) {
        ASSERT_TRUE(peer.SendAll(waiting));
        // The wait lasts until a peek sees min(255, size) bytes, 255 for the 301-byte run and 6
        // for the one with a zero byte, so the line check sees everything it would look at.
        ASSERT_TRUE(PumpUntil([&] { return NetWorkRecvToPeek(h, line, 255) == int(std::min<std::size_t>(255, waiting.size())); }));
        EXPECT_EQ(NetWorkRecvLine(h, line), -1);
        std::string drained(waiting.size(), '\0');
        // Draining the whole length shows the refused line left every byte in place.
        ASSERT_EQ(NetWorkRecv(h, drained.data(), int(drained.size())), int(waiting.size()));
        EXPECT_EQ(drained, waiting);
    }
    ASSERT_TRUE(peer.SendAll("tail"));

    // After the peer's half-close the queued "tail" is still read whole, then the pump runs until
    // the data length reads 0.
    peer.ShutdownWrite();
    ASSERT_EQ(NetWorkRecv(h, rest, 4), 4);
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(h) == 0; }));
}

TEST_F(NetWorkTest, SendsQueuedWhileTheSocketIsFullLoseAndRepeatNothing)
{
    Start();
    LoopbackPeer peer;
    const int h = AcceptPeer(peer);
    ASSERT_GE(h, 0);
    const int small = 4096;
    // A 4096-byte send buffer fills quickly, so most of the 300 sends must wait in the library's
    // send ring.
    ASSERT_EQ(setsockopt(GetNetConn(h)->Socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), 4), 0);
    Bytes sent;
    for (unsigned i = 0; i < 300; ++i) {
        // Piece sizes run from 1 to 3000; for example i = 3 gives 2931 + 1 = 2932 bytes.
        Bytes piece = Pattern(1 + (i * 977) % 3000, i);
        sent.insert(sent.end(), piece.begin(), piece.end());
        ASSERT_EQ(NetWorkSend(h, piece.data(), static_cast<int>(piece.size())), 0);
    }
    // The peer reads slowly and takes the stream apart at its prefixes.
    Bytes received;
    bool emptyMessage = false;
    std::thread reader([&] {
        while (received.size() < sent.size()) {
            unsigned char header[4];
            if (!peer.ReceiveExactly(header, 4, kPeerWaitMs)) return;
            // The prefix is little-endian; the top byte is widened to 32 bits before the 24-bit
            // shift so the shift cannot go into an int's sign bit.
            const std::uint32_t n = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t(header[3]) << 24);
            // A zero or oversized length means the stream lost its framing, for instance through a
            // lost or repeated piece, so the reader records it and stops.
            if (n == 0 || n > sent.size()) {
                emptyMessage = true;
                return;
            }
            Bytes payload(n);
            if (!peer.ReceiveExactly(payload.data(), n, kPeerWaitMs)) return;
            received.insert(received.end(), payload.begin(), payload.end());
            Sleep(1);
        }
    });
    EXPECT_TRUE(PumpUntil([&] {
        const NETCONN* c = GetNetConn(h);
        // All three at zero means nothing waits in the ring and no message body or header is
        // part-way written.
        return c->SendRing.Held == 0 && c->SendRemainder == 0 && c->HeaderRemainder == 0;
    }, 10000));
    reader.join();
    EXPECT_FALSE(emptyMessage);
    EXPECT_EQ(received, sent);
}

TEST_F(NetWorkTest, PiecesAndSplitHeadersCompleteOnlyWithTheirLastByte)
{
    Start();
    LoopbackPeer peer;
    const int h = AcceptPeer(peer);
    ASSERT_GE(h, 0);
    NETCONN* c = GetNetConn(h);
    // 34 bytes on the wire: a 4-byte prefix and 30 payload bytes.
    Bytes wire = Framed(Pattern(30));
    // Three header bytes: nothing is taken.
    ASSERT_TRUE(peer.SendAll(wire.data(), 3));
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(c->RecvRing.Held, 0);
    EXPECT_EQ(c->RecvRemainder, 0u);
    ASSERT_TRUE(peer.SendAll(wire.data() + 3, 11));
    // Bytes 3 to 13 finish the header and bring 10 payload bytes, so Held is 10 and RecvRemainder
    // is 30 − 10 = 20, with nothing complete yet.
    ASSERT_TRUE(PumpUntil([&] { return c->RecvRing.Held == 10; }));
    EXPECT_EQ(c->CompleteBytes, 0);
    EXPECT_EQ(c->RecvRemainder, 20u);
    ASSERT_TRUE(peer.SendAll(wire.data() + 14, wire.size() - 14));
    ASSERT_TRUE(PumpUntil([&] { return c->CompleteBytes == 30; }));
    char five[5];
    // A read longer than the 30 complete bytes is refused with -1.
    EXPECT_EQ(NetWorkRecv(h, five, 31), -1);
    // A large message's header alone reserves nothing: the ring grows with
    // the bytes as they come.
    char thirty[30];
    ASSERT_EQ(NetWorkRecv(h, thirty, 30), 0);
    Bytes big = Framed(Pattern(100000));
    ASSERT_TRUE(peer.SendAll(big.data(), 4));
    // The 4-byte header alone sets the remainder to 100000 while the ring's capacity stays below
    // it.
    ASSERT_TRUE(PumpUntil([&] { return c->RecvRemainder == 100000u; }));
    EXPECT_LT(c->RecvRing.Capacity, 100000);
    ASSERT_TRUE(peer.SendAll(big.data() + 4, big.size() - 4));
    ASSERT_TRUE(PumpUntil([&] { return c->CompleteBytes == 100000; }));
    Bytes got(100000);
    ASSERT_EQ(NetWorkRecv(h, got.data(), 100000), 0);
    EXPECT_EQ(got, Pattern(100000));
    // An empty message, then two messages in one arrival.
    Bytes two = Framed({});
    for (auto& m : {Framed(Pattern(5)), Framed(Pattern(7))}) two.insert(two.end(), m.begin(), m.end());
    ASSERT_TRUE(peer.SendAll(two.data(), two.size()));
    ASSERT_TRUE(PumpUntil([&] { return GetNetWorkDataLength(h) == 12; }));
}

TEST_F(NetWorkTest, HostilePrefixesSetTheErrorAndThePumpClosesTheConnection)
{
    Start();
    // Each prefix gets its own peer, because the connection it hits is closed.
    for (std::uint32_t length : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFC00u, NETWORK_MESSAGE_LIMIT + 1}) {
        LoopbackPeer peer;
        const int h = AcceptPeer(peer);
        ASSERT_GE(h, 0);
        // Bytes held first, so a wrapping sum would have passed.
        ASSERT_TRUE(peer.SendAll(Framed(Pattern(8)).data(), 12));
        ASSERT_TRUE(PumpUntil([&] { return GetNetConn(h)->CompleteBytes == 8; }));
        const unsigned char header[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                         static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
        ASSERT_TRUE(peer.SendAll(header, 4));
        ASSERT_TRUE(PumpUntil([&] { return GetNetConn(h) == nullptr || GetNetConn(h)->ErrorFlag == 1; })) << length;
        if (GetNetConn(h) != nullptr) {
            char b[8];
            EXPECT_EQ(NetWorkRecv(h, b, 8), -1);  // refused while in error, until the pump closes it
            PumpNetWork(1);
        }
        EXPECT_EQ(GetNetConn(h), nullptr);
        EXPECT_EQ(GetNetWorkAcceptState(h), -1);
    }
    const std::string log = ReadLogFile();
    // The log is read once after every prefix; it must hold the resize failure naming 4294967295,
    // the 0xFFFFFFFF prefix, and NetWorkRecv's refusal.
    EXPECT_TRUE(Contains(log, "受信データを保存するリングバッファのリサイズに失敗しました(データサイズ 4294967295 byte)"));
    EXPECT_TRUE(Contains(log, "このネットワークハンドルにはエラーが発生しています in NetWorkRecv"));
}

TEST_F(NetWorkTest, AGonePeersConnectionStaysUntilReadOutThenClosesUnlessKeptOpen)
{
    for (int keep : {0, 1}) {
        // The second start argument decides whether a connection whose peer left stays after being
        // read out.
        Start(0, keep);
        LoopbackPeer peer;
        const int h = AcceptPeer(peer);
        ASSERT_GE(h, 0);
        ASSERT_TRUE(peer.SendAll(Framed(Pattern(6)).data(), 10));
        peer.Close();
        // The unread message keeps the connection: the state says so, and
        // the pump leaves it.
        ASSERT_TRUE(PumpUntil([&] { return GetNetConn(h)->ConnectedFlag == 0 && GetNetWorkDataLength(h) == 6; }));
        // Accept state 1 holds while the 6-byte message is unread, and turns 0 once it is read.
        EXPECT_EQ(GetNetWorkAcceptState(h), 1);
        PumpNetWork(1);
        ASSERT_NE(GetNetConn(h), nullptr);
        EXPECT_EQ(NetWorkSend(h, "x", 1), -1);  // the peer has gone
        char six[6];
        EXPECT_EQ(NetWorkRecv(h, six, 6), 0);
        EXPECT_EQ(GetNetWorkAcceptState(h), 0);
        PumpNetWork(1);
        // Without keep the next pump closes the handle; with keep it stays until CloseNetWork,
        // which answers 0.
        if (keep == 0) {
            EXPECT_EQ(GetNetConn(h), nullptr);
            EXPECT_EQ(GetNetWorkAcceptState(h), -1);
        } else {
            EXPECT_EQ(GetNetWorkAcceptState(h), 0);
            EXPECT_EQ(CloseNetWork(h), 0);
        }
        // Each round shuts down so the next Start begins from an empty state.
        ShutdownNetWork();
    }
}

TEST_F(NetWorkTest, ClosingAndShutdownWaitForStalledPeersOnlyBriefly)
{
    // A machine that holds the program's thread back makes the waits look
    // longer however briefly the library waits.
    HeldBackTries tries;
    // HeldBackTries decides whether a long time came from the thread being held back; such a try
    // repeats rather than failing.
    for (;;) {
        SCOPED_TRACE(testing::Message() << "try " << tries.Try());
        Start();
        LoopbackPeer peers[3];
        int handles[3];
        for (int i = 0; i < 3; ++i) {
            handles[i] = AcceptPeer(peers[i]);
            ASSERT_GE(handles[i], 0);
            // Announces 100 bytes, sends 10 and stalls.
            Bytes half = Framed(Pattern(100));
            // 14 bytes are the prefix and 10 of 100 payload bytes, leaving RecvRemainder at 90.
            ASSERT_TRUE(peers[i].SendAll(half.data(), 14));
        }
        // The last peer's remainder is awaited, as its bytes were sent after the others'.
        ASSERT_TRUE(PumpUntil([&] { return GetNetConn(handles[2])->RecvRemainder == 90; }));
        tries.Begin({ProgramThread()});
        DWORD t0 = timeGetTime();
        EXPECT_EQ(CloseNetWork(handles[0]), 0);
        const DWORD one = timeGetTime() - t0;
        t0 = timeGetTime();
        EXPECT_EQ(ShutdownNetWork(), 0);
        const DWORD all = timeGetTime() - t0;
        tries.End();
        if (tries.Again(one >= 1500u || all >= 1500u)) continue;
        // Closing one stalled connection waits at least 900 ms but under 1500 ms, and a whole
        // shutdown stays under 1500 ms too.
        EXPECT_GE(one, 900u);
        EXPECT_LT(one, 1500u) << tries.Figures();
        EXPECT_LT(all, 1500u) << tries.Figures();
        EXPECT_EQ(GetOpenSocketCount(), 0);
        const std::string log = ReadLogFile();
        EXPECT_TRUE(Contains(log, "ネットワーク関連の終了処理を行います"));
        EXPECT_TRUE(Contains(log, "ネットワーク関連の終了処理は完了しました"));
        break;
    }
}

TEST_F(NetWorkTest, NotificationsRefusedWhileBusyAreTakenUpLater)
{
    Start();
    LoopbackPeer a, b;
    const int ha = AcceptPeer(a);
    const int hb = AcceptPeer(b);
    ASSERT_GE(hb, 0);
    // Both arrive before one pump: B's notification meets A's busy receive.
    ASSERT_TRUE(a.SendAll(Framed(Pattern(20)).data(), 24));
    ASSERT_TRUE(b.SendAll(Framed(Pattern(20)).data(), 24));
    // The pause lets both peers' bytes reach their sockets before the first pump, so both
    // notifications arrive in the same pump.
    Sleep(50);
    EXPECT_TRUE(PumpUntil([&] { return GetNetConn(ha)->CompleteBytes == 20 && GetNetConn(hb)->CompleteBytes == 20; }));
}

TEST_F(NetWorkTest, AFullTableLeavesTheConnectionQueuedUntilASlotFrees)
{
    Start();
    static NETCONN placeholder{};
    // The static placeholder in every slot makes the table look full, so the new connection cannot
    // be given a handle.
    for (int i = 0; i < NETCONN_SLOTS; ++i) NetWorkState.Connections[i] = &placeholder;
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(GetNewAcceptNetWork(), -1);
    // Clearing the slots frees the table, and the queued connection is then taken up by a later
    // pump.
    for (int i = 0; i < NETCONN_SLOTS; ++i) NetWorkState.Connections[i] = nullptr;
    int h = -1;
    EXPECT_TRUE(PumpUntil([&] { return (h = GetNewAcceptNetWork()) != -1; }));
    EXPECT_TRUE(Contains(ReadLogFile(), "空きソケットデータがなかったので accept を拒否しました"));
}

TEST_F(NetWorkTest, AHandleKeptAcrossARestartNamesNoConnectionOfTheNext)
{
    Start();
    LoopbackPeer before;
    const int kept = AcceptPeer(before);
    ASSERT_GE(kept, 0);
    ASSERT_EQ(ShutdownNetWork(), 0);
    Start();
    LoopbackPeer after;
    const int fresh = AcceptPeer(after);
    ASSERT_GE(fresh, 0);
    // The kept handle differs from the new one, and send and close on it fail, so it names nothing
    // of the new session.
    EXPECT_NE(kept, fresh);
    EXPECT_EQ(NetWorkSend(kept, "stale", 5), -1);
    EXPECT_EQ(CloseNetWork(kept), -1);
    EXPECT_EQ(GetNetWorkAcceptState(fresh), 1);
}

// A start that fails after making its listening record empties the state as a shutdown does,
// check counter kept, so a handle from the session before still names nothing afterwards.
TEST_F(NetWorkTest, AStartThatFailsKeepsTheCheckCounter)
{
    Start();
    LoopbackPeer before;
    const int kept = AcceptPeer(before);
    ASSERT_GE(kept, 0);
    ASSERT_EQ(ShutdownNetWork(), 0);
    // The counter is compared across a start that fails on an address that cannot be parsed.
    const int counter = NetWorkState.CheckCounter;
    EXPECT_EQ(StartNetWork("not an address", 0, 0, 0), -1);
    EXPECT_EQ(NetWorkState.CheckCounter, counter);
    Start();
    LoopbackPeer after;
    const int fresh = AcceptPeer(after);
    ASSERT_GE(fresh, 0);
    EXPECT_NE(kept, fresh);
    EXPECT_EQ(NetWorkSend(kept, "stale", 5), -1);
}

TEST_F(NetWorkTest, NothingAnswersBeforeTheNetworkStarts)
{
    // A handle built by hand with slot 0 in its low 16 bits; with no network started every call
    // answers -1 or 0.
    const int h = (0x4800 << 16) | 0;
    char b[4];
    EXPECT_EQ(NetWorkRecv(h, b, 4), -1);
    EXPECT_EQ(NetWorkSend(h, b, 4), -1);
    EXPECT_EQ(GetNetWorkDataLength(h), -1);
    EXPECT_EQ(GetNetWorkAcceptState(h), -1);
    EXPECT_EQ(AcceptNetWork(), -1);
    EXPECT_EQ(CloseNetWork(h), -1);
    EXPECT_EQ(PumpNetWork(1), 0);
    EXPECT_EQ(ShutdownNetWork(), 0);
    // An event for an arbitrary socket number is also answered with 0, and the log must hold the
    // error line.
    EXPECT_EQ(HandleNetWorkSocketEvent(5, FD_READ), 0);
    EXPECT_TRUE(Contains(ReadLogFile(), "通信エラー No.1"));
    EXPECT_EQ(ConnectNetWork("127.0.0.1", 80, 0, 0), -1);
}

} // namespace
